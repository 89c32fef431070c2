#pragma once

#include "modbus/exchange_client.h"
#include "modbus/readings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane {

// What a scan tries: every address at every rate.
struct ScanPlan
{
    QList<std::int32_t> rates{9600, 19200, 38400};
    QList<int> addresses = defaultAddresses();  // 1 to 247
    // What a module may take between the end of a request and the start of its reply.
    std::chrono::milliseconds turnaround{50};
    std::uint8_t function = protocol::kReadHoldingRegisters;

    static QList<int> defaultAddresses();
    // The scan's requests, each within the time its request and reply take on the line and the
    // turnaround; none of them is recorded. A probe reads one register.
    static constexpr int kProbeRegisters = 1;
    ExchangeRequest query() const;
    ExchangeRequest read(int address, int registers) const;
    ExchangeRequest probe(int address) const { return read(address, kProbeRegisters); }
    // The sum of the time limits of a whole scan: what it takes when nothing answers.
    std::chrono::milliseconds longest() const;
};

// "1-63", "3,17,42" or both ("1-5,9"): the addresses from low to high, each once, in the order
// given; empty when the text is not such a list.
std::optional<QList<int>> parseAddressList(const QString &text, int low = 1, int high = 247);
// "9600,19200": rates in bit/s.
std::optional<QList<std::int32_t>> parseRateList(const QString &text);

// A module that answered, and its first reading (all eight values when it gave them).
struct FoundModule
{
    int address = 0;
    std::int32_t rate = 0;
    Reading reading;
};

// A rate at which replies came that failed their checks: a wrong rate or a bad line.
struct NoisyRate
{
    std::int32_t rate = 0;
    int brokenReplies = 0;
};

inline const QString kBrokenReplies = QStringLiteral("误码");

struct ScanResult
{
    QList<FoundModule> found;
    QList<NoisyRate> noisy;
    bool cancelled = false;
    QString failure;  // the line could not be used (the port did not open); nothing was tried
};

struct ScanProgress
{
    int done = 0;      // requests finished
    int total = 0;     // requests of the whole plan, as far as known
    std::int32_t rate = 0;
    std::optional<int> address;  // empty: the address query
    std::chrono::milliseconds left{0};  // at most, if nothing more answers
};

// Finds the modules on a line: at each rate of the plan the address query first (a lone module
// answers it with its address, which is then read at once), then a read of one register at
// each address, each within the time limit the line allows, with one retry for a broken reply.
// A module that answers is read once more for its first reading. The scan's requests are not
// recorded. It changes the line's rate as it goes and opens the port when it was closed; when
// it ends, finished or cancelled, the line is left as it was found.
class ModuleScan : public QObject
{
    Q_OBJECT
public:
    ModuleScan(ExchangeClient &client, ScanPlan plan, QObject *parent = nullptr);
    ~ModuleScan() override;

    void start();
    // Stops at once: the request on the line is forgotten, the line restored; finished() comes.
    void cancel();
    bool running() const { return m_running; }
    const ScanResult &result() const { return m_result; }

Q_SIGNALS:
    void progress(const orvane::ScanProgress &progress);
    void found(const orvane::FoundModule &module);
    void finished(const orvane::ScanResult &result);

private:
    enum class Step { Query, Candidate, Probe, Retry, FirstReading };

    void beginSweep();
    void next();
    void sendQuery();
    void sendRead(int address, int registers, Step step);
    void onOutcome(const ExchangeOutcome &outcome);
    void onRead(const ExchangeOutcome &outcome);
    void brokenReply();
    void finish(bool cancelled);
    void restoreLine();
    void report();
    std::chrono::milliseconds leftAfterNow() const;

    ExchangeClient &m_client;
    ScanPlan m_plan;
    ScanResult m_result;
    bool m_running = false;
    // Where the line was when the scan began.
    QString m_settings;
    bool m_wasOpen = false;
    QMetaObject::Connection m_connecting;  // waiting for a gateway's connection

    qsizetype m_rateIndex = 0;
    qsizetype m_addressIndex = -1;  // -1: the address query is next
    Step m_step = Step::Query;
    int m_address = 0;               // of the read on the line
    std::optional<int> m_candidate;  // answered the query at this rate
    Reading m_probeReading;
    int m_done = 0;
    int m_extra = 0;  // requests beyond each rate's query and sweep
};

} // namespace orvane
