#include "serial/config_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace orvane {

QString configFolderFor(const QString &xdgConfigHome, const QString &home)
{
    QString base = xdgConfigHome;
    // A relative path is to be ignored, as if the variable were not set.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
#ifdef Q_OS_WIN
        base = home + QStringLiteral("/AppData/Roaming");
#else
        base = home + QStringLiteral("/.config");
#endif
    }
    return QDir::cleanPath(base + QStringLiteral("/orvane"));
}

QString userConfigFolder()
{
#ifdef Q_OS_WIN
    return configFolderFor(qEnvironmentVariable("APPDATA"), QDir::homePath());
#else
    return configFolderFor(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
#endif
}

QString portMapFile()
{
    // On Windows too, though only the user writes it there (a gateway's entry, a port numbered
    // above sixteen): Windows numbers its adapters itself, so nothing is added to it.
    return userConfigFile(QStringLiteral("ports.map"));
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
#ifdef Q_OS_WIN
    // Whatever lies below Program Files was installed there; Windows names are of either case.
    const QString program = QDir::cleanPath(inputs.programFolder);
    const QString prefix = QDir::cleanPath(inputs.installBinFolder);
    const bool installed = !inputs.installBinFolder.isEmpty()
        && (program.compare(prefix, Qt::CaseInsensitive) == 0 || program.startsWith(prefix + u'/', Qt::CaseInsensitive));
#else
    const bool installed = !inputs.installBinFolder.isEmpty()
        && QDir::cleanPath(inputs.programFolder) == QDir::cleanPath(inputs.installBinFolder);
#endif
    if (installed)
        return {configFolderFor(inputs.xdgConfigHome, inputs.home) + u'/' + name, true};
    return {QDir(inputs.programFolder).filePath(name)};
}

} // namespace orvane
