#pragma once

#include <QString>

namespace orvane {

// True when another live program holds the device through a lock file in the lock folder:
// LCK.. followed by the device's name, holding the owner's process id, as terminal programs
// write it ("      1234\n") or as Qt does ("1234\nname\nhost\n"). A symbolic link is checked
// under its own name and under the device it points to. Our own locks are Qt's business.
// When holder is given, it receives the process id of the program that holds the device.
bool heldByAnotherProgram(const QString &device, const QString &lockFolder = QStringLiteral("/var/lock"),
                          qint64 *holder = nullptr);

} // namespace orvane
