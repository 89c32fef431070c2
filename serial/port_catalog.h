#pragma once

#include "serial/port_assignment.h"
#include "serial/port_discovery.h"
#include "serial/port_map.h"

#include <QList>
#include <QSet>
#include <QString>

#include <array>

namespace orvane {

// What one entry of the port list stands for at the moment.
struct PortEntry
{
    enum class Kind {
        Present,  // a device that is there
        Missing,  // a path that leads nowhere: an adapter not plugged in, or a wrong mapping
        NoDevice, // nothing: the default /dev/ttyS(n-1) is no serial port of this machine
        Network,  // a gateway's network address (rtu+tcp:// or tcp://)
    };
    Kind kind = Kind::NoDevice;
    QString device;  // what the serial control opens for this entry
    QString label;   // "FT232R USB UART (A12345)", when known

    // The tooltip and the line of --list-ports: "COM5: /dev/ttyUSB0, FT232R USB UART (A12345)",
    // "COM1: /dev/ttyS0", "COM9: no device", "COM7: Modbus TCP 192.168.1.60:502".
    QString describe(int com) const;
};

struct PortTable
{
    std::array<PortEntry, kPortEntries> entries;  // COM1 first
    QList<FoundPort> unassigned;

    PortMap map() const;
};

// The sixteen entries over the machine's serial ports: which adapter has which number (kept
// in ports.map), what --port maps for this run, and what stands for nothing.
class PortCatalog
{
public:
    // mapFile empty: numbers are given for this run and kept nowhere.
    PortCatalog(PortMap overrides, QString mapFile, PortSource source);

    // Looks at the system again, numbers the adapters that have no number yet and stores
    // those numbers. Every problem (a broken line, a file that cannot be written, an adapter
    // left without a number) is told once on stderr and stops nothing.
    PortTable refresh();

private:
    void warnOnce(const QString &text);
    QList<MapEntry> readStored();
    void store(const QList<MapEntry> &added);

    PortMap m_overrides;
    QString m_mapFile;
    PortSource m_source;
    // Numbers given during this run that could not be stored; they hold until the end of it.
    QList<MapEntry> m_unsaved;
    bool m_fileUnreadable = false;
    QSet<QString> m_warned;
};

} // namespace orvane
