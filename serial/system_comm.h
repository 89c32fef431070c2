#pragma once

#include "serial/comm_control.h"
#include "serial/port_map.h"

#include <memory>

namespace orvane {

// The serial port control of the system the tool runs on: SerialCommControl on Linux,
// WinCommControl on Windows. ports says which device each COM number stands for.
std::unique_ptr<CommControl> makeSystemCommControl(const PortMap &ports);

} // namespace orvane
