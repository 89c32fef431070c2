#pragma once

namespace orvane {

struct WindowContext;

// "循环": checks the interval, resets both counters and starts the poll timer.
void cmdOneMClick(WindowContext &w);
// One tick of Timer2: one read request while a port is ready, counted before it is sent.
void timer2Tick(WindowContext &w);
// "停止".
void cmdStopOnceClick(WindowContext &w);

} // namespace orvane
