/*
 * Entry point of orvane-tool. It parses the command line, then takes the first mode that applies:
 * a parse error, help, version, port listing, read, scan or listen. Each of these makes its own
 * QCoreApplication, prints and returns a status. Otherwise it checks for a display, offers the
 * window to handWindowOver, and builds a QApplication from Qt's own arguments. Translations,
 * signal handling and the WindowController are then set up and the event loop runs.
 */
#include "app/window_controller.h"
#include "app/options.h"
#include "app/listen_command.h"
#include "app/process_setup.h"
#include "app/read_command.h"
#include "app/scan_command.h"
#include "app/shutdown.h"
#include "app/standard_streams.h"
#include "app/translations.h"
#include "polling/polling.h"
#include "recording/recorder.h"
#include "serial/config_folder.h"
#include "serial/port_catalog.h"
#include "serial/port_comm.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

#include <vector>

namespace {

int listPorts(orvane::PortCatalog &catalog)
{
    const orvane::PortTable table = catalog.refresh();
    // Prints every one of the kPortEntries COM entries, assigned or not, then each found port that
    // no entry uses.
    for (int com = 1; com <= orvane::kPortEntries; ++com)
        orvane::printOut(table.entries[std::size_t(com - 1)].describe(com) + u'\n');
    for (const orvane::FoundPort &f : table.unassigned) {
        // The label is appended only when it is not empty.
        const QString label = f.label().isEmpty() ? QString() : QStringLiteral(", ") + f.label();
        orvane::printOut(QStringLiteral("unassigned: ") + f.port.device + label + u'\n');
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

// --language, or else the language kept from the window's menu.
orvane::Language languageInUse(const orvane::ParsedOptions &parsed)
{
    // A language given on the command line wins; the kept file is not read then.
    if (parsed.language)
        return *parsed.language;
    QString problem;
    const std::optional<orvane::Language> kept = orvane::readLanguageFile(orvane::languageFile(), &problem);
    // A problem with the language file is only reported; Chinese is used when nothing was kept.
    if (!problem.isEmpty())
        orvane::printErr(QStringLiteral("orvane-tool: ") + QDir::toNativeSeparators(problem) + u'\n');
    return kept.value_or(orvane::Language::Chinese);
}

} // namespace

int main(int argc, char *argv[])
{
    orvane::prepareProcess();
    const QStringList arguments = orvane::commandLineArguments(argc, argv);
    orvane::ParsedOptions parsed = orvane::parseOptions(arguments);
    // A failed parse also counts, so its message reaches a console.
    const bool printsAndEnds = !parsed.options || parsed.options->listPorts || parsed.options->read
        || parsed.options->scan || parsed.options->listen;
    if (printsAndEnds)
        orvane::useStartingConsole();
    if (!parsed.error.isEmpty()) {
        // Read once more with the translation in place, which the box's messages go through.
        QCoreApplication app(argc, argv);
        orvane::loadToolTranslation(app, languageInUse(parsed));
        // Parsing again produces the error text in the chosen language.
        parsed = orvane::parseOptions(arguments);
        // A value the window's box would refuse gets the box's message alone.
        orvane::printErr(QStringLiteral("orvane-tool: ") + parsed.error + u'\n'
                         + (parsed.valueRefused ? QString() : orvane::usageText()));
        // Exit status 2 for a bad command line, after help and version are no longer reachable.
        return 2;
    }
    if (parsed.help) {
        QCoreApplication app(argc, argv);
        orvane::printOut(orvane::helpText(QDir::toNativeSeparators(settingsInUse(parsed.helpSettingsPath).file)));
        return 0;
    }
    if (parsed.version) {
        orvane::writeOut("orvane-tool " ORVANE_VERSION "\n");
        return 0;
    }
    const orvane::ToolOptions &options = *parsed.options;
    // The catalog is built before the modes, so listing, the command modes and the window all see
    // the same port map.
    orvane::PortCatalog catalog(options.ports, orvane::portMapFile(),
                                orvane::PortSource::host());
    if (options.listPorts) {
        QCoreApplication app(argc, argv);
        return listPorts(catalog);
    }
    if (options.read) {
        QCoreApplication app(argc, argv);
        orvane::loadToolTranslation(app, languageInUse(parsed));
        return orvane::runReadCommand(options, settingsInUse(options.settingsPath), catalog);
    }
    if (options.scan) {
        QCoreApplication app(argc, argv);
        orvane::loadToolTranslation(app, languageInUse(parsed));
        return orvane::runScanCommand(options, settingsInUse(options.settingsPath), catalog);
    }
    if (options.listen) {
        QCoreApplication app(argc, argv);
        return orvane::runListenCommand(options, settingsInUse(options.settingsPath), catalog);
    }
    // Without a display the window could not open, so the tool stops with status 1 before any
    // QApplication exists.
    if (!orvane::displayGiven(parsed.qtArgs, QProcessEnvironment::systemEnvironment())) {
        orvane::printErr(orvane::noDisplayText());
        return 1;
    }
    // Every mode above prints and ends, whichever program runs it; the window is its own
    // program's.
    if (const std::optional<int> status = orvane::handWindowOver())
        return *status;

    // QApplication sees Qt's own options only; ours have been read.
    std::vector<QByteArray> qtArgs{QByteArray(argv[0])};
    // argv[0] is kept so Qt still sees the program name, followed only by the arguments meant for
    // Qt.
    for (const QString &a : parsed.qtArgs)
        qtArgs.push_back(a.toLocal8Bit());
    std::vector<char *> qtArgv;
    // The pointers refer into qtArgs, which is not changed after this, so they stay valid as long
    // as app.
    for (QByteArray &a : qtArgs)
        qtArgv.push_back(a.data());
    // argv ends with a null pointer, as C's argv does.
    qtArgv.push_back(nullptr);
    // A named variable, because QApplication keeps a reference to argc, which must outlive it.
    int qtArgc = int(qtArgs.size());
    QApplication app(qtArgc, qtArgv.data());
    // Ties the window to the desktop entry, for the desktop's task list and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANE_APP_ID));
    const orvane::Language language = languageInUse(parsed);
    orvane::loadTranslations(app, language);

    orvane::ShutdownSignals signalsToEnd;
    // A signal ends the tool through endTool rather than killing it mid-write.
    QObject::connect(&signalsToEnd, &orvane::ShutdownSignals::received, &app, &orvane::endTool);

    orvane::WindowController window(std::make_unique<orvane::PortCommControl>(options.ports),
                              settingsInUse(options.settingsPath));
    window.keepLanguageIn(orvane::languageFile(), language);
    window.usePortCatalog(catalog);
    // Settings are loaded before recording starts, so --log begins after the window holds its
    // settings.
    window.load();
    // A recorder that does not start only warns; the window still opens.
    if (!options.logPath.isEmpty() && !window.recorder().start(options.logPath))
        orvane::printErr(QStringLiteral("orvane-tool: --log %1: not recording\n").arg(options.logPath));
    window.show();
    if (options.trend)
        window.showTrend();
    // --poll starts polling as the button would, after the window is shown.
    if (options.poll)
        orvane::cmdOneMClick(window.context().polling);
    return app.exec();
}
