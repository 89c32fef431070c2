#include "app/options.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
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
constexpr std::array<std::u16string_view, 6> kQtFlags{u"reverse", u"widgetcount", u"nograb", u"dograb", u"sync",
                                                      u"testability"};

template <std::size_t N>
bool among(const std::array<std::u16string_view, N> &names, const QString &name)
{
    return std::any_of(names.cbegin(), names.cend(),
                       [&](std::u16string_view n) { return QStringView(n.data(), qsizetype(n.size())) == name; });
}

ParsedOptions failure(const QString &error) { return {.error = error}; }

} // namespace

QString usageText()
{
    return QStringLiteral(
        "usage: orvane-tool [--port COMn=DEVICE]... [--settings FILE] [--poll] [--log FILE] [--trend]\n"
        "                   [Qt options]\n"
        "       orvane-tool --list-ports | --version | --help\n"
        "  --port COMn=DEVICE  let the entry COMn (1 to 16) stand for DEVICE for this run, e.g.\n"
        "                      COM4=/dev/ttyUSB0; it wins over the numbers kept in ports.map\n"
        "  --settings FILE     keep the port settings in FILE instead of the usual comm.set\n"
        "  --poll              after start-up, start cyclic polling with the interval box's text\n"
        "  --log FILE          record every reading into the CSV file FILE from start-up; a record\n"
        "                      of this tool is appended to, any other file is left as it is\n"
        "  --trend             open the trend window at start-up\n"
        "  --list-ports        print what COM1 to COM16 stand for, and adapters without a number\n"
        "  --version           print the version\n"
        "  -h, --help          show this text and the settings file in use\n"
        "An option's value may follow it or come after '=' (--settings=FILE).\n"
        "The port settings are kept in comm.set: an installed tool keeps it in $XDG_CONFIG_HOME/orvane\n"
        "(~/.config/orvane), any other copy (a build folder) beside the program. USB adapters get a\n"
        "COM number of their own, kept in ports.map in $XDG_CONFIG_HOME/orvane in either case.\n"
        "Qt's own options (-platform, -display, -style and the like) are passed on to Qt.\n");
}

QString helpText(const QString &settingsFile)
{
    return usageText() + QStringLiteral("Settings file in use: ") + settingsFile + u'\n';
}

QString noDisplayText()
{
    return QStringLiteral("orvane-tool: no display to show the window on: set DISPLAY (or WAYLAND_DISPLAY), "
                          "or start it with scripts/run, which starts Xvfb when there is none\n");
}

bool displayGiven(const QStringList &qtArgs, const QProcessEnvironment &environment)
{
    for (const QString &a : qtArgs) {
        const QString name = a.mid(a.startsWith(u"--") ? 2 : 1);
        if (name == u"platform" || name == u"display")
            return true;
    }
    return !environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()
        || !environment.value(QStringLiteral("DISPLAY")).isEmpty()
        || !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

ParsedOptions parseOptions(const QStringList &args)
{
    static const QRegularExpression portMapping(QStringLiteral("^COM([0-9]{1,2})=(.+)$"));
    ToolOptions options;
    QStringList qtArgs;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(u'-') && eq > 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        // The option's value: after '=' or the next argument.
        auto value = [&]() -> std::optional<QString> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        auto flag = [&] { return !inlineValue; };

        if (name == u"--help" || name == u"-h") {
            if (!flag())
                return failure(name + QStringLiteral(" takes no value"));
            return {.help = true, .helpSettingsPath = options.settingsPath};
        }
        if (name == u"--version") {
            if (!flag())
                return failure(name + QStringLiteral(" takes no value"));
            return {.version = true};
        }
        if (name == u"--poll" || name == u"--list-ports" || name == u"--trend") {
            if (!flag())
                return failure(name + QStringLiteral(" takes no value"));
            (name == u"--poll" ? options.poll : name == u"--trend" ? options.trend : options.listPorts) = true;
        } else if (name == u"--log") {
            const auto file = value();
            if (!file || file->isEmpty())
                return failure(QStringLiteral("--log needs a file name"));
            options.logPath = *file;
        } else if (name == u"--settings") {
            const auto file = value();
            if (!file || file->isEmpty())
                return failure(QStringLiteral("--settings needs a file name"));
            options.settingsPath = *file;
        } else if (name == u"--port") {
            const auto mapping = value();
            if (!mapping)
                return failure(QStringLiteral("--port needs COMn=DEVICE"));
            const auto m = portMapping.match(*mapping);
            const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
            if (n < 1 || n > 16)
                return failure(QStringLiteral("--port: not of the form COMn=DEVICE with n from 1 to 16: ") + *mapping);
            options.ports.map(n, m.captured(2));
        } else if (const QString qt = name.mid(name.startsWith(u"--") ? 2 : 1); name.startsWith(u'-') && !qt.isEmpty()) {
            if (among(kQtWithValue, qt)) {
                const auto v = value();
                if (!v)
                    return failure(name + QStringLiteral(" needs a value"));
                qtArgs << u'-' + qt << *v;
            } else if (among(kQtAttached, qt) && inlineValue) {
                qtArgs << u'-' + qt + u'=' + *inlineValue;
            } else if (among(kQtFlags, qt) && flag()) {
                qtArgs << u'-' + qt;
            } else {
                return failure(QStringLiteral("unknown option: ") + args[i]);
            }
        } else {
            return failure(QStringLiteral("unknown option: ") + args[i]);
        }
    }
    return {.options = std::move(options), .qtArgs = qtArgs};
}

} // namespace orvane
