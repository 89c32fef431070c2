#pragma once

namespace orvane {

struct WindowContext;

// The window's load event, before it is first shown: reads comm.set, prepares the serial
// port control, shows the stored rate and port and opens the port by selecting it.
void formLoad(WindowContext &w);

} // namespace orvane
