#include "polling/bus_poller.h"

#include "modbus/exchange_client.h"

namespace orvane {

BusPoller::BusPoller(ExchangeClient &client, QObject *parent) : QObject(parent), m_client(client)
{
    m_wait.setSingleShot(true);
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, &BusPoller::sendNext);
}

BusPoller::~BusPoller() { stop(); }

void BusPoller::setModules(const QList<int> &addresses)
{
    QList<ModuleStatus> modules;
    for (int a : addresses) {
        ModuleStatus status;
        status.address = a;
        modules << status;
    }
    m_modules = modules;
    m_next = 0;
}

void BusPoller::start()
{
    if (m_running || m_modules.isEmpty())
        return;
    m_running = true;
    m_next = 0;
    m_rounds = 0;
    m_sent = 0;
    m_clock.start();
    m_roundStartedMs = 0;
    sendNext();
}

void BusPoller::stop()
{
    m_running = false;
    m_wait.stop();
    m_client.cancel(this);
}

double BusPoller::pollsPerSecond() const
{
    const qint64 ms = m_clock.isValid() ? m_clock.elapsed() : 0;
    return ms > 0 ? m_sent * 1000.0 / double(ms) : 0.0;
}

void BusPoller::sendNext()
{
    if (!m_running)
        return;
    const qint64 now = m_clock.elapsed();
    if (m_next == 0) {
        // A new round, not before its time.
        const qint64 due = m_rounds == 0 ? 0 : m_roundStartedMs + qint64(m_interval.count());
        if (now < due) {
            m_wait.start(int(due - now));
            return;
        }
        m_roundStartedMs = now;
    }
    // The window's request on the line (a read or the address query) keeps it until its reply
    // has had its time (as for the longest reply it may ask for).
    if (const std::optional<QDateTime> sentAt = m_client.untimedRequestSentAt()) {
        const qint64 ownSince = readingTime().msecsTo(*sentAt);  // <= 0: how long ago it went out
        const ExchangeRequest longest = ExchangeRequest::read(0, m_request.function, 0, protocol::kRegisterCount);
        const qint64 left = qint64(m_client.timeLimitOf(longest.afterTurnaround(m_turnaround)).count()) + ownSince;
        if (left > 0) {
            m_wait.start(int(left));
            return;
        }
    }
    const int index = m_next;
    const ExchangeRequest request =
        ExchangeRequest::read(std::uint8_t(m_modules[index].address), m_request.function, m_request.start, m_request.count);
    ++m_modules[index].requests;
    ++m_sent;
    m_client.send(this, request.afterTurnaround(m_turnaround),
                  [this, index](const ExchangeOutcome &outcome) { onOutcome(index, outcome); });
}

void BusPoller::onOutcome(int index, const ExchangeOutcome &outcome)
{
    if (index < m_modules.size() && outcome.reading) {
        ModuleStatus &m = m_modules[index];
        m.last = outcome.reading;
        m.start = m_request.start;
        m.count = m_request.count;
        if (outcome.reading->answered()) {
            ++m.good;
            m.lastGood = outcome.reading->time;
        } else {
            ++m.failures;
            m.lastFailure = outcome.reading->status;
        }
        Q_EMIT updated(index);
    }
    if (++m_next >= m_modules.size()) {
        m_next = 0;
        ++m_rounds;
    }
    // From the event loop: a request of the window's that waits for its turn goes first.
    if (m_running)
        m_wait.start(0);
}

} // namespace orvane
