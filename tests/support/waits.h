#pragma once

#include "support/clocks.h"

#include <QObject>
#include <QTest>
#include <QTimer>

namespace orvane::test {

// Counts the emissions of a signal from the moment it is made.
class SignalCount : public QObject
{
public:
    template <typename Sender, typename Signal>
    SignalCount(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, [this] { ++m_count; });
    }
    int count() const { return m_count; }
    // Runs the event loop until the signal has come n more times; false at the deadline.
    bool waitFor(int more, int timeoutMs = 10000)
    {
        const int target = m_count + more;
        return QTest::qWaitFor([&] { return m_count >= target; }, timeoutMs);
    }

private:
    int m_count = 0;
};

} // namespace orvane::test
