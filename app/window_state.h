#pragma once

#include "modbus/exchange.h"
#include "serial/link_state.h"

namespace orvane {

// The variables through which all handlers of the window meet, all zero or empty when the
// window is created: those of the serial link (CommNum, CommRate, PortReady) and those of the
// exchange (HiByte, LoByte, CmdText, ReplyMode, ReplyLength, EventCount), each part declared
// by the layer whose handlers write it.
struct WindowState : LinkState, ExchangeState
{
};

} // namespace orvane
