#pragma once

#include <QApplication>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvane::bench {

// CPU time spent on one kind of event: what it was, how often, how long in all.
struct ProfileEntry
{
    std::string what;
    std::int64_t count = 0;
    std::int64_t ns = 0;
};

// Where the CPU time of the event loop goes: every event delivered from the loop itself (not
// the ones sent from inside another event's handling) is timed on the thread's CPU clock and
// added up by event type and receiving class.
class ProfilingApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override;

    void start();
    // The entries since start(), largest first.
    std::vector<ProfileEntry> stop();
    bool isOn() const { return m_on; }

private:
    bool m_on = false;
    int m_depth = 0;
    std::map<std::pair<int, const void *>, ProfileEntry> m_entries;
};

} // namespace orvane::bench
