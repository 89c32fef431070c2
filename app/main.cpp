#include "app/main_window.h"
#include "app/options.h"
#include "polling/polling.h"
#include "serial/serial_comm.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const orvane::ParsedOptions parsed = orvane::parseOptions(app.arguments().mid(1));
    if (!parsed.options) {
        if (!parsed.help)
            std::fprintf(stderr, "orvane-tool: %s\n", qPrintable(parsed.error));
        std::fputs(qPrintable(orvane::usageText()), parsed.help ? stdout : stderr);
        return parsed.help ? 0 : 2;
    }
    const orvane::ToolOptions &options = *parsed.options;
    const QString settings = options.settingsPath.isEmpty()
                                 ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("comm.set"))
                                 : options.settingsPath;

    orvane::ToolWindow window(std::make_unique<orvane::SerialCommControl>(options.ports), settings);
    window.describePorts(options.ports);
    window.load();
    window.show();
    if (options.poll)
        orvane::cmdOneMClick(window.context());
    return app.exec();
}
