#include "modbus/line_listener.h"

#include "modbus/exchange_client.h"
#include "protocol/framing.h"
#include "protocol/hex.h"
#include "protocol/registers.h"
#include "serial/comm_control.h"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

// The reading of a read request whose reply was `reply`, judged by the request and decoded as
// the client judges and decodes the replies to its own: a serial line's framing, since only a
// serial line (or its bytes through TCP) is listened to.
Reading readingOfReply(const protocol::Frame8 &request, std::span<const std::uint8_t> reply)
{
    const protocol::Framing &rtu = protocol::framingOf(protocol::FramingKind::Rtu);
    return readingOf(request, rtu.pduOf(reply), rtu.check(reply, protocol::ReplyExpectation::read(request)));
}

} // namespace

LineListener::LineListener(ExchangeClient &client, QObject *parent) : QObject(parent), m_client(client)
{
    m_look.setInterval(kLookEvery);
    connect(&m_look, &QTimer::timeout, this, &LineListener::look);
}

LineListener::~LineListener() { stop(); }

bool LineListener::readsModule(const protocol::Frame8 &request)
{
    const int start = protocol::wordOf(request[2], request[3]);
    const int count = protocol::wordOf(request[4], request[5]);
    return start < protocol::kRegisterCount && count >= 1 && count <= protocol::kRegisterCount;
}

QString LineListener::noFramesText() { return tr("收到数据但无有效帧：波特率是否正确？"); }

QString LineListener::hexText(std::span<const std::uint8_t> bytes)
{
    return QString::fromStdString(protocol::commandTrace(bytes)).trimmed();
}

QString LineListener::skippedText(const protocol::Skipped &skipped, Words words)
{
    QString text = hexText(skipped.first);
    if (skipped.count > skipped.first.size())
        text += (words == Words::Shown ? tr(" …(共 %1 字节)") : QStringLiteral(" …(共 %1 字节)")).arg(skipped.count);
    return text;
}

bool LineListener::start()
{
    if (m_running)
        return true;
    if (m_client.line().framing() == protocol::FramingKind::ModbusTcp)
        return false;
    m_finder = protocol::FrameFinder();
    m_open.reset();
    m_modules.clear();
    m_arrived = false;
    m_bytesAtFrame = 0;
    m_sinceFrame.start();
    setNoFrames(false);
    m_running = true;
    m_client.setListening(true);
    connect(&m_client, &ExchangeClient::heard, this, &LineListener::onBytes);
    m_look.start();
    return true;
}

void LineListener::stop()
{
    if (!m_running)
        return;
    // Bytes still held were cut off by the end of listening, not broken on the line: they are
    // told, but judge no request, as a reply still due makes no reading.
    m_stopping = true;
    decideHeld(readingTime());
    m_stopping = false;
    m_open.reset();
    m_client.readings().setWaiting(std::nullopt);
    m_look.stop();
    m_client.disconnect(this);
    m_running = false;
    m_client.setListening(false);
    setNoFrames(false);
}

void LineListener::onBytes(const QByteArray &bytes)
{
    m_arrived = true;
    const QDateTime now = readingTime();
    for (const protocol::HeardFrame &frame : m_finder.feed(bytesOf(bytes)))
        take(frame, now);
}

void LineListener::take(const protocol::HeardFrame &frame, const QDateTime &time)
{
    using protocol::HeardKind;
    const bool reply = frame.direction() == protocol::Direction::Reply;
    // Bytes before the reply that was due were noise on the line; before anything else they
    // stood in its place.
    if (frame.before.count > 0) {
        const bool dueReply = reply && frame.paired() && m_open;
        if (dueReply)
            Q_EMIT skippedHeard(frame.before, false, time);
        else
            takeSkipped(frame.before, time);
    }
    m_sinceFrame.start();
    m_bytesAtFrame = m_finder.counts().bytes;
    setNoFrames(false);
    Q_EMIT frameHeard(frame, time);

    switch (frame.kind) {
    case HeardKind::ReadRequest: {
        close();
        Open open{{}, time};
        std::copy_n(frame.bytes.begin(), protocol::kRequestLength, open.request.begin());
        m_open = open;
        if (readsModule(open.request))
            m_client.readings().setWaiting(noReplyReading(open.request, time));
        ++module(frame.address()).requests;
        Q_EMIT moduleHeard(frame.address());
        break;
    }
    case HeardKind::AddressQuery:
        close();
        break;
    case HeardKind::ReadReply:
    case HeardKind::ExceptionReply: {
        ModuleStatus &m = module(frame.address());
        ++m.good;
        if (frame.kind == HeardKind::ReadReply)
            m.lastGood = time;
        // A reply that is not the request's own (another device's, a wrong byte count) is what
        // came in its place, and judged so, as the client judges what comes after its request.
        if (m_open)
            answer(frame.bytes);
        Q_EMIT moduleHeard(frame.address());
        break;
    }
    case HeardKind::AddressReply:
        break;
    }
}

void LineListener::takeSkipped(const protocol::Skipped &skipped, const QDateTime &time)
{
    Q_EMIT skippedHeard(skipped, m_open.has_value(), time);
    if (!m_open || m_stopping)
        return;
    const int address = m_open->request[0];
    ++module(address).failures;
    answer(skipped.first);
    Q_EMIT moduleHeard(address);
}

void LineListener::answer(std::span<const std::uint8_t> reply)
{
    const Open open = *std::exchange(m_open, std::nullopt);
    m_client.readings().setWaiting(std::nullopt);
    if (readsModule(open.request))
        publish(open, readingOfReply(open.request, reply));
}

void LineListener::close()
{
    if (!m_open)
        return;
    const Open open = *std::exchange(m_open, std::nullopt);
    m_client.readings().setWaiting(std::nullopt);
    if (readsModule(open.request)) {
        publish(open, noReplyReading(open.request, open.time));
        Q_EMIT moduleHeard(open.request[0]);
    }
}

void LineListener::publish(const Open &open, const Reading &reading)
{
    ModuleStatus &m = module(open.request[0]);
    m.last = reading;
    m.start = protocol::wordOf(open.request[2], open.request[3]);
    m.count = protocol::wordOf(open.request[4], open.request[5]);
    if (!reading.answered())
        m.lastFailure = reading.status;
    m_client.readings().publish(reading);
}

ModuleStatus &LineListener::module(int address)
{
    ModuleStatus &m = m_modules[address];
    m.address = address;
    return m;
}

void LineListener::look()
{
    // Quiet since the last look, and nothing on its way from the control: what the finder still
    // holds cannot be the start of a frame whose rest is coming.
    if (!m_arrived && m_client.line().inBufferCount().value_or(0) == 0)
        decideHeld(readingTime());
    m_arrived = false;
    if (m_sinceFrame.hasExpired(std::chrono::milliseconds(kNoFramesAfter).count())
        && m_finder.counts().bytes - m_bytesAtFrame >= std::uint64_t(kNoFramesBytes))
        setNoFrames(true);
}

void LineListener::decideHeld(const QDateTime &time)
{
    if (m_finder.buffered() == 0 && m_finder.skipped().count == 0)
        return;
    for (const protocol::HeardFrame &frame : m_finder.flush())
        take(frame, time);
    if (const protocol::Skipped skipped = m_finder.takeSkipped(); skipped.count > 0)
        takeSkipped(skipped, time);
}

void LineListener::setNoFrames(bool noFrames)
{
    if (noFrames == m_noFrames)
        return;
    m_noFrames = noFrames;
    Q_EMIT noFramesChanged(noFrames);
}

} // namespace orvane
