#include "modbus/exchange_client.h"

#include "serial/comm_control.h"
#include "serial/line_settings.h"

#include <algorithm>
#include <utility>

namespace orvane {

ExchangeRequest ExchangeRequest::read(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count)
{
    return readFrame(protocol::readRequest(address, function, start, count));
}

ExchangeRequest ExchangeRequest::readFrame(const protocol::Frame8 &sealed)
{
    return {.kind = Kind::Read, .frame = sealed};
}

ExchangeRequest ExchangeRequest::addressQuery()
{
    protocol::Frame8 frame = protocol::addressQueryBody();
    protocol::sealRequest(frame);
    return {.kind = Kind::AddressQuery, .frame = frame};
}

ExchangeRequest ExchangeRequest::afterTurnaround(std::chrono::milliseconds turnaround) const
{
    ExchangeRequest timed = *this;
    timed.turnaround = turnaround;
    return timed;
}

ExchangeRequest ExchangeRequest::within(std::chrono::milliseconds limit) const
{
    ExchangeRequest timed = *this;
    timed.timeLimit = limit;
    return timed;
}

std::chrono::milliseconds ExchangeRequest::timeLimitAt(std::int32_t rate) const
{
    if (timeLimit)
        return *timeLimit;
    const int bytes = int(protocol::kRequestLength) + expectation().rtuLength();
    return lineTime(bytes, rate) + turnaround.value_or(std::chrono::milliseconds(0));
}

protocol::ReplyExpectation ExchangeRequest::expectation(std::uint16_t transaction) const
{
    return kind == Kind::AddressQuery ? protocol::ReplyExpectation::addressQuery(transaction)
                                      : protocol::ReplyExpectation::read(frame, transaction);
}

namespace {

// Late replies come for the last few requests; older ids are given up.
constexpr std::size_t kRememberedTransactions = 16;

std::uint16_t transactionOf(ExchangeClient::Ticket ticket) { return std::uint16_t(ticket & 0xFFFF); }

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

QByteArray byteArrayOf(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

ExchangeClient::ExchangeClient(std::unique_ptr<CommControl> line, QObject *parent)
    : QObject(parent), m_line(std::move(line))
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_timeLimit, &QTimer::timeout, this, &ExchangeClient::onTimeLimit);
    connect(m_line.get(), &CommControl::OnComm, this, &ExchangeClient::onComm);
    // A connection made, broken or made again is a new stream: nothing of the old one comes on it.
    connect(m_line.get(), &CommControl::openStateChanged, this, [this] {
        m_unanswered.clear();
        m_partial.clear();
    });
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
    if (m_listening) {
        // Nothing goes on a line that is listened to; told from the event loop, as a reply would
        // be, so that a caller that sends again at once does not come back here inside itself.
        QMetaObject::invokeMethod(this, [this, pending = std::move(pending)]() mutable { tell(pending, {}); },
                                  Qt::QueuedConnection);
        return m_lastTicket;
    }
    // A caller's new request overtakes its own earlier one that still waits for its turn.
    const auto own = std::find_if(m_queue.begin(), m_queue.end(), [&](const Pending &p) { return p.owner == caller; });
    if (own != m_queue.end()) {
        Pending earlier = std::move(*own);
        m_queue.erase(own);
        tell(earlier, {});
    }
    // The line is taken by a request that waits for its reply within a time limit of its own:
    // this one waits for its turn.
    if (m_current && m_current->request.timed() && m_current->owner != caller) {
        m_queue.push_back(std::move(pending));
        return m_lastTicket;
    }
    std::optional<Pending> overtaken = std::exchange(m_current, std::nullopt);
    m_timeLimit.stop();
    if (overtaken)
        leaving(*overtaken);
    transmit(std::move(pending));
    // Its reply, if it still comes, has just been emptied out of the input.
    if (overtaken)
        tell(*overtaken, {});
    return m_lastTicket;
}

void ExchangeClient::setListening(bool listening)
{
    if (listening == m_listening)
        return;
    m_listening = listening;
    CommControl &line = *m_line;
    line.setListenOnly(listening);
    if (!listening)
        return;
    std::optional<Pending> current = std::exchange(m_current, std::nullopt);
    std::deque<Pending> waiting = std::exchange(m_queue, {});
    m_timeLimit.stop();
    m_partial.clear();
    updateWaiting();
    // What waited was heard before listening began, at a time nobody knows: every byte from now
    // on, each as it comes.
    line.setInBufferCount(0);
    line.setInputLen(0);
    line.setInputMode(1);
    line.setRThreshold(0);
    line.setRThreshold(1);
    if (current) {
        leaving(*current);
        tell(*current, {});
    }
    for (Pending &p : waiting)
        tell(p, {});
}

void ExchangeClient::cancel(const QObject *caller)
{
    std::erase_if(m_queue, [&](const Pending &p) { return p.owner == caller; });
    if (m_current && m_current->owner == caller) {
        leaving(*m_current);
        m_current.reset();
        m_timeLimit.stop();
        updateWaiting();
        startNext();
    }
}

QByteArray ExchangeClient::wireBytes(Ticket ticket, const ExchangeRequest &request) const
{
    return byteArrayOf(framing().wrap(request.frame, transactionOf(ticket)));
}

std::chrono::milliseconds ExchangeClient::timeLimitOf(const ExchangeRequest &request) const
{
    // Read again for every request, parsed again only when it changed.
    const QString settings = m_line->settings();
    if (settings != m_settingsText) {
        m_rate = parseLineSettings(settings).value_or(LineSettings{}).rate;
        m_settingsText = settings;
    }
    return request.timeLimitAt(m_rate);
}

const protocol::Framing &ExchangeClient::framing() const { return protocol::framingOf(m_line->framing()); }

protocol::ReplyExpectation ExchangeClient::expectationOf(const Pending &pending) const
{
    return pending.request.expectation(transactionOf(pending.ticket));
}

void ExchangeClient::transmit(Pending pending)
{
    CommControl &line = *m_line;
    const int replyLength = int(framing().replyLength(expectationOf(pending)));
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
    if (m_current && m_current->request.timed())
        m_timeLimit.start(timeLimitOf(m_current->request));
}

void ExchangeClient::onComm()
{
    const std::optional<int> code = m_line->commEvent();
    if (code != std::optional(CommEvents::Receive)) {
        Q_EMIT lineEvent(code.value_or(0));
        return;
    }
    if (m_listening) {
        // Nothing is discarded: what arrives after this read is the next event's.
        Q_EMIT heard(m_line->input().value_or(QByteArray()));
        return;
    }
    const QByteArray bytes = m_line->input().value_or(QByteArray());
    m_line->setInBufferCount(0);
    if (!m_current) {
        m_partial.clear();
        Q_EMIT unsolicited(bytes);
        return;
    }
    takeReply(std::exchange(m_partial, {}) + bytes, false);
}

void ExchangeClient::takeReply(QByteArray bytes, bool timeUp)
{
    const protocol::Framing &f = framing();
    for (;;) {
        const protocol::ReplyExpectation expected = expectationOf(*m_current);
        const protocol::FrameExtent extent = f.replyExtent(bytesOf(bytes), expected);
        // On a serial line the receive threshold tells that the reply is there, and what came is
        // judged as it is; a frame that says its own length is waited for until it is whole.
        if (extent.state == protocol::FrameExtent::State::Incomplete && (timeUp || f.selfDelimiting)) {
            if (timeUp) {
                finishCurrent(m_current->wrongId.value_or(ExchangeOutcome{}));
                return;
            }
            m_partial = bytes;
            m_line->setRThreshold(std::max(int(extent.size) - int(bytes.size()), 1));
            return;
        }
        const bool beyond = extent.state == protocol::FrameExtent::State::Whole && qsizetype(extent.size) < bytes.size();
        const QByteArray frame = beyond ? bytes.first(qsizetype(extent.size)) : bytes;
        const protocol::ReplyCheck check = f.check(bytesOf(frame), expected);
        const bool otherId = check.fault == protocol::ReplyFault::StaleTransaction;
        const bool late = otherId && lateReplyTo(f.transactionOf(bytesOf(frame)));
        if (!otherId || (!late && !m_current->request.timed())) {
            judge(bytes, frame, check);
            return;
        }
        // A reply that is not this request's own: the late reply to an earlier one goes out as
        // bytes that answer nothing on the line; a reply with a wrong id waits for the time to end.
        bytes.remove(0, frame.size());
        if (late)
            Q_EMIT unsolicited(frame);
        else
            m_current->wrongId = ExchangeOutcome{.kind = ExchangeOutcome::Kind::Reply,
                                                 .bytes = frame,
                                                 .pdu = byteArrayOf(f.pduOf(bytesOf(frame))),
                                                 .check = check};
        if (!m_current)
            return;
        if (bytes.isEmpty() && !timeUp) {
            m_line->setRThreshold(int(f.replyLength(expected)));
            return;
        }
    }
}

void ExchangeClient::judge(const QByteArray &bytes, const QByteArray &frame, const protocol::ReplyCheck &check)
{
    const protocol::Framing &f = framing();
    ExchangeOutcome outcome{
        .kind = ExchangeOutcome::Kind::Reply, .bytes = bytes, .pdu = byteArrayOf(f.pduOf(bytesOf(frame))), .check = check};
    // A reply with the request's own id: its id may be given to no late reply any more.
    if (check.fault != protocol::ReplyFault::BadHeader && check.fault != protocol::ReplyFault::StaleTransaction)
        m_current->ownReply = true;
    if (m_current->request.timed()) {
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
    // that came whole within the limit is its answer, not a missing reply; so is a frame that
    // no reply can be (a broken header).
    QByteArray waiting = std::exchange(m_partial, {});
    if (m_line->inBufferCount().value_or(0) > 0) {
        waiting += m_line->input().value_or(QByteArray());
        m_line->setInBufferCount(0);
    }
    takeReply(waiting, true);
}

std::optional<QDateTime> ExchangeClient::untimedRequestSentAt() const
{
    if (!m_current || m_current->request.timed() || m_current->answered)
        return std::nullopt;
    return m_current->sentAt;
}

void ExchangeClient::finishCurrent(ExchangeOutcome outcome)
{
    Pending done = std::move(*m_current);
    m_current.reset();
    m_timeLimit.stop();
    leaving(done);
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
    if (outcome.kind == ExchangeOutcome::Kind::Reply)
        outcome.reading = readingOf(pending.request.frame, bytesOf(outcome.pdu), outcome.check);
    else if (outcome.kind == ExchangeOutcome::Kind::Disconnected)
        outcome.reading = noReplyReading(pending.request.frame, pending.sentAt, kConnectionLost);
    else
        outcome.reading = noReplyReading(pending.request.frame, pending.sentAt);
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

void ExchangeClient::leaving(const Pending &pending)
{
    if (!pending.sent || pending.lineDown || pending.ownReply)
        return;
    m_unanswered.push_back(transactionOf(pending.ticket));
    if (m_unanswered.size() > kRememberedTransactions)
        m_unanswered.pop_front();
}

bool ExchangeClient::lateReplyTo(std::optional<std::uint16_t> transaction)
{
    if (!transaction)
        return false;
    const auto at = std::find(m_unanswered.begin(), m_unanswered.end(), *transaction);
    if (at == m_unanswered.end())
        return false;
    m_unanswered.erase(at);
    return true;
}

} // namespace orvane
