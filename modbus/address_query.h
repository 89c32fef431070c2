#pragma once

namespace orvane {

struct ExchangeContext;

// "读地址": asks the module for the address set by its DIP switch, with a fixed frame to 0xFA.
void cmdReadAddClick(ExchangeContext &w);

// How long the poll timer holds off after a query, so that a tick does not swallow the reply.
inline constexpr int kAddressReplyWaitMs = 1000;

} // namespace orvane
