#include "serial/serial_comm.h"

#include "serial/linux_serial_line.h"

#include <utility>

namespace orvane {

SerialCommControl::SerialCommControl(PortMap ports, QObject *parent) : CommControl(std::move(ports), parent) {}

// The line, which may be asleep in the source, goes first.
SerialCommControl::~SerialCommControl()
{
    setPortOpen(false);
    delete line();
}

void SerialCommControl::setLineCounterSource(std::unique_ptr<LineCounterSource> source)
{
    // The line stops using the old one before it goes.
    std::unique_ptr<LineCounterSource> old = std::exchange(m_counters, std::move(source));
    m_countersGiven = true;
    if (auto *serial = qobject_cast<LinuxSerialLine *>(line()))
        serial->setLineCounterSource(m_counters.get());
}

std::unique_ptr<ByteLine> SerialCommControl::serialLineFor(const QString &device)
{
    auto serial = std::make_unique<LinuxSerialLine>(device);
    serial->setLockFolder(m_lockFolder);
    if (m_countersGiven)
        serial->setLineCounterSource(m_counters.get());
    return serial;
}

} // namespace orvane
