#include "polling/poll_timer.h"

namespace orvane {

PollTimer::PollTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PollTimer::Timer);
}

void PollTimer::setInterval(int ms)
{
    m_interval = ms;
    update();
}

void PollTimer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    update();
}

void PollTimer::update()
{
    if (m_enabled && m_interval > 0) {
        // Restarting also restarts the period, as a fresh interval should.
        m_timer.start(m_interval);
    } else {
        m_timer.stop();
    }
}

} // namespace orvane
