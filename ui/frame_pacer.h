#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

class QWidget;

namespace orvane {

// Paints a window at most once a display frame. Qt asks a window to paint what changed as soon
// as the event loop is free; the pacer lets the first request of a frame through and keeps the
// others for the end of that frame, so that what changed meanwhile goes out in one paint.
//
// A state that may be over within a frame, such as the red boxes of a request whose reply is
// on its way, can be held: its paint waits until it is released (the reply came: the state
// after it is painted instead) or a frame has passed, whichever comes first. So a state that
// lasts less than a frame need not reach the screen, and one that lasts longer does, within a
// frame. The widgets' state changes at once; only their painting waits.
class FramePacer final : public QObject
{
public:
    explicit FramePacer(QWidget &window);

    // What the window shows now may be over within a frame.
    void hold();
    // What it shows now should reach the screen, as soon as the frame allows.
    void release();

    // The frame of the window's screen, at most 16 ms.
    int frameMs() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void paintWhenDue();
    void paintNow();

    QWidget &m_window;
    QBasicTimer m_timer;
    QElapsedTimer m_sincePaint;  // invalid until the first paint
    QElapsedTimer m_sinceHold;
    bool m_held = false;
    bool m_waiting = false;  // a paint was asked for and kept
    bool m_painting = false; // the pacer's own request is on its way to the window
};

} // namespace orvane
