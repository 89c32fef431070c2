#pragma once

namespace orvane {

struct WindowContext;

// OnComm of the serial port control: counts every event and, for a receive event, traces
// the bytes and interprets them as the last request announced.
void msComm1OnComm(WindowContext &w);

} // namespace orvane
