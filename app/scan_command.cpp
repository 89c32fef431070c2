/*
 * Runs the windowless module scan. It takes the COM number from --port, or else from the stored
 * settings, and opens that port at the stored rate. The open port goes to an ExchangeClient, and a
 * ModuleScan drives that client inside the event loop. Each found signal writes a CSV row at once.
 * The progress signal rewrites one stderr line only when stderr is a terminal. The finished signal
 * adds a row for each noisy rate and quits the loop, and the exit status is read from the scan's
 * result after the port is closed.
 */
#include "app/scan_command.h"

#include "app/options.h"
#include "app/shutdown.h"
#include "app/standard_streams.h"
#include "modbus/exchange_client.h"
#include "modbus/module_scan.h"
#include "recording/csv_format.h"
#include "serial/config_folder.h"
#include "serial/line_settings.h"
#include "serial/port_catalog.h"
#include "serial/port_selection.h"
#include "serial/port_comm.h"
#include "serial/settings_file.h"

#include <QCoreApplication>
#include <QStringList>

namespace orvane {

namespace {

QByteArray headerLine()
{
    return csv::line(QStringList{QStringLiteral("设备地址"), QStringLiteral("波特率")} + csv::valueHeaders()
                     + QStringList{QStringLiteral("状态")});
}

// The rate's cell stays behind a gateway, empty, so that readers of the output keep their columns.
QByteArray row(const QByteArray &address, std::optional<std::int32_t> rate, const Reading &reading)
{
    // The address is written as it is, unquoted; an empty address, as for a noisy rate, leaves the
    // first cell empty.
    return address + ',' + (rate ? QByteArray::number(*rate) : QByteArray()) + csv::valueFields(reading) + ','
        + csv::field(recordedStatusText(reading.status)) + "\r\n";
}

// "19200 bit/s, 地址 17   45/192, 剩余 8 s" over itself, as a terminal shows progress.
void showProgress(const ScanProgress &p)
{
    const QString text = u'\r' + QCoreApplication::translate("orvane::ScanCommand", "%1  %2/%3, 剩余 %4 s   ")
                             .arg(scanStepText(p), -19)
                             .arg(p.done)
                             .arg(p.total)
                             .arg((p.left.count() + 999) / 1000);
    printErr(text);
}

} // namespace

QString scanStepText(const ScanProgress &p)
{
    const QString what = p.address ? QCoreApplication::translate("orvane::ScanCommand", "地址 %1").arg(*p.address)
                                   : QCoreApplication::translate("orvane::ScanCommand", "读地址");
    return p.rate ? QStringLiteral("%1 bit/s, %2").arg(*p.rate).arg(what) : what;
}

int runScanCommand(const ToolOptions &options, const SettingsPlace &settings, PortCatalog &catalog)
{
    const StoredPort stored = readCommSet(settings.file);
    const int com = options.lastPortGiven ? options.lastPortGiven : stored.port;
    // Only a stored port is range-checked here: a stored 0 or 17 ends with status 1, while a
    // --port value goes on to chosenPortFault.
    if (!options.lastPortGiven && (com < 1 || com > kPortEntries)) {
        printErr(QStringLiteral("orvane-tool: no port to scan: %1 names none of COM1 to COM16; give --port COMn or --port COMn=DEVICE\n")
                     .arg(settings.file));
        return 1;
    }
    const PortTable table = catalog.refresh();
    if (const QString fault = chosenPortFault(options, table, portMapFile()); !fault.isEmpty()) {
        printErr(fault);
        return 1;
    }
    auto line = std::make_unique<PortCommControl>(table.map());
    line->setCommPort(std::int16_t(com));
    // A stored rate of 0 opens the port at 9600.
    line->setSettings(settingsText(stored.rate == 0 ? 9600 : stored.rate));
    // A port that does not open tells why on stderr itself.
    if (!line->setPortOpen(true))
        return 1;
    OpenOnComm(*line);
    ExchangeClient client(std::move(line));

    if (options.header)
        writeOut(QByteArray(csv::kByteOrderMark) + headerLine());
    ModuleScan scan(client, options.scanPlan);
    const bool terminal = errorIsTerminal();
    if (terminal)
        QObject::connect(&scan, &ModuleScan::progress, &scan, &showProgress);
    QObject::connect(&scan, &ModuleScan::found, &scan, [terminal](const FoundModule &m) {
        // The progress line on stderr has no line end, so it is cleared first and the row does not
        // follow it on the same terminal line.
        if (terminal)
            clearErrorLine();
        writeOut(row(QByteArray::number(m.address), m.rate, m.reading));
    });
    QObject::connect(&scan, &ModuleScan::finished, &scan, [terminal](const ScanResult &result) {
        if (terminal)
            clearErrorLine();
        for (const NoisyRate &n : result.noisy) {
            Reading none;
            // Each rate whose replies failed their checks gets a row with no address, its rate and
            // the broken-replies status.
            none.status = kBrokenReplies;
            writeOut(row(QByteArray(), n.rate, none));
        }
        QCoreApplication::quit();
    });
    ShutdownSignals signalsToEnd;
    QObject::connect(&signalsToEnd, &ShutdownSignals::received, &scan, &ModuleScan::cancel);
    QTimer::singleShot(0, &scan, &ModuleScan::start);
    QCoreApplication::exec();
    client.line().setPortOpen(false);
    // A gateway that could not be reached told why on stderr.
    if (!scan.result().failure.isEmpty())
        return 1;
    // Two modules found, one of them without its reading, gives 3; no module found also gives 3.
    return scan.result().found.isEmpty() || scan.result().withoutReading() > 0 ? 3 : 0;
}

} // namespace orvane
