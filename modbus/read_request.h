#pragma once

namespace orvane {

struct ExchangeContext;

// "单次": tests the four request boxes, sends one register read and records the reply it
// expects. The poll timer's tick runs the very same handler.
void comDoOnceClick(ExchangeContext &w);

} // namespace orvane
