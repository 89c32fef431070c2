#pragma once

#include "modbus/readings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane {

class ExchangeClient;
struct ExchangeOutcome;

// What the overview knows of one module on the line.
struct ModuleStatus
{
    int address = 0;
    std::optional<Reading> last;  // the last reading, good or not
    QDateTime lastGood;           // of the last good reply
    ReadingStatus lastFailure{};  // why the last failed request failed
    long long requests = 0;
    long long good = 0;
    long long failures = 0;
};

// Polls several modules in turn, each with its own read request, round after round: a round
// at most every `roundInterval`, or as fast as the line allows when that is longer. Each
// request has a time limit from the line (its and its reply's time at the line's rate, plus
// the turnaround), and its reading goes to the client's feed like the window's own.
//
// It takes turns with the window: a request of the window's that is waiting for its reply is
// given the time its reply needs before the next poll goes out.
class BusPoller : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        std::uint8_t function = 3;
        std::uint8_t start = 0;
        std::uint8_t count = 8;
    };

    explicit BusPoller(ExchangeClient &client, QObject *parent = nullptr);
    ~BusPoller() override;

    void setModules(const QList<int> &addresses);
    void setRequest(const Request &request) { m_request = request; }
    const Request &request() const { return m_request; }
    void setRoundInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    void setTurnaround(std::chrono::milliseconds turnaround) { m_turnaround = turnaround; }

    void start();
    // Stops after forgetting the request on the line; its reading is not made.
    void stop();
    bool running() const { return m_running; }

    const QList<ModuleStatus> &modules() const { return m_modules; }
    // Requests per second since start().
    double pollsPerSecond() const;
    long long rounds() const { return m_rounds; }

Q_SIGNALS:
    void updated(int index);

private:
    void sendNext();
    void onOutcome(int index, const ExchangeOutcome &outcome);

    ExchangeClient &m_client;
    QList<ModuleStatus> m_modules;
    Request m_request;
    std::chrono::milliseconds m_interval{1000};
    std::chrono::milliseconds m_turnaround{50};
    bool m_running = false;
    int m_next = 0;
    long long m_rounds = 0;
    long long m_sent = 0;
    QElapsedTimer m_clock;
    qint64 m_roundStartedMs = 0;
    QTimer m_wait;
};

} // namespace orvane
