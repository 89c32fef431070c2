#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace orvane::terminal {

// What the serial control asks of an open device beyond what QSerialPort offers, on the
// device's own handle. Each is a no-op answer where the system has no such thing.

// Whether the device is gone: a pulled adapter or the closed far side of a pty hangs the
// terminal up, which its descriptor tells at once.
bool hungUp(qintptr handle);

// Bytes the driver holds that nobody has read yet.
int waitingInDriver(qintptr handle);

// What the driver holds right now, up to `most` bytes, without waiting.
QByteArray takeWaiting(qintptr handle, qsizetype most);

// Hands as many of the bytes to the driver as it takes now, without waiting: how many it took
// (0 when it takes none now), or -1 on an error of the device.
qsizetype writeNow(qintptr handle, const char *bytes, qsizetype count);

// Discards what the driver holds that nobody has read yet. False when it could not.
bool discardWaiting(qintptr handle);

// Lets the driver gather `count` bytes (1 to 255) before the device reads as readable, so that
// a reply that comes byte by byte wakes the reader once. False when it could not be set.
bool setWakeCount(qintptr handle, int count);

// Whether setWakeCount() does anything here.
bool gathersBytes();

} // namespace orvane::terminal
