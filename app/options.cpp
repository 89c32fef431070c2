#include "app/options.h"

#include <QRegularExpression>

namespace orvane {

QString usageText()
{
    return QStringLiteral(
        "usage: orvane-tool [--port COMn=DEVICE]... [--settings FILE] [--poll]\n"
        "  --port COMn=DEVICE  let the entry COMn (1 to 16) stand for DEVICE, e.g. COM4=/dev/ttyUSB0;\n"
        "                      an entry not mapped stands for /dev/ttyS(n-1)\n"
        "  --settings FILE     keep the port settings in FILE instead of comm.set beside the program\n"
        "  --poll              after start-up, start cyclic polling with the interval box's text\n"
        "  --help              show this text\n");
}

ParsedOptions parseOptions(const QStringList &args)
{
    static const QRegularExpression portMapping(QStringLiteral("^COM([0-9]{1,2})=(.+)$"));
    ToolOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&](QString &out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        if (a == u"--help" || a == u"-h") {
            return {std::nullopt, {}, true};
        } else if (a == u"--poll") {
            options.poll = true;
        } else if (a == u"--settings") {
            if (!value(options.settingsPath) || options.settingsPath.isEmpty())
                return {std::nullopt, QStringLiteral("--settings needs a file name")};
        } else if (a == u"--port") {
            QString mapping;
            if (!value(mapping))
                return {std::nullopt, QStringLiteral("--port needs COMn=DEVICE")};
            const auto m = portMapping.match(mapping);
            const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
            if (n < 1 || n > 16)
                return {std::nullopt, QStringLiteral("--port: not of the form COMn=DEVICE with n from 1 to 16: ") + mapping};
            options.ports.map(n, m.captured(2));
        } else {
            return {std::nullopt, QStringLiteral("unknown option: ") + a};
        }
    }
    return {std::move(options), {}};
}

} // namespace orvane
