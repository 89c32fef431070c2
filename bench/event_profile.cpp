/*
 * Times events on the thread's CPU clock. An event delivered while no other is being handled goes
 * into an entry for its event type and receiving class. A Paint delivered inside such an event
 * goes into an entry for its receiving object, whose text starts with spaces. start() clears the
 * entries and stop() hands them back.
 */
#include "bench/event_profile.h"

#include "support/clocks.h"

#include <QEvent>
#include <QMetaEnum>

#include <algorithm>

namespace orvane::bench {

bool ProfilingApplication::notify(QObject *receiver, QEvent *event)
{
    // Only paints inside an outer event come here, so their time is also in that outer event's
    // entry.
    if (m_on && m_depth > 0 && event->type() == QEvent::Paint) {
        // Paints come from inside the repaint of the window: each widget's own share.
        const std::int64_t before = test::threadCpuNs();
        const bool done = QApplication::notify(receiver, event);
        // Type -1 keeps paints apart from event types, and the key is the receiver object, not its
        // class, so each widget gets its own entry.
        ProfileEntry &e = m_entries[{-1, receiver}];
        if (e.what.empty())
            e.what = std::string("  of which Paint to ") + receiver->metaObject()->className() + " "
                + receiver->objectName().toStdString();
        ++e.count;
        e.ns += test::threadCpuNs() - before;
        return done;
    }
    if (!m_on || m_depth > 0)
        return QApplication::notify(receiver, event);
    // Raised before delivery, so that events sent while this one is handled take the plain path
    // above and are not timed on their own.
    ++m_depth;
    const std::int64_t before = test::threadCpuNs();
    // Type and class are read before delivery, since handling the event can destroy the receiver.
    const int type = event->type();
    const QMetaObject *meta = receiver->metaObject();
    const bool done = QApplication::notify(receiver, event);
    const std::int64_t spent = test::threadCpuNs() - before;
    --m_depth;
    ProfileEntry &e = m_entries[{type, meta}];
    if (e.what.empty()) {
        const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        e.what = std::string(name ? name : "event") + " to " + meta->className();
    }
    ++e.count;
    e.ns += spent;
    return done;
}

void ProfilingApplication::start()
{
    m_entries.clear();
    m_on = true;
}

std::vector<ProfileEntry> ProfilingApplication::stop()
{
    m_on = false;
    std::vector<ProfileEntry> out;
    for (auto &[key, e] : m_entries)
        out.push_back(e);
    // Sorted by total CPU time, so the order across event types and classes is the time they took,
    // not the map's key order.
    std::sort(out.begin(), out.end(), [](const ProfileEntry &a, const ProfileEntry &b) { return a.ns > b.ns; });
    return out;
}

} // namespace orvane::bench
