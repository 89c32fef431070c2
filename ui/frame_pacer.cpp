#include "ui/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>

namespace orvane {

namespace {

constexpr qint64 kNsPerMs = 1'000'000;

// The milliseconds left of `frameMs` since `since`, rounded up so that a timer set for them
// never fires before the frame is over; 0 when it is over or `since` never started.
int msLeft(const QElapsedTimer &since, int frameMs)
{
    if (!since.isValid())
        return 0;
    const qint64 left = frameMs * kNsPerMs - since.nsecsElapsed();
    return left <= 0 ? 0 : int((left + kNsPerMs - 1) / kNsPerMs);
}

} // namespace

FramePacer::FramePacer(QWidget &window)
    : QObject(&window)
    , m_window(window)
{
    window.installEventFilter(this);
}

int FramePacer::frameMs() const
{
    const QScreen *screen = m_window.screen();
    const qreal hz = screen ? screen->refreshRate() : 0.0;
    return hz > 1000.0 / 16 ? std::max(1, int(1000.0 / hz)) : 16;
}

void FramePacer::hold()
{
    if (m_held)
        return;
    m_held = true;
    m_sinceHold.start();
    if (m_waiting)
        paintWhenDue();
}

void FramePacer::release()
{
    if (!m_held)
        return;
    m_held = false;
    if (m_waiting)
        paintWhenDue();
}

bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_window || event->type() != QEvent::UpdateRequest || m_painting)
        return QObject::eventFilter(watched, event);
    if (!m_held && msLeft(m_sincePaint, frameMs()) == 0) {
        // The first paint of a frame goes out at once.
        m_waiting = false;
        m_timer.stop();
        m_sincePaint.start();
        return false;
    }
    m_waiting = true;
    paintWhenDue();
    return true;
}

void FramePacer::paintWhenDue()
{
    const int frame = frameMs();
    int wait = msLeft(m_sincePaint, frame);
    if (m_held)
        wait = std::max(wait, msLeft(m_sinceHold, frame));
    // Even a paint that is due now waits for the event loop: the handler that asked for it
    // may not have finished changing the window.
    m_timer.start(wait, Qt::PreciseTimer, this);
}

void FramePacer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_timer.stop();
    // A held state that has lasted a frame is worth seeing. The timer counts whole
    // milliseconds: one less is a frame.
    if (m_held && m_sinceHold.nsecsElapsed() >= (frameMs() - 1) * kNsPerMs)
        m_held = false;
    if (m_held) {
        paintWhenDue();
        return;
    }
    if (m_waiting)
        paintNow();
}

void FramePacer::paintNow()
{
    m_waiting = false;
    m_sincePaint.start();
    m_painting = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&m_window, &request);
    m_painting = false;
}

} // namespace orvane
