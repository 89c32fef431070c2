/*
 * Opens the line for a command-line mode from the options and comm.set, and reports each reason
 * for failure on stderr. For a network entry it also runs a local event loop until the first
 * connection attempt has settled.
 */
#include "app/command_port.h"

#include "app/options.h"
#include "app/shutdown.h"
#include "app/standard_streams.h"
#include "serial/config_folder.h"
#include "serial/line_settings.h"
#include "serial/port_catalog.h"
#include "serial/port_comm.h"
#include "serial/settings_file.h"

#include <QEventLoop>

namespace orvane {

bool awaitConnection(CommControl &line)
{
    // If the line is not opening, the answer is known now: it is open and has not lost its
    // connection.
    if (!line.opening())
        return line.portOpen().value_or(false) && !line.connectionLost();
    QEventLoop loop;
    QObject::connect(&line, &CommControl::openStateChanged, &loop, &QEventLoop::quit);
    ShutdownSignals signalsToEnd;
    // A signal closes the port, which ends the opening, so the wait below stops as well as the
    // loop.
    QObject::connect(&signalsToEnd, &ShutdownSignals::received, &loop, [&line, &loop] {
        line.setPortOpen(false);
        loop.quit();
    });
    // The loop repeats because openStateChanged may come while the line is still opening.
    while (line.opening())
        loop.exec();
    return line.portOpen().value_or(false) && !line.connectionLost();
}

std::unique_ptr<CommControl> openCommandPort(const ToolOptions &options, const SettingsPlace &settings,
                                             PortCatalog &catalog, const char *what,
                                             const std::function<bool(CommControl &)> &accept)
{
    const StoredPort stored = readCommSet(settings.file);
    const int com = options.lastPortGiven ? options.lastPortGiven : stored.port;
    // A zero rate in comm.set means none was kept, so 9600 is used; for example, no --rate and a
    // stored 0 give 9600.
    const std::int32_t rate = options.rate.value_or(stored.rate == 0 ? 9600 : stored.rate);
    // Only a port taken from comm.set is range-checked here; a nonzero lastPortGiven is used as
    // given.
    if (!options.lastPortGiven && (com < 1 || com > kPortEntries)) {
        printErr(QStringLiteral("orvane-tool: no port to %1: %2 names none of COM1 to COM16; give --port COMn or --port COMn=DEVICE\n")
                     .arg(QLatin1String(what), settings.file));
        return nullptr;
    }

    const PortTable table = catalog.refresh();
    if (const QString fault = chosenPortFault(options, table, portMapFile()); !fault.isEmpty()) {
        printErr(fault);
        return nullptr;
    }
    auto line = std::make_unique<PortCommControl>(table.map());
    line->setCommPort(std::int16_t(com));
    if (!line->setSettings(settingsText(rate))) {
        printErr(QStringLiteral("orvane-tool: COM%1: the line does not take %2 bit/s\n").arg(com).arg(rate));
        return nullptr;
    }
    // A port that does not open tells why on stderr itself.
    if (!line->setPortOpen(true))
        return nullptr;
    // accept sees the line right after it starts opening, before any connection is awaited; a
    // refused line is closed so nothing stays open.
    if (accept && !accept(*line)) {
        line->setPortOpen(false);
        return nullptr;
    }
    if (!awaitConnection(*line))
        return nullptr;
    return line;
}

} // namespace orvane
