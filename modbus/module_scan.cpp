#include "modbus/module_scan.h"

#include "modbus/exchange_client.h"
#include "serial/comm_control.h"
#include "serial/line_settings.h"

#include <algorithm>

namespace orvane {

QList<int> ScanPlan::defaultAddresses()
{
    QList<int> all;
    for (int a = protocol::kLowestModuleAddress; a <= protocol::kHighestModuleAddress; ++a)
        all << a;
    return all;
}

ExchangeRequest ScanPlan::query() const
{
    ExchangeRequest query = ExchangeRequest::addressQuery().afterTurnaround(turnaround);
    query.recorded = false;
    return query;
}

ExchangeRequest ScanPlan::read(int address, int registers) const
{
    ExchangeRequest read =
        ExchangeRequest::read(std::uint8_t(address), function, 0, std::uint16_t(registers)).afterTurnaround(turnaround);
    read.recorded = false;
    return read;
}

std::chrono::milliseconds ScanPlan::longest() const
{
    std::chrono::milliseconds sum{0};
    for (const std::int32_t rate : rates)
        sum += query().timeLimitAt(rate) + probe(0).timeLimitAt(rate) * addresses.size() * kProbeTries;
    return sum;
}

int ScanResult::withoutReading() const
{
    return int(std::count_if(found.cbegin(), found.cend(), [](const FoundModule &f) { return !f.reading.answered(); }));
}

int ScanResult::silent() const
{
    return int(std::count_if(found.cbegin(), found.cend(), [](const FoundModule &f) { return f.reading.status == kNoReply; }));
}

std::optional<QList<int>> parseAddressList(const QString &text, int low, int high)
{
    QList<int> list;
    const QStringList parts = text.split(u',');
    for (const QString &part : parts) {
        const QStringList ends = part.trimmed().split(u'-');
        if (ends.size() > 2)
            return std::nullopt;
        bool okFirst = false;
        bool okLast = true;
        const int first = ends.front().trimmed().toInt(&okFirst);
        const int last = ends.size() == 2 ? ends.back().trimmed().toInt(&okLast) : first;
        if (!okFirst || !okLast || first < low || last > high || first > last)
            return std::nullopt;
        for (int a = first; a <= last; ++a)
            if (!list.contains(a))
                list << a;
    }
    return list;
}

std::optional<QList<std::int32_t>> parseRateList(const QString &text)
{
    QList<std::int32_t> list;
    for (const QString &part : text.split(u',')) {
        bool ok = false;
        const int rate = part.trimmed().toInt(&ok);
        if (!ok || rate < 300 || rate > 4'000'000)
            return std::nullopt;
        if (!list.contains(rate))
            list << rate;
    }
    return list;
}

ModuleScan::ModuleScan(ExchangeClient &client, ScanPlan plan, QObject *parent)
    : QObject(parent), m_client(client), m_plan(std::move(plan))
{
}

ModuleScan::~ModuleScan()
{
    if (!m_running)
        return;
    m_client.cancel(this);
    restoreLine();
}

void ModuleScan::start()
{
    if (m_running)
        return;
    m_result = {};
    m_done = 0;
    CommControl &line = m_client.line();
    m_settings = line.settings();
    // A gateway's connection under way is left as it was found too: going on.
    m_wasOpen = line.portOpen().value_or(false) || line.opening();
    m_running = true;
    if (!m_wasOpen && !line.setPortOpen(true)) {
        m_result.failure = tr("端口未能打开");
        finish(false);
        return;
    }
    // Over a gateway the rate means nothing (its serial side has a rate of its own): one sweep,
    // at the line's rate, in place of the same modules found once a rate.
    m_gateway = !line.networkAddress().isEmpty();
    if (m_gateway && m_plan.rates.size() > 1)
        m_plan.rates = {parseLineSettings(m_settings).value_or(LineSettings{}).rate};
    if (line.opening()) {
        // A network entry connects in the background: the sweep begins once it has.
        m_connecting = connect(&line, &CommControl::openStateChanged, this, [this] {
            CommControl &l = m_client.line();
            if (l.opening())
                return;
            disconnect(m_connecting);
            // A first attempt that failed: the line would go on trying, the scan ends here.
            if (!l.portOpen().value_or(false) || l.connectionLost()) {
                m_result.failure = tr("端口未能打开");
                finish(false);
                return;
            }
            beginSweep();
        });
        return;
    }
    beginSweep();
}

void ModuleScan::beginSweep()
{
    if (m_plan.rates.isEmpty() || m_plan.addresses.isEmpty()) {
        finish(false);
        return;
    }
    m_rateIndex = 0;
    sendQuery();
}

void ModuleScan::cancel()
{
    if (m_running)
        finish(true);
}

void ModuleScan::sendQuery()
{
    const std::int32_t rate = m_plan.rates[m_rateIndex];
    // A rate the line refuses is passed over: what comes back then shows what it is worth.
    m_client.line().setSettings(settingsText(rate));
    m_addressIndex = -1;
    m_candidate.reset();
    m_step = Step::Query;
    report();
    m_client.send(this, m_plan.query(), [this](const ExchangeOutcome &outcome) { onOutcome(outcome); });
}

void ModuleScan::sendRead(int address, int registers, Step step)
{
    m_step = step;
    m_address = address;
    report();
    m_client.send(this, m_plan.read(address, registers), [this](const ExchangeOutcome &outcome) { onOutcome(outcome); });
}

void ModuleScan::next()
{
    for (;;) {
        if (++m_addressIndex >= m_plan.addresses.size()) {
            if (++m_rateIndex >= m_plan.rates.size()) {
                finish(false);
                return;
            }
            sendQuery();
            return;
        }
        const int address = m_plan.addresses[m_addressIndex];
        if (!known(address)) {
            sendRead(address, ScanPlan::kProbeRegisters, Step::Probe);
            return;
        }
    }
}

bool ModuleScan::known(int address) const
{
    return std::any_of(m_result.found.cbegin(), m_result.found.cend(),
                       [&](const FoundModule &f) { return f.address == address && f.rate == shownRate(); });
}

std::optional<std::int32_t> ModuleScan::shownRate() const
{
    return m_gateway ? std::nullopt : std::optional(m_plan.rates[m_rateIndex]);
}

void ModuleScan::onOutcome(const ExchangeOutcome &outcome)
{
    ++m_done;
    const bool replied = outcome.kind == ExchangeOutcome::Kind::Reply;
    if (m_step == Step::Query) {
        // Several modules answer at once and collide: that is no fault of the line, and the
        // sweep finds them one by one.
        if (replied && outcome.check.ok() && !outcome.pdu.isEmpty()) {
            // The address is the reply's first byte on a serial line, its unit id over Modbus TCP.
            m_candidate = std::uint8_t(outcome.pdu[0]);
            sendRead(*m_candidate, ScanPlan::kProbeRegisters, Step::Candidate);
        } else {
            next();
        }
        return;
    }
    if (m_step == Step::FirstReading) {
        onFirstReading(outcome);
        return;
    }
    // A module is there when its answer came whole from its own address: a refusal (an
    // exception reply) is an answer too.
    const bool answer = replied && (outcome.check.ok() || outcome.check.fault == protocol::ReplyFault::Exception);
    if (answer) {
        m_readTries = 1;
        sendRead(m_address, protocol::kValueCount, Step::FirstReading);
        return;
    }
    if (replied)
        brokenReply();
    // A reply lost or broken on the line is asked for once more before the address is called
    // empty; a request that could not go out (the connection broken) is not.
    if (m_step == Step::Probe && outcome.kind != ExchangeOutcome::Kind::Disconnected) {
        sendRead(m_address, ScanPlan::kProbeRegisters, Step::Retry);
        return;
    }
    next();
}

void ModuleScan::onFirstReading(const ExchangeOutcome &outcome)
{
    Reading reading = outcome.reading.value_or(Reading{});
    if (!outcome.reading)
        reading.status = kNoReply;
    const bool refused = outcome.kind == ExchangeOutcome::Kind::Reply && outcome.check.fault == protocol::ReplyFault::Exception;
    if (outcome.kind == ExchangeOutcome::Kind::Reply && !reading.answered() && !refused)
        brokenReply();
    // The module answered its probe a moment ago: a reading lost or broken on the way is asked
    // for again, and one that never comes is listed as such, never as empty values that would
    // look like fault marks. A refusal would only come again.
    if (!reading.answered() && !refused && outcome.kind != ExchangeOutcome::Kind::Disconnected
        && m_readTries < ScanPlan::kFirstReadingTries) {
        ++m_readTries;
        sendRead(m_address, protocol::kValueCount, Step::FirstReading);
        return;
    }
    const FoundModule module{m_address, shownRate(), std::move(reading)};
    m_result.found << module;
    Q_EMIT found(module);
    next();
}

void ModuleScan::brokenReply()
{
    const std::optional<std::int32_t> rate = shownRate();
    auto at = std::find_if(m_result.noisy.begin(), m_result.noisy.end(), [&](const NoisyRate &n) { return n.rate == rate; });
    if (at == m_result.noisy.end())
        at = m_result.noisy.insert(m_result.noisy.end(), NoisyRate{rate, 0});
    ++at->brokenReplies;
}

void ModuleScan::finish(bool cancelled)
{
    disconnect(m_connecting);
    m_running = false;
    m_client.cancel(this);
    restoreLine();
    m_result.cancelled = cancelled;
    Q_EMIT finished(m_result);
}

void ModuleScan::restoreLine()
{
    CommControl &line = m_client.line();
    if (!m_settings.isEmpty() && line.settings() != m_settings)
        line.setSettings(m_settings);
    if (!m_wasOpen && (line.portOpen().value_or(false) || line.opening()))
        line.setPortOpen(false);
}

ModuleScan::Left ModuleScan::leftAfterNow() const
{
    Left left;
    for (qsizetype r = m_rateIndex; r < m_plan.rates.size(); ++r) {
        const std::int32_t rate = m_plan.rates[r];
        const auto add = [&](const ExchangeRequest &request, qsizetype times) {
            left.requests += int(times);
            left.time += request.timeLimitAt(rate) * times;
        };
        if (r != m_rateIndex) {
            add(m_plan.query(), 1);
            add(m_plan.probe(0), m_plan.addresses.size() * ScanPlan::kProbeTries);
            continue;
        }
        switch (m_step) {
        case Step::Query:
            add(m_plan.query(), 1);
            break;
        case Step::Probe:
            add(m_plan.probe(0), ScanPlan::kProbeTries);
            break;
        case Step::Candidate:
        case Step::Retry:
            add(m_plan.probe(0), 1);
            break;
        case Step::FirstReading:
            add(m_plan.firstReading(0), ScanPlan::kFirstReadingTries - m_readTries + 1);
            break;
        }
        // The sweep after the address on the line, or all of it while the query's turn lasts.
        qsizetype unknown = 0;
        for (qsizetype a = m_addressIndex + 1; a < m_plan.addresses.size(); ++a)
            unknown += !known(m_plan.addresses[a]);
        add(m_plan.probe(0), unknown * ScanPlan::kProbeTries);
    }
    return left;
}

void ModuleScan::report()
{
    const Left left = leftAfterNow();
    ScanProgress p{m_done, m_done + left.requests, shownRate(), std::nullopt, left.time};
    if (m_step != Step::Query)
        p.address = m_address;
    Q_EMIT progress(p);
}

} // namespace orvane
