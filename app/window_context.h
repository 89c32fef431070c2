#pragma once

#include "app/window_view.h"
#include "modbus/exchange.h"
#include "polling/polling.h"
#include "serial/port_selection.h"

namespace orvane {

class ExchangeClient;
class FrmMain;
class MessageSink;
class PollTimer;
struct WindowState;

// What the handlers of the window work on, each layer's part of it over the same controls and
// state: its controls, its state, the client of the exchange (with the serial port control
// under it), the poll timer and the message boxes. app/ builds one per window.
struct WindowContext
{
    WindowContext(FrmMain &ui, WindowState &state, ExchangeClient &client, PollTimer &timer, MessageSink &messages,
                  SettingsPlace settings, QObject &caller);

    FrmMain &ui;
    WindowState &state;
    ExchangeClient &client;
    MessageSink &messages;
    WindowView view;
    PortSelectionContext portSelection;  // comm.set is portSelection.settings
    ExchangeContext exchange;
    PollingContext polling;
};

} // namespace orvane
