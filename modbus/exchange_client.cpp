#include "modbus/exchange_client.h"

#include "protocol/mbap.h"
#include "serial/comm_control.h"

#include <algorithm>
#include <utility>

namespace orvane {

ExchangeRequest ExchangeRequest::read(const protocol::Frame8 &frame, std::optional<std::chrono::milliseconds> timeLimit)
{
    return {.kind = Kind::Read, .frame = frame, .timeLimit = timeLimit};
}

ExchangeRequest ExchangeRequest::addressQuery(std::optional<std::chrono::milliseconds> timeLimit)
{
    protocol::Frame8 frame = protocol::addressQueryBody();
    protocol::sealRequest(frame);
    return {.kind = Kind::AddressQuery, .frame = frame, .timeLimit = timeLimit};
}

int ExchangeRequest::replyLength() const
{
    return kind == Kind::AddressQuery ? protocol::kAddressReplyLength : protocol::readReplyLength(registerCount());
}

namespace {

std::uint16_t transactionOf(ExchangeClient::Ticket ticket) { return std::uint16_t(ticket & 0xFFFF); }

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

} // namespace

ExchangeClient::ExchangeClient(std::unique_ptr<CommControl> line, QObject *parent)
    : QObject(parent), m_line(std::move(line))
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_timeLimit, &QTimer::timeout, this, &ExchangeClient::onTimeLimit);
    connect(m_line.get(), &CommControl::OnComm, this, &ExchangeClient::onComm);
}

ExchangeClient::~ExchangeClient()
{
    // The line's events must not reach a client that is half gone.
    m_line->disconnect(this);
}

ExchangeClient::Ticket ExchangeClient::send(QObject *caller, const ExchangeRequest &request, Handler handler)
{
    if (!m_callers.contains(caller)) {
        m_callers.insert(caller);
        connect(caller, &QObject::destroyed, this, [this, caller] {
            m_callers.remove(caller);
            cancel(caller);
        });
    }
    Pending pending{.ticket = ++m_lastTicket, .owner = caller, .caller = caller, .request = request, .handler = std::move(handler)};
    // A caller's new request overtakes its own earlier one that still waits for its turn.
    const auto own = std::find_if(m_queue.begin(), m_queue.end(), [&](const Pending &p) { return p.owner == caller; });
    if (own != m_queue.end()) {
        Pending earlier = std::move(*own);
        m_queue.erase(own);
        tell(earlier, {});
    }
    // The line is taken by a request that waits for its reply within a time limit of its own:
    // this one waits for its turn.
    if (m_current && m_current->request.timeLimit && m_current->owner != caller) {
        m_queue.push_back(std::move(pending));
        return m_lastTicket;
    }
    std::optional<Pending> overtaken = std::exchange(m_current, std::nullopt);
    m_timeLimit.stop();
    transmit(std::move(pending));
    // Its reply, if it still comes, has just been emptied out of the input.
    if (overtaken)
        tell(*overtaken, {});
    return m_lastTicket;
}

void ExchangeClient::cancel(const QObject *caller)
{
    std::erase_if(m_queue, [&](const Pending &p) { return p.owner == caller; });
    if (m_current && m_current->owner == caller) {
        m_current.reset();
        m_timeLimit.stop();
        updateWaiting();
        startNext();
    }
}

QByteArray ExchangeClient::wireBytes(Ticket ticket, const ExchangeRequest &request) const
{
    const protocol::Frame8 &frame = request.frame;
    if (m_line->framing() != LineFraming::ModbusTcp)
        return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
    const protocol::Bytes adu = protocol::mbapFrame(transactionOf(ticket), frame);
    return QByteArray(reinterpret_cast<const char *>(adu.data()), qsizetype(adu.size()));
}

void ExchangeClient::transmit(Pending pending)
{
    CommControl &line = *m_line;
    const int replyLength = line.framing() == LineFraming::ModbusTcp ? protocol::mbapLength(pending.request.replyLength())
                                                                     : pending.request.replyLength();
    // Each refusal is passed over: the waiting input discarded, a read takes the whole buffer as
    // bytes, no receive event while the threshold is being set, then the reply's length.
    line.setInBufferCount(0);
    m_partial.clear();
    line.setInputLen(0);
    line.setInputMode(1);
    line.setRThreshold(0);
    line.setRThreshold(replyLength);
    pending.sent = true;
    pending.sentAt = readingTime();
    pending.lineDown = line.connectionLost();
    m_current = std::move(pending);
    updateWaiting();
    if (m_current->lineDown) {
        // Told from the event loop, as a reply would be, so that whoever sent it has returned.
        m_timeLimit.start(0);
        return;
    }
    line.output(wireBytes(m_current->ticket, m_current->request));
    if (m_current && m_current->request.timeLimit)
        m_timeLimit.start(*m_current->request.timeLimit);
}

void ExchangeClient::onComm()
{
    const std::optional<int> code = m_line->commEvent();
    if (code != std::optional(CommEvents::Receive)) {
        Q_EMIT lineEvent(code.value_or(0));
        return;
    }
    const QByteArray bytes = m_line->input().value_or(QByteArray());
    m_line->setInBufferCount(0);
    if (!m_current) {
        m_partial.clear();
        Q_EMIT unsolicited(bytes);
        return;
    }
    if (m_line->framing() == LineFraming::ModbusTcp) {
        onMbapReceive(bytes);
        return;
    }
    judge(bytes, 0);
}

void ExchangeClient::onMbapReceive(const QByteArray &arrived)
{
    QByteArray bytes = m_partial + arrived;
    m_partial.clear();
    const std::uint16_t transaction = transactionOf(m_current->ticket);
    for (;;) {
        const protocol::Adu adu = protocol::firstAdu(bytesOf(bytes));
        if (adu.state == protocol::Adu::State::Incomplete) {
            // The rest of it is still on its way: the threshold waits for what is missing.
            m_partial = bytes;
            if (!bytes.isEmpty()) {
                const int missing = protocol::mbapLength(m_current->request.replyLength()) - int(bytes.size());
                m_line->setRThreshold(std::max(missing, 1));
            }
            return;
        }
        if (adu.state != protocol::Adu::State::Whole || adu.header.transaction == transaction)
            break;
        // A reply to a request that has had its turn: dropped, and traced as bytes that answer
        // nothing on the line.
        const QByteArray stale = bytes.first(qsizetype(adu.size));
        bytes.remove(0, qsizetype(adu.size));
        Q_EMIT unsolicited(stale);
        if (!m_current)
            return;
        if (bytes.isEmpty()) {
            m_line->setRThreshold(protocol::mbapLength(m_current->request.replyLength()));
            return;
        }
    }
    judge(bytes, qsizetype(protocol::kMbapUnitOffset));
}

void ExchangeClient::judge(const QByteArray &bytes, qsizetype frameStart)
{
    const ExchangeRequest &request = m_current->request;
    const std::span received = bytesOf(bytes);
    ExchangeOutcome outcome{.kind = ExchangeOutcome::Kind::Reply, .bytes = bytes, .frameStart = frameStart};
    if (frameStart == 0) {
        outcome.check = request.kind == ExchangeRequest::Kind::AddressQuery
            ? protocol::checkAddressReply(received)
            : protocol::checkReadReply(request.frame[0], request.frame[1], request.registerCount(), received);
    } else {
        const std::uint16_t transaction = transactionOf(m_current->ticket);
        outcome.check = request.kind == ExchangeRequest::Kind::AddressQuery
            ? protocol::checkMbapAddressReply(transaction, received)
            : protocol::checkMbapReadReply(transaction, request.frame[0], request.frame[1], request.registerCount(), received);
    }
    if (request.timeLimit) {
        finishCurrent(std::move(outcome));
        return;
    }
    // Without a time limit the request keeps the line, and every further receive event until
    // the next request is its own too.
    complete(*m_current, outcome);
    m_current->answered = true;
    updateWaiting();
    const Pending current = *m_current;
    deliver(current, outcome);
}

void ExchangeClient::onTimeLimit()
{
    if (!m_current)
        return;
    if (m_current->lineDown) {
        finishCurrent({.kind = ExchangeOutcome::Kind::Disconnected});
        return;
    }
    // The receive threshold waits for the whole reply, and a module's refusal is shorter: one
    // that came whole within the limit is its answer, not a missing reply. (Over Modbus TCP the
    // length field tells a refusal's end, and the threshold follows it.)
    ExchangeOutcome outcome;
    const ExchangeRequest &request = m_current->request;
    if (request.kind == ExchangeRequest::Kind::Read && m_line->framing() != LineFraming::ModbusTcp
        && m_line->inBufferCount().value_or(0) == protocol::kExceptionReplyLength) {
        const QByteArray bytes = m_line->input().value_or(QByteArray());
        const protocol::ReplyCheck check =
            protocol::checkReadReply(request.frame[0], request.frame[1], request.registerCount(), bytesOf(bytes));
        if (check.fault == protocol::ReplyFault::Exception)
            outcome = {.kind = ExchangeOutcome::Kind::Reply, .bytes = bytes, .check = check};
    }
    finishCurrent(std::move(outcome));
}

std::optional<QDateTime> ExchangeClient::untimedRequestSentAt() const
{
    if (!m_current || m_current->request.timeLimit || m_current->answered)
        return std::nullopt;
    return m_current->sentAt;
}

void ExchangeClient::finishCurrent(ExchangeOutcome outcome)
{
    Pending done = std::move(*m_current);
    m_current.reset();
    m_timeLimit.stop();
    updateWaiting();
    tell(done, std::move(outcome));
    // The handler may have sent the caller's next request already.
    startNext();
}

void ExchangeClient::startNext()
{
    if (m_current || m_queue.empty())
        return;
    Pending next = std::move(m_queue.front());
    m_queue.pop_front();
    transmit(std::move(next));
}

void ExchangeClient::complete(Pending &pending, ExchangeOutcome &outcome)
{
    // Only a request that went on the line makes a reading, and only once.
    if (pending.request.kind != ExchangeRequest::Kind::Read || !pending.sent || pending.answered)
        return;
    pending.answered = true;
    if (outcome.kind == ExchangeOutcome::Kind::Reply) {
        const std::span received = bytesOf(outcome.bytes).subspan(std::size_t(std::min(outcome.frameStart, outcome.bytes.size())));
        outcome.reading = readingOf(pending.request.frame, received, outcome.check);
    } else if (outcome.kind == ExchangeOutcome::Kind::Disconnected) {
        outcome.reading = noReplyReading(pending.request.frame, pending.sentAt, kConnectionLost);
    } else {
        outcome.reading = noReplyReading(pending.request.frame, pending.sentAt);
    }
}

void ExchangeClient::deliver(const Pending &pending, const ExchangeOutcome &outcome)
{
    // The caller hears of it first, so that what it shows is there before the record and the
    // trend take the reading. Its handler may send its next request from here.
    if (pending.caller && pending.handler)
        pending.handler(outcome);
    if (outcome.reading && pending.request.recorded)
        m_readings.publish(*outcome.reading);
}

void ExchangeClient::tell(Pending &pending, ExchangeOutcome outcome)
{
    complete(pending, outcome);
    deliver(pending, outcome);
}

void ExchangeClient::updateWaiting()
{
    const bool waits = m_current && m_current->request.kind == ExchangeRequest::Kind::Read && !m_current->answered
        && m_current->request.recorded;
    m_readings.setWaiting(waits ? std::optional(noReplyReading(m_current->request.frame, m_current->sentAt))
                                : std::nullopt);
}

} // namespace orvane
