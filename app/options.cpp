/*
 * Turns the command-line arguments into ToolOptions before any GUI exists, and supplies the texts
 * and checks that go with that parse. parseOptions reads the arguments left to right through an
 * ArgumentReader, hands Qt's own options on in single-dash form and stops at the first bad
 * argument. After the loop it refuses options that belong to a mode not chosen, and tests the
 * request texts as the window would. languageGiven runs first over the raw list, so that every
 * result, an error included, carries the language. chosenPortFault and displayGiven are separate
 * checks against the parsed options, the port table and the environment.
 */
#include "app/options.h"

#include "app/arguments.h"
#include "app/process_setup.h"
#include "polling/polling.h"
#include "serial/network_address.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace orvane {

namespace {

// The options QApplication and its platform plugins take from the command line. Qt accepts
// each with one dash or two.
constexpr std::array<std::u16string_view, 14> kQtWithValue{
    u"platform", u"platformpluginpath", u"platformtheme", u"plugin", u"qwindowgeometry", u"qwindowicon",
    u"qwindowtitle", u"session", u"style", u"stylesheet", u"display", u"geometry", u"name", u"title"};
// These Qt reads only in the form -name=value.
constexpr std::array<std::u16string_view, 3> kQtAttached{u"qmljsdebugger", u"dialogs", u"fontengine"};
// Qt flags that take no value; they are handed on only when given without one.
constexpr std::array<std::u16string_view, 6> kQtFlags{u"reverse", u"widgetcount", u"nograb", u"dograb", u"sync",
                                                      u"testability"};

// Exact, case-sensitive comparison of name with each entry, whose dashes were already stripped by
// the caller.
template <std::size_t N>
bool among(const std::array<std::u16string_view, N> &names, const QString &name)
{
    return std::any_of(names.cbegin(), names.cend(),
                       [&](std::u16string_view n) { return QStringView(n.data(), qsizetype(n.size())) == name; });
}

// The language of the last --language with a value that names one.
std::optional<Language> languageGiven(const QStringList &args)
{
    std::optional<Language> given;
    // Both "--language=zh" and "--language zh" count; a trailing "--language" with nothing after
    // it is skipped, and a name that names no language leaves the earlier choice standing.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const bool attached = args[i].startsWith(u"--language=");
        if (!attached && (args[i] != u"--language" || i + 1 == args.size()))
            continue;
        // mid(11) skips the eleven characters of "--language="; ++i consumes the separate value so
        // it is not examined again as an option.
        if (const auto named = languageNamed(attached ? QStringView(args[i]).mid(11) : QStringView(args[++i])))
            given = named;
    }
    return given;
}

// The network address of --port COMn=ADDRESS as the port map keeps it, or a failure that
// names the option.
QString networkDevice(ArgumentReader &a, const QString &mapping, const QString &device)
{
    const ParsedNetworkAddress parsed = parseNetworkAddress(device);
    // The failure is only recorded in the reader: the device text is returned unchanged, and
    // parseOptions returns the error after the current option is handled.
    if (!parsed.address) {
        a.fail(QStringLiteral("--port %1: a malformed network address: %2").arg(mapping, parsed.error));
        return device;
    }
    return parsed.address->text();
}


} // namespace

QString usageText()
{
    // The port and signal lines differ by platform, chosen at compile time; the adjacent literals
    // join into one text.
    return QStringLiteral(
        "usage: orvane-tool [--port COMn=DEVICE]... [--settings FILE] [--poll] [--log FILE] [--trend]\n"
        "                   [--language en|zh] [Qt options]\n"
        "       orvane-tool --read [--port COMn[=DEVICE]]... [--settings FILE] [--rate R] [--address A]\n"
        "                   [--function F] [--start S] [--count N] [--polls K] [--interval MS]\n"
        "                   [--timeout MS] [--no-header]\n"
        "       orvane-tool --scan [--port COMn[=DEVICE]]... [--settings FILE] [--rates R,R...]\n"
        "                   [--addresses LIST] [--turnaround MS] [--function F] [--no-header]\n"
        "       orvane-tool --listen [--port COMn[=DEVICE]]... [--settings FILE] [--rate R] [--seconds S]\n"
        "                   [--frames] [--no-header]\n"
        "       orvane-tool --list-ports | --version | --help\n"
#ifdef Q_OS_WIN
        "  --port COMn         --read, --scan and --listen on Windows' own COMn (1 to 255, e.g. COM5\n"
        "                      as Device Manager shows it), whatever ports.map says\n"
        "  --port COMn=DEVICE  let the entry COMn (1 to 16) stand for DEVICE for this run, e.g.\n"
        "                      COM4=COM21 for a port that Windows numbered above 16.\n"
#else
        "  --port COMn         --read, --scan and --listen on the entry COMn (1 to 16), the device\n"
        "                      that ports.map numbers COMn\n"
        "  --port COMn=DEVICE  let the entry COMn (1 to 16) stand for DEVICE for this run, e.g.\n"
        "                      COM4=/dev/ttyUSB0; it wins over the numbers kept in ports.map.\n"
#endif
        "                      DEVICE may be a gateway on the network: rtu+tcp://HOST:PORT (RTU\n"
        "                      through TCP) or tcp://HOST[:PORT] (Modbus TCP, port 502 by default)\n"
        "  --settings FILE     keep the port settings in FILE instead of the usual comm.set\n"
        "  --poll              after start-up, start cyclic polling with the interval box's text\n"
        "  --log FILE          record every reading into the CSV file FILE from start-up; a record\n"
        "                      of this tool is appended to, any other file is left as it is\n"
        "  --trend             open the trend window at start-up\n"
        "  --language en|zh    the window and the messages in English or Chinese for this run,\n"
        "                      whatever the language kept from the window's menu\n"
        "  --list-ports        print what COM1 to COM16 stand for, and adapters without a number\n"
        "  --version           print the version\n"
        "  -h, --help          show this text and the settings file in use\n"
        "Reading without a window (no display needed):\n"
        "  --read              send the read request and print each reading to standard output as a\n"
        "                      row of the record's CSV format, after its header line; on the port\n"
        "                      and rate of comm.set, or on the COMn of the last --port\n"
        "  --rate R            the line's rate in bit/s instead of comm.set's\n"
        "  --address A, --function F, --start S, --count N\n"
        "                      the request's boxes, tested as the window tests them (default: 1, 3,\n"
        "                      0, 8, as the window starts)\n"
#ifdef Q_OS_WIN
        "  --polls K           K requests (default 1), 0 for as many as come until Ctrl+C or\n"
        "                      Ctrl+Break, which end it after the row in flight\n"
#else
        "  --polls K           K requests (default 1), 0 for as many as come until SIGINT or SIGTERM,\n"
        "                      which end it after the row in flight\n"
#endif
        "  --interval MS       from one request to the next, 50 to 60000 (default 1000)\n"
        "  --timeout MS        how long each reply may take (default: its and its request's time on\n"
        "                      the line at the rate, plus 200)\n"
        "  --no-header         leave the header line out\n"
        "  --address A,B,...   several modules, read in turn: each poll sends the request to each\n"
        "  Exit status of --read: 0 every reading was good; 3 a reply failed its checks or none came\n"
        "  (the reason in the column 状态); 1 the port did not open (the reason on stderr); 2 a bad\n"
        "  option, or a value the window's box would refuse (with the box's message).\n"
        "Finding the modules on a line (no display needed):\n"
        "  --scan              at each rate the address query, then a read of one register at each\n"
        "                      address, tried twice before it is called empty; prints each module\n"
        "                      found as a CSV row (设备地址, 波特率, its eight values, 状态: 无应答\n"
        "                      when it fell silent before its reading) and a row 误码 for a rate\n"
        "                      whose replies failed their checks; 波特率 empty behind a gateway;\n"
        "                      progress on stderr when it is a terminal\n"
        "  --rates R,R...      the rates to try (default 9600,19200,38400)\n"
        "  --addresses LIST    the addresses to try, a range and/or a list from 1 to 247, e.g. 1-63\n"
        "                      (the default) or 3,17,42\n"
        "  --turnaround MS     what a module may take to answer, 0 to 10000 (default 50); each\n"
        "                      read's time limit is its line time at the rate plus this\n"
        "  Exit status of --scan: 0 modules were found, each with its reading; 3 none was, or one\n"
        "  was listed without its reading (the reason in the column 状态); 1 the port did not open;\n"
        "  2 a bad option.\n"
        "Listening to a line that another master polls (no display needed; nothing is written):\n"
        "  --listen            hear the requests and replies on the line and print each read of the\n"
        "                      module heard with its reply as a row of the record's CSV format; on\n"
        "                      the port and rate of comm.set, or on the COMn of the last --port\n"
        "                      (--rate the line's rate); a serial line, or RTU over TCP\n"
        "  --seconds S         end after S seconds (default: at Ctrl+C or SIGTERM, which end it after\n"
        "                      the row in flight)\n"
        "  --frames            print every frame heard instead: 时间, 方向, 设备地址, 功能码 (hex),\n"
        "                      报文 (hex), CRC (正确, or 错误 for bytes that made no frame)\n"
        "  Exit status of --listen: 0 a whole frame was heard, 3 none (the bytes that came and were\n"
        "  skipped on stderr: a wrong rate or wiring), 1 the port did not open or cannot be listened\n"
        "  to (Modbus TCP), 2 a bad option.\n"
        "An option's value may follow it or come after '=' (--settings=FILE).\n"
#ifdef Q_OS_WIN
        "The port settings are kept in comm.set: a tool installed below Program Files keeps it in\n"
        "%APPDATA%\\orvane, any other copy (the unzipped portable one) beside the program. COM1 to\n"
        "COM16 are Windows' own port numbers, USB adapters' included; %APPDATA%\\orvane\\ports.map,\n"
        "if you write one, may let an entry stand for a gateway or a port above COM16.\n"
#else
        "The port settings are kept in comm.set: an installed tool keeps it in $XDG_CONFIG_HOME/orvane\n"
        "(~/.config/orvane), any other copy (a build folder) beside the program. USB adapters get a\n"
        "COM number of their own, kept in ports.map in $XDG_CONFIG_HOME/orvane in either case.\n"
#endif
        "Qt's own options (-platform, -display, -style and the like) are passed on to Qt.\n");
}

QString helpText(const QString &settingsFile)
{
    return usageText() + QStringLiteral("Settings file in use: ") + settingsFile + u'\n';
}

QString chosenPortFault(const ToolOptions &options, const PortTable &table, const QString &mapFile)
{
    // Only a --port COMn given alone can fail here; without --port, lastPortGiven is 0 and
    // lastPortAlone is false, so the first test returns before anything is indexed.
    const int com = options.lastPortGiven;
    // A number above kPortEntries, allowed for COMn alone when lastChosenPort() is larger, lies
    // outside the table and is not checked; the tests are ordered so that com - 1 is a valid index
    // when the entry is read.
    if (!options.lastPortAlone || com > kPortEntries
        || table.entries[std::size_t(com - 1)].kind != PortEntry::Kind::NoDevice)
        return {};
    return QStringLiteral("orvane-tool: --port COM%1: %2 numbers no device COM%1, and %3 is no serial port here; "
                          "give --port COM%1=DEVICE\n")
        .arg(com)
        .arg(QDir::toNativeSeparators(mapFile.isEmpty() ? QStringLiteral("ports.map") : mapFile),
             table.entries[std::size_t(com - 1)].device);
}

QString noDisplayText()
{
    return QStringLiteral("orvane-tool: no display to show the window on: set DISPLAY (or WAYLAND_DISPLAY), "
                          "or start it with scripts/run, which starts Xvfb when there is none\n");
}

bool displayGiven(const QStringList &qtArgs, const QProcessEnvironment &environment)
{
#ifdef Q_OS_WIN
    // Windows always has its desktop.
    Q_UNUSED(qtArgs);
    Q_UNUSED(environment);
    return true;
#else
    // The Qt arguments are checked with one or two dashes stripped, so -platform and --display
    // both count.
    for (const QString &a : qtArgs) {
        const QString name = a.mid(a.startsWith(u"--") ? 2 : 1);
        if (name == u"platform" || name == u"display")
            return true;
    }
    // A variable that is set but empty counts as absent.
    return !environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()
        || !environment.value(QStringLiteral("DISPLAY")).isEmpty()
        || !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
#endif
}

ParsedOptions parseOptions(const QStringList &args)
{
    // COM and one to three digits, optionally followed by =DEVICE. "COM4=/dev/ttyUSB0" gives n 4
    // and that device; "COM5" has no group 2, so it is alone; "COM0" matches but then fails the
    // range test.
    static const QRegularExpression portMapping(QStringLiteral("^COM([0-9]{1,3})(=(.+))?$"));
    ToolOptions options;
    QStringList qtArgs;
    // The options that only --read reads, as given, so that they are refused without it.
    QStringList readOnly;
    QStringList scanOnly;
    QStringList listenOnly;
    // Holds the raw text, so a later error can quote it.
    QString portAlone;  // a --port COMn without a device, which chooses the port of --read or --scan
    const std::optional<Language> language = languageGiven(args);
    // Every failure carries the language found above, so it can be told in that language.
    auto failure = [&](const QString &error) { return ParsedOptions{.error = error, .language = language}; };
    ArgumentReader a(args);
    while (!a.atEnd()) {
        const QString name = a.next();
        auto flag = [&](bool &target) {
            // A value attached to a flag is an error; target is still set, but the error ends the
            // parse at the end of this iteration.
            if (!a.isFlag())
                a.fail(name + QStringLiteral(" takes no value"));
            target = true;
        };
        auto text = [&](QString &target, const char *what) {
            // An empty value, as in "--log=", is refused; when a.value() yields nothing, target
            // keeps its old text.
            if (const auto v = a.value()) {
                if (v->isEmpty())
                    a.fail(name + QStringLiteral(" needs ") + QLatin1String(what));
                target = *v;
            }
        };
        // The text is stored unchecked; it is tested after the loop by requestTextsFault, and only
        // for --read or --scan.
        auto requestBox = [&](QString &target) {
            readOnly << name;
            if (const auto v = a.value())
                target = *v;
        };

        if (name == u"--help" || name == u"-h") {
            bool help = false;
            flag(help);
            // A valid --help returns at once: later arguments, bad ones included, are not read,
            // and only a --settings given before it reaches the help text.
            if (a.error().isEmpty())
                return {.help = true, .helpSettingsPath = options.settingsPath, .language = language};
        } else if (name == u"--version") {
            bool version = false;
            flag(version);
            if (a.error().isEmpty())
                return {.version = true};
        } else if (name == u"--poll") {
            flag(options.poll);
        } else if (name == u"--trend") {
            flag(options.trend);
        } else if (name == u"--list-ports") {
            flag(options.listPorts);
        } else if (name == u"--read") {
            flag(options.read);
        } else if (name == u"--scan") {
            flag(options.scan);
        } else if (name == u"--listen") {
            flag(options.listen);
        } else if (name == u"--frames") {
            listenOnly << name;
            flag(options.frames);
        } else if (name == u"--seconds") {
            listenOnly << name;
            // From 1 second to 31 days, 2,678,400 seconds.
            options.listenSeconds = a.number(1, 31LL * 24 * 3600).value_or(0);
        } else if (name == u"--rates") {
            scanOnly << name;
            if (const auto v = a.value()) {
                if (const auto rates = parseRateList(*v))
                    options.scanPlan.rates = *rates;
                else
                    a.fail(QStringLiteral("--rates: not a list of rates in bit/s: ") + *v);
            }
        } else if (name == u"--addresses") {
            scanOnly << name;
            if (const auto v = a.value()) {
                if (const auto list = parseAddressList(*v))
                    options.scanPlan.addresses = *list;
                else
                    a.fail(QStringLiteral("--addresses: not a range or list of addresses from 1 to 247: ") + *v);
            }
        } else if (name == u"--turnaround") {
            scanOnly << name;
            // From 0 to 10,000 ms.
            options.scanPlan.turnaround = std::chrono::milliseconds(a.number(0, 10'000).value_or(0));
        } else if (name == u"--no-header") {
            readOnly << name;
            bool none = false;
            flag(none);
            // The header is turned off even when the flag failed; the failure then ends the parse.
            options.header = false;
        } else if (name == u"--language") {
            // languageGiven already took the language; here an unknown name is refused, which
            // languageGiven silently skips.
            if (const auto v = a.value(); v && !languageNamed(*v))
                a.fail(QStringLiteral("--language takes en or zh: ") + *v);
        } else if (name == u"--log") {
            text(options.logPath, "a file name");
        } else if (name == u"--settings") {
            text(options.settingsPath, "a file name");
        } else if (name == u"--port") {
            if (const auto mapping = a.value()) {
                const auto m = portMapping.match(*mapping);
                const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
                const bool alone = m.hasMatch() && !m.hasCaptured(2);
                QString device = alone ? chosenPortDevice(n) : m.captured(3);
                // COMn alone may go up to lastChosenPort(), a mapping only up to kPortEntries; the
                // error message names both limits only when they differ.
                if (n < 1 || n > (alone ? lastChosenPort() : kPortEntries)) {
                    a.fail(lastChosenPort() == kPortEntries
                               ? QStringLiteral("--port: not of the form COMn or COMn=DEVICE with n from 1 to %1: %2")
                                     .arg(kPortEntries)
                                     .arg(*mapping)
                               : QStringLiteral("--port: not of the form COMn (n from 1 to %1) or COMn=DEVICE (n from 1 "
                                                "to %2): %3")
                                     .arg(lastChosenPort())
                                     .arg(kPortEntries)
                                     .arg(*mapping));
                } else if (isNetworkAddressText(device)) {
                    device = networkDevice(a, *mapping, device);
                }
                // No device text means nothing is mapped; the entry keeps whatever ports.map gives
                // it.
                if (!device.isEmpty())
                    options.ports.map(n, device);
                // Each --port overwrites these, so the last one chooses the port of --read, --scan
                // and --listen.
                options.lastPortGiven = n;
                options.lastPortAlone = alone;
                if (alone)
                    portAlone = *mapping;
            } else {
                a.fail(QStringLiteral("--port needs COMn or COMn=DEVICE"));
            }
        } else if (name == u"--address") {
            requestBox(options.request.station);
            // "--address 1,5,9" gives stations 1, 5 and 9, and station "1" for the single-request
            // check; a later --address without a comma empties the list again.
            options.stations = options.request.station.contains(u',')
                ? options.request.station.split(u',')
                : QStringList();
            if (!options.stations.isEmpty())
                options.request.station = options.stations.front();
        } else if (name == u"--function") {
            requestBox(options.request.function);
        } else if (name == u"--start") {
            requestBox(options.request.start);
        } else if (name == u"--count") {
            requestBox(options.request.count);
        } else if (name == u"--rate") {
            readOnly << name;
            // From 1 to 4,000,000 bit/s.
            options.rate = std::int32_t(a.number(1, 4'000'000).value_or(0));
        } else if (name == u"--polls") {
            readOnly << name;
            // From 0 to the largest int; 1 when no number is returned.
            options.polls = a.number(0, std::numeric_limits<int>::max()).value_or(1);
        } else if (name == u"--timeout") {
            readOnly << name;
            // From 1 to 600,000 ms.
            options.timeoutMs = int(a.number(1, 600'000).value_or(0));
        } else if (name == u"--interval") {
            readOnly << name;
            if (const auto v = a.value()) {
                // pollInterval decides what counts as a valid interval, and intervalFault()
                // supplies the message it refuses with.
                if (const std::optional<int> interval = pollInterval(*v))
                    options.intervalMs = *interval;
                else
                    a.fail(intervalFault());
            }
        } else if (const QString qt = name.mid(name.startsWith(u"--") ? 2 : 1); name.startsWith(u'-') && !qt.isEmpty()) {
            if (among(kQtWithValue, qt)) {
                if (const auto v = a.value())
                    qtArgs << u'-' + qt << *v;
            } else if (among(kQtAttached, qt) && !a.isFlag()) {
                // These need their value attached; without one, they fall through to the
                // unknown-option error.
                qtArgs << u'-' + qt + u'=' + *a.value();
            } else if (among(kQtFlags, qt) && a.isFlag()) {
                qtArgs << u'-' + qt;
            } else {
                // a.given() quotes the argument as typed, not the stripped name.
                a.fail(QStringLiteral("unknown option: ") + a.given());
            }
        } else {
            a.fail(QStringLiteral("unknown option: ") + a.given());
        }
        // The first bad argument ends parsing, so later errors are never reported.
        if (!a.error().isEmpty())
            return failure(a.error());
    }
    // These exceptions must be removed before the --read check below, or --scan --function 4 would
    // be refused as an option of --read.
    if (options.scan) {
        if (options.read)
            return failure(QStringLiteral("--scan and --read do not go together"));
        // The scan reads with the function code given, and prints a CSV like --read's.
        readOnly.removeAll(QStringLiteral("--function"));
        readOnly.removeAll(QStringLiteral("--no-header"));
    }
    if (options.listen) {
        if (options.read || options.scan)
            return failure(QStringLiteral("--listen does not go with --read or --scan: it sends nothing"));
        // Listening takes the line's rate and prints a CSV like --read's.
        readOnly.removeAll(QStringLiteral("--rate"));
        readOnly.removeAll(QStringLiteral("--no-header"));
        if (options.poll || options.trend || !options.logPath.isEmpty() || options.listPorts || !qtArgs.isEmpty())
            return failure(QStringLiteral("--listen shows no window and writes what it hears to standard output: "
                                          "--poll, --trend, --log, --list-ports and Qt's options do not go with it"));
        if (!readOnly.isEmpty())
            return failure(readOnly.first() + QStringLiteral(" is an option of --read: --listen sends no request"));
    }
    // The mode checks run in a fixed order (listen, read, scan), so only the first offending
    // option of the first failing mode is named.
    if (!options.listen && !listenOnly.isEmpty())
        return failure(listenOnly.first() + QStringLiteral(" is an option of --listen"));
    if (!options.read && !readOnly.isEmpty())
        return failure(readOnly.first() + QStringLiteral(" is an option of --read"));
    if (!options.scan && !scanOnly.isEmpty())
        return failure(scanOnly.first() + QStringLiteral(" is an option of --scan"));
    // A COMn alone, with no headless mode, has no port to choose, since the window's list takes
    // only COMn=DEVICE.
    if (!options.read && !options.scan && !options.listen && !portAlone.isEmpty())
        return failure(QStringLiteral("--port %1: COMn alone chooses the port of --read, --scan or --listen; the "
                                      "window's port list takes --port COMn=DEVICE")
                           .arg(portAlone));
    if (options.scan) {
        if (options.poll || options.trend || !options.logPath.isEmpty() || options.listPorts || !qtArgs.isEmpty())
            return failure(QStringLiteral("--scan shows no window and writes what it finds to standard output: "
                                          "--poll, --trend, --log, --list-ports and Qt's options do not go with it"));
        RequestTexts texts = options.request;
        // valueRefused marks a text the window's box would refuse, kept apart from a plain option
        // error.
        if (const QString fault = requestTextsFault(texts); !fault.isEmpty())
            return {.error = fault, .valueRefused = true, .language = language};
        // The function code is taken from the request built from the texts, after they passed the
        // check, and only 3 (holding registers) or 4 (input registers) are accepted.
        const std::uint8_t function = requestBody(texts)[1];
        if (function != protocol::kReadHoldingRegisters && function != protocol::kReadInputRegisters)
            return failure(QStringLiteral("--scan reads with function 3 or 4"));
        options.scanPlan.function = function;
    }
    if (options.read) {
        if (options.poll || options.trend || !options.logPath.isEmpty() || options.listPorts || !qtArgs.isEmpty())
            return failure(QStringLiteral("--read shows no window and writes its readings to standard output: "
                                          "--poll, --trend, --log, --list-ports and Qt's options do not go with it"));
        if (const QString fault = requestTextsFault(options.request); !fault.isEmpty())
            return {.error = fault, .valueRefused = true, .language = language};
        // The request is checked once with the first station, then once with each listed station
        // in its place; "--address 1,300" passes the first check but is tested again with 300.
        for (const QString &station : options.stations) {
            RequestTexts texts = options.request;
            texts.station = station;
            if (const QString fault = requestTextsFault(texts); !fault.isEmpty())
                return {.error = fault, .valueRefused = true, .language = language};
        }
    }
    return {.options = std::move(options), .qtArgs = qtArgs, .language = language};
}

} // namespace orvane
