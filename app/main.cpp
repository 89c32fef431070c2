#include "app/window_controller.h"
#include "app/options.h"
#include "app/process_setup.h"
#include "app/read_command.h"
#include "app/scan_command.h"
#include "app/shutdown.h"
#include "app/translations.h"
#include "polling/polling.h"
#include "recording/recorder.h"
#include "serial/config_folder.h"
#include "serial/port_catalog.h"
#include "serial/port_comm.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

#include <cstdio>
#include <vector>

namespace {

int listPorts(orvane::PortCatalog &catalog)
{
    const orvane::PortTable table = catalog.refresh();
    for (int com = 1; com <= orvane::kPortEntries; ++com)
        std::printf("%s\n", qUtf8Printable(table.entries[std::size_t(com - 1)].describe(com)));
    for (const orvane::FoundPort &f : table.unassigned) {
        const QString label = f.label().isEmpty() ? QString() : QStringLiteral(", ") + f.label();
        std::printf("unassigned: %s%s\n", qUtf8Printable(f.port.device), qUtf8Printable(label));
    }
    return 0;
}

// Where this run keeps comm.set. Needs the application object, which finds the executable.
orvane::SettingsPlace settingsInUse(const QString &given)
{
    const orvane::SystemFolders folders = orvane::systemFolders(QStringLiteral(ORVANE_INSTALL_BINDIR));
    return orvane::settingsPlace({.given = given,
                                  .programFolder = folders.program,
                                  .installBinFolder = folders.installed,
                                  .xdgConfigHome = folders.configBase,
                                  .home = QDir::homePath()});
}

} // namespace

int main(int argc, char *argv[])
{
    orvane::prepareProcess();
    const orvane::ParsedOptions parsed = orvane::parseOptions(orvane::commandLineArguments(argc, argv));
    const bool printsAndEnds = !parsed.options || parsed.options->listPorts || parsed.options->read;
    if (printsAndEnds)
        orvane::useStartingConsole();
    if (!parsed.error.isEmpty()) {
        // A value the window's box would refuse gets the box's message alone.
        std::fprintf(stderr, "orvane-tool: %s\n%s", qUtf8Printable(parsed.error),
                     parsed.valueRefused ? "" : qUtf8Printable(orvane::usageText()));
        return 2;
    }
    if (parsed.help) {
        QCoreApplication app(argc, argv);
        std::fputs(qUtf8Printable(orvane::helpText(QDir::toNativeSeparators(settingsInUse(parsed.helpSettingsPath).file))), stdout);
        return 0;
    }
    if (parsed.version) {
        std::puts("orvane-tool " ORVANE_VERSION);
        return 0;
    }
    const orvane::ToolOptions &options = *parsed.options;
    orvane::PortCatalog catalog(options.ports, orvane::portMapFile(),
                                orvane::PortSource::host());
    if (options.listPorts) {
        QCoreApplication app(argc, argv);
        return listPorts(catalog);
    }
    if (options.read) {
        QCoreApplication app(argc, argv);
        orvane::rawStandardOutput();
        return orvane::runReadCommand(options, settingsInUse(options.settingsPath), catalog);
    }
    if (options.scan) {
        QCoreApplication app(argc, argv);
        return orvane::runScanCommand(options, settingsInUse(options.settingsPath), catalog);
    }
    if (!orvane::displayGiven(parsed.qtArgs, QProcessEnvironment::systemEnvironment())) {
        std::fputs(qUtf8Printable(orvane::noDisplayText()), stderr);
        return 1;
    }

    // QApplication sees Qt's own options only; ours have been read.
    std::vector<QByteArray> qtArgs{QByteArray(argv[0])};
    for (const QString &a : parsed.qtArgs)
        qtArgs.push_back(a.toLocal8Bit());
    std::vector<char *> qtArgv;
    for (QByteArray &a : qtArgs)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArgs.size());
    QApplication app(qtArgc, qtArgv.data());
    // Ties the window to the desktop entry, for the desktop's task list and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANE_APP_ID));
    orvane::loadQtTranslations(app);

    orvane::ShutdownSignals signalsToEnd;
    QObject::connect(&signalsToEnd, &orvane::ShutdownSignals::received, &app, &orvane::endTool);

    orvane::WindowController window(std::make_unique<orvane::PortCommControl>(options.ports),
                              settingsInUse(options.settingsPath));
    window.usePortCatalog(catalog);
    window.load();
    if (!options.logPath.isEmpty() && !window.recorder().start(options.logPath))
        std::fprintf(stderr, "orvane-tool: --log %s: not recording\n", qUtf8Printable(options.logPath));
    window.show();
    if (options.trend)
        window.showTrend();
    if (options.poll)
        orvane::cmdOneMClick(window.context().polling);
    return app.exec();
}
