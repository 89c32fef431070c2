#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace orvane {

struct ExchangeContext;
class PollTimer;

// What cyclic polling needs of the window: the counters, two boxes and a message box.
class PollingView
{
public:
    virtual ~PollingView() = default;
    // "观察窗": the value pane made visible.
    virtual void showValuePane() = 0;
    // lblCounter: the poll counter is its caption.
    virtual QString pollCounterText() const = 0;
    virtual void setPollCounterText(const QString &text) = 0;
    // lblErrCounter
    virtual void showEventCount(std::int32_t count) = 0;
    // "定时时长(ms)", and the register count of "MODBUS设置"
    virtual QString intervalText() const = 0;
    virtual QString countText() const = 0;
    virtual void setCountText(const QString &text) = 0;
    // A modal box with an OK button, no icon and the application's title; returns when closed.
    virtual void showMessage(const QString &text) = 0;
};

// What "循环", the ticks and "停止" work on.
struct PollingContext
{
    PollingView &view;
    PollTimer &Timer2;
    ExchangeContext &exchange;  // the read request every tick runs, and the state it shares
    // A tick whose read request has a message box open.
    bool tickInProgress = false;
};

// "循环": checks the interval, resets both counters and starts the poll timer.
void cmdOneMClick(PollingContext &w);
// One tick of Timer2: one read request while a port is ready, counted before it is sent.
void timer2Tick(PollingContext &w);
// "停止".
void cmdStopOnceClick(PollingContext &w);

// The interval that "定时时长(ms)" gives: a number that rounds down to 50 to 60000, taken
// rounded to the nearest (halfway to even). Empty for anything else.
std::optional<int> pollInterval(const QString &text);
// What the user is told when the interval is refused.
QString intervalFault();

} // namespace orvane
