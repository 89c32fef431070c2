#pragma once

#include "modbus/line_listener.h"

#include <QObject>
#include <QString>

namespace orvane {

struct WindowContext;
class BusWindows;

// "监听" in the window: the line is listened to, never written to (the line listener's
// control refuses every write). The request boxes, "单次", "循环", "读地址" and "查找模块" are
// disabled meanwhile, the poll timer and the overview's own polling are stopped, the overview
// lists every address heard, the command trace shows each request heard and the reply trace
// the frames heard with their direction. Leaving it gives the window back as it was, the poll
// timer stopped.
class WindowListening : public QObject
{
    Q_OBJECT
public:
    WindowListening(WindowContext &window, BusWindows &bus, QObject *parent = nullptr);
    ~WindowListening() override;

    // Starts or ends listening. Starting is refused over a Modbus TCP entry, with the reason in
    // a box; false then.
    bool setListening(bool listening);
    bool listening() const { return m_listener.running(); }
    LineListener &listener() { return m_listener; }

    // What the caption shows of it: "[监听]" while listening, else empty.
    QString captionNote() const;
    // The reply trace keeps this many frames heard, the newest last.
    static constexpr int kTraceFrames = 200;

Q_SIGNALS:
    void listeningChanged(bool listening);

private:
    void enableRequests(bool enabled);
    void showFrame(const protocol::HeardFrame &frame);
    void showSkipped(const protocol::Skipped &skipped);
    void updateLampTip();
    // Over Modbus TCP there is nothing to hear: told, and listening ends.
    void refuseModbusTcp();

    WindowContext &m_window;
    BusWindows &m_bus;
    LineListener m_listener;
};

} // namespace orvane
