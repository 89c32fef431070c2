/*
 * Gathers one window's controls, state, client, timer and message sink into the contexts each
 * layer's handlers take.
 */
#include "app/window_context.h"

#include "app/window_state.h"
#include "modbus/exchange_client.h"

namespace orvane {

// Members are built in declaration order: view before the contexts that take it, and exchange
// before polling, which uses it.
WindowContext::WindowContext(FrmMain &ui, WindowState &state, ExchangeClient &client, PollTimer &timer,
                             MessageSink &messages, SettingsPlace settings, QObject &caller)
    : ui(ui)
    , state(state)
    , client(client)
    , messages(messages)
    , view(ui, messages)
    , portSelection{view, state, client.line(), std::move(settings)}
    , exchange{view, state, state, client, caller}
    , polling{view, timer, exchange}
{
}

} // namespace orvane
