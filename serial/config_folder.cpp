#include "serial/config_folder.h"

#include <QDir>

namespace orvane {

QString userConfigFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is to be ignored, as if the variable were not set.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/orvane"));
}

QString userConfigFile(const QString &name)
{
    return userConfigFolder() + u'/' + name;
}

} // namespace orvane
