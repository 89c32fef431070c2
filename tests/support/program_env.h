#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace orvane::test {

// The environment of a program the test runs as a user would from a terminal without any
// display, its configuration folder (XDG_CONFIG_HOME, where ports.map is kept) in dir.
inline QProcessEnvironment withoutDisplay(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    return env;
}

} // namespace orvane::test
