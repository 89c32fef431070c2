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
    // turnaround; none of them is recorded. A probe reads one register; a module's first
    // reading the eight values.
    static constexpr int kProbeRegisters = 1;
    // How often an address is probed before it is called empty, and a module that answered its
    // probe is asked for its first reading before it is listed without one.
    static constexpr int kProbeTries = 2;
    static constexpr int kFirstReadingTries = 3;
    ExchangeRequest query() const;
    ExchangeRequest read(int address, int registers) const;
    ExchangeRequest probe(int address) const { return read(address, kProbeRegisters); }
    ExchangeRequest firstReading(int address) const { return read(address, protocol::kValueCount); }
    // The sum of the time limits of a whole scan when nothing answers: each probe tried twice.
    std::chrono::milliseconds longest() const;
};

// "1-63", "3,17,42" or both ("1-5,9"): the addresses from low to high, each once, in the order
// given; empty when the text is not such a list.
std::optional<QList<int>> parseAddressList(const QString &text, int low = 1, int high = 247);
// "9600,19200": rates in bit/s.
std::optional<QList<std::int32_t>> parseRateList(const QString &text);

// A module that answered its probe, and its first reading: all eight values, or none and in
// its status why (it fell silent: kNoReply; its reply failed its checks; it refused the read).
// The rate is empty behind a gateway, whose serial side has a rate of its own.
struct FoundModule
{
    int address = 0;
    std::optional<std::int32_t> rate;
    Reading reading;
};

// A rate at which replies came that failed their checks: a wrong rate or a bad line (empty
// behind a gateway, as above).
struct NoisyRate
{
    std::optional<std::int32_t> rate;
    int brokenReplies = 0;
};

struct ScanResult
{
    QList<FoundModule> found;
    QList<NoisyRate> noisy;
    bool cancelled = false;
    QString failure;  // the line could not be used (the port did not open); nothing was tried

    // The modules listed without their first reading, and of them those that fell silent.
    int withoutReading() const;
    int silent() const;
};

struct ScanProgress
{
    int done = 0;      // requests finished
    int total = 0;     // requests of the whole plan, at most, if nothing more answers
    std::optional<std::int32_t> rate;  // empty behind a gateway
    std::optional<int> address;  // empty: the address query
    std::chrono::milliseconds left{0};  // at most, if nothing more answers
};

// Finds the modules on a line: at each rate of the plan the address query first (a lone module
// answers it with its address, which is then read at once), then a read of one register at
// each address, each within the time limit the line allows, tried once more when its reply
// was lost or broken. A module that answers is read again for its first reading, up to three
// times, and listed with it, or without values when it never came. The scan's requests are not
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
    void onFirstReading(const ExchangeOutcome &outcome);
    void brokenReply();
    // The rate a module is listed with: none behind a gateway.
    std::optional<std::int32_t> shownRate() const;
    bool known(int address) const;
    void finish(bool cancelled);
    void restoreLine();
    void report();
    // The request on the line and those that may follow it if nothing more answers.
    struct Left
    {
        int requests = 0;
        std::chrono::milliseconds time{0};
    };
    Left leftAfterNow() const;

    ExchangeClient &m_client;
    ScanPlan m_plan;
    ScanResult m_result;
    bool m_running = false;
    // Where the line was when the scan began.
    QString m_settings;
    bool m_wasOpen = false;
    bool m_gateway = false;  // the line is a network entry: its rate means nothing
    QMetaObject::Connection m_connecting;  // waiting for a gateway's connection

    qsizetype m_rateIndex = 0;
    qsizetype m_addressIndex = -1;  // -1: the address query is next
    Step m_step = Step::Query;
    int m_address = 0;               // of the read on the line
    std::optional<int> m_candidate;  // answered the query at this rate
    int m_readTries = 0;             // of the first reading on the line
    int m_done = 0;
};

} // namespace orvane
