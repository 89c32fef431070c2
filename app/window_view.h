#pragma once

#include "modbus/exchange.h"
#include "polling/polling.h"
#include "serial/port_selection.h"

namespace orvane {

class FrmMain;
class MessageSink;

// The window's controls as the handlers of each layer see them, over FrmMain; its message
// boxes go through the sink, with the application's title unless the handler names one.
class WindowView final : public PortSelectionView, public ExchangeView, public PollingView
{
public:
    WindowView(FrmMain &ui, MessageSink &messages) : m_ui(ui), m_messages(messages) {}

    // The port selection's
    int portListIndex() const override;
    int rateListIndex() const override;
    QString rateEntryText(int index) const override;
    void showMessage(const QString &text, const QString &title, bool exclamation) override;

    // The exchange's and polling's
    void showValuePane() override;
    QString stationText() const override;
    QString functionText() const override;
    QString startText() const override;
    QString countText() const override;
    void setStationText(const QString &text) override;
    void setCountText(const QString &text) override;
    void turnValueBoxesRed() override;
    void showValue(long long box, const QString &text) override;
    void showLamp(Lamp lamp) override;
    void showCommandTrace(const QString &text) override;
    void clearReplyTrace() override;
    void showReplyTrace(const QString &text) override;
    void showReplyFault(const QString &why) override;
    void showEventCount(std::int32_t count) override;
    QString pollCounterText() const override;
    void setPollCounterText(const QString &text) override;
    QString intervalText() const override;
    void showMessage(const QString &text) override;

private:
    FrmMain &m_ui;
    MessageSink &m_messages;
};

} // namespace orvane
