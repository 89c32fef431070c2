#pragma once

#include <QObject>
#include <QTimer>

namespace orvane {

// Timer2: an interval in milliseconds and an enabled flag. It ticks once per interval while
// it is enabled and its interval is above 0, on a precise timer so that short periods do not
// drift.
class PollTimer : public QObject
{
    Q_OBJECT
public:
    explicit PollTimer(QObject *parent = nullptr);

    void setInterval(int ms);
    int interval() const { return m_interval; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    bool isTicking() const { return m_timer.isActive(); }

Q_SIGNALS:
    void Timer();

private:
    void update();

    QTimer m_timer;
    int m_interval = 0;
    bool m_enabled = true;
};

} // namespace orvane
