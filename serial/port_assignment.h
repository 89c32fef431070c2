#pragma once

#include "serial/port_discovery.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orvane {

inline constexpr int kPortEntries = 16;  // COM1 to COM16

// One line of ports.map: COMn stands for PATH.
struct MapEntry
{
    int com = 0;
    QString path;
    friend bool operator==(const MapEntry &, const MapEntry &) = default;
};

// ports.map as read: the entries of its good lines, and a warning for each line that was
// skipped. Blank lines and lines starting with '#' are neither.
struct PortMapText
{
    QList<MapEntry> entries;
    QStringList warnings;
};
PortMapText parsePortMap(const QByteArray &content);

// The file with new entries added after what it held; the user's own lines stay as they were.
QByteArray addToPortMap(const QByteArray &content, const QList<MapEntry> &added);

// What the numbering rules look at.
struct AssignmentInput
{
    QList<MapEntry> stored;        // ports.map
    QSet<int> overridden;          // COM numbers mapped with --port for this run
    QStringList overriddenDevices; // the devices those stand for
    QList<FoundPort> found;        // the system's serial ports
};

struct Assignment
{
    QList<MapEntry> added;         // numbers given now, to be stored
    QList<FoundPort> unassigned;   // adapters left without a number: all sixteen are taken
};

// Every pluggable adapter that has no COM number yet (no entry of ports.map names it, and
// --port does not map it) gets the lowest number from 1 to 16 that --port does not map, that
// no entry gives to another adapter, and whose default device /dev/ttyS(n-1) is not a
// serial port of this machine. Adapters are numbered in the order of their devices
// (ttyUSB2 before ttyUSB10).
Assignment assignNumbers(const AssignmentInput &input);

// The device an entry stands for when nothing maps it: /dev/ttyS(n-1) on Linux.
QString defaultDevice(int com);

} // namespace orvane
