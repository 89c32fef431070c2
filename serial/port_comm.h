#pragma once

#include "serial/comm_control.h"

namespace orvane {

// The port control behind the port list, whose COM numbers each open what their entry stands
// for: the control does so for every entry.
using PortCommControl = CommControl;

} // namespace orvane
