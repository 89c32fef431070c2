#pragma once

#include "serial/byte_line.h"

#include <QString>

#include <memory>

namespace orvane {

// The serial line of the system the tool runs on, for a device of the port map: over Qt
// SerialPort and the terminal on Linux (linux_serial_line.h), over the port's own handle and a
// receiver of our own on Windows (win_serial_line.h).
std::unique_ptr<ByteLine> makeSerialLine(const QString &device, QObject *parent = nullptr);

} // namespace orvane
