#include "serial/config_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace orvane {

QString configFolderFor(const QString &xdgConfigHome, const QString &home)
{
    QString base = xdgConfigHome;
    // A relative path is to be ignored, as if the variable were not set.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = home + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/orvane"));
}

QString userConfigFolder()
{
    return configFolderFor(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString userConfigFile(const QString &name)
{
    return userConfigFolder() + u'/' + name;
}

bool makeFolderFor(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    QStringList missing;
    for (QString f = folder; !QFileInfo::exists(f);) {
        missing.prepend(f);
        const QString up = QFileInfo(f).path();
        if (up == f)
            break;
        f = up;
    }
    // One level at a time: QDir::mkpath would give every new level the umask's mode.
    for (const QString &f : missing) {
        if (!QDir().mkdir(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && !QFileInfo(f).isDir())
            return false;
    }
    return QFileInfo(folder).isDir();
}

SettingsPlace settingsPlace(const SettingsInputs &inputs)
{
    static const QString name = QStringLiteral("comm.set");
    if (!inputs.given.isEmpty())
        return {inputs.given};
    const bool installed = !inputs.installBinFolder.isEmpty()
        && QDir::cleanPath(inputs.programFolder) == QDir::cleanPath(inputs.installBinFolder);
    if (installed)
        return {configFolderFor(inputs.xdgConfigHome, inputs.home) + u'/' + name, true};
    return {QDir(inputs.programFolder).filePath(name)};
}

} // namespace orvane
