#include "serial/comm_control.h"

#include "serial/comm_values.h"
#include "serial/network_address.h"
#include "serial/open_failure.h"
#include "serial/serial_line.h"
#include "serial/tcp_line.h"

#include <QCoreApplication>

#include <algorithm>
#include <span>
#include <utility>

namespace orvane {

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

// A flood is read and dropped in pieces of this many bytes, and only so many of them a time:
// a peer that never stops must not keep the window's thread here.
constexpr int kMostDroppedPieces = 16;

} // namespace

CommControl::CommControl(QObject *parent) : QObject(parent) {}

CommControl::CommControl(PortMap ports, QObject *parent) : QObject(parent), m_ports(std::move(ports)) {}

CommControl::~CommControl()
{
    if (m_line) {
        m_line->disconnect(this);
        m_line->close();
    }
}

QString CommControl::name() const { return QStringLiteral("COM%1").arg(m_commPort); }

bool CommControl::lineOpen() const { return m_line && m_line->state() == ByteLine::State::Open; }

ByteLine::State CommControl::lineState() const { return m_line ? m_line->state() : ByteLine::State::Closed; }

bool CommControl::setCommPort(std::int16_t port)
{
    if (lineState() != ByteLine::State::Closed || port < 1 || port > kLastCommPort)
        return false;
    m_commPort = port;
    return true;
}

std::optional<std::int16_t> CommControl::commPort() const { return m_commPort; }

bool CommControl::setSettings(const QString &settings)
{
    const std::optional<LineSettings> line = parseLineSettings(settings);
    if (!line)
        return false;
    // A line that cannot take them keeps what it had.
    if (m_line && m_line->state() != ByteLine::State::Closed && !m_line->setSettings(*line))
        return false;
    m_settings = *line;
    m_settingsText = m_settings.text();
    return true;
}

QString CommControl::settings() const { return m_settingsText; }

std::optional<bool> CommControl::portOpen() const { return lineState() != ByteLine::State::Closed; }

bool CommControl::setPortOpen(bool open)
{
    m_lossPending = false;
    if (!open) {
        if (m_line)
            m_line->close();
        m_inBuffer.clear();
        return true;
    }
    if (lineState() != ByteLine::State::Closed)
        return false;
    return openEntry();
}

bool CommControl::openEntry()
{
    m_refusedEntry.reset();
    m_framing = LineFraming::Rtu;
    m_networkAddress.clear();
    const QString device = m_ports.deviceFor(m_commPort);
    std::unique_ptr<ByteLine> line;
    if (isNetworkAddressText(device)) {
        const ParsedNetworkAddress parsed = parseNetworkAddress(device);
        if (!parsed.address) {
            // The catalogue refuses such entries; a map given by a caller may still hold one.
            dropLine();
            m_refusedEntry = OpenFailure{OpenFailure::Cause::Other, device, {}, 0, parsed.error};
            tellFailure(*m_refusedEntry);
            return false;
        }
        m_framing = parsed.address->kind == NetworkAddress::Kind::ModbusTcp ? LineFraming::ModbusTcp : LineFraming::Rtu;
        m_networkAddress = parsed.address->describe();
        line = std::make_unique<TcpLine>(*parsed.address);
    } else {
        line = serialLineFor(device);
    }
    useLine(std::move(line));
    if (!m_line->open(m_settings)) {
        // Told here as well, since the window shows it only at the next request.
        if (m_line->openFailure())
            tellFailure(*m_line->openFailure());
        return false;
    }
    return true;
}

std::unique_ptr<ByteLine> CommControl::serialLineFor(const QString &device) { return makeSerialLine(device); }

void CommControl::useLine(std::unique_ptr<ByteLine> line)
{
    dropLine();
    line->setParent(this);
    m_line = line.release();
    ++m_lineCount;
    m_lineState = m_line->state();
    m_lineWasOpen = false;
    m_inBuffer.clear();
    connect(m_line, &ByteLine::stateChanged, this, &CommControl::onLineState);
    connect(m_line, &ByteLine::readyRead, this, &CommControl::onReadyRead);
    connect(m_line, &ByteLine::lineEvents, this, &CommControl::onLineEvents);
}

void CommControl::dropLine()
{
    if (!m_line)
        return;
    // It may be the one whose notification is being delivered: it goes once that has returned.
    ByteLine *old = m_line;
    m_line = nullptr;
    old->disconnect(this);
    old->close();
    old->deleteLater();
}

void CommControl::tellFailure(const OpenFailure &failure) const
{
    qWarning("orvane-tool: %s: %s", qUtf8Printable(name()), qUtf8Printable(openFailureText(failure)));
}

void CommControl::onLineState()
{
    const ByteLine::State was = std::exchange(m_lineState, m_line->state());
    const ByteLine::State now = m_lineState;
    if (now == was)
        return;
    using State = ByteLine::State;
    if (now != State::Open)
        m_inBuffer.clear();
    if (was == State::Opening && now != State::Open && m_line->openFailure())
        tellFailure(*m_line->openFailure());
    if (was == State::Open) {
        // Opening again forgets a loss: one that is there now is this one.
        if (const std::optional<LineLoss> &loss = m_line->loss()) {
            if (now == State::Lost)
                qWarning("orvane-tool: %s: %s: %s (%s); connecting again by itself", qUtf8Printable(name()),
                         qUtf8Printable(loss->device),
                         qUtf8Printable(QCoreApplication::translate("orvane::CommControl", "连接断开")),
                         qUtf8Printable(loss->reason));
            else
                qWarning("orvane-tool: %s: %s", qUtf8Printable(name()), qUtf8Printable(lineLossText(*loss)));
            // Raised from the event loop, not from inside the line's own notification; not at
            // all when the port has been closed or opened anew meanwhile.
            m_lossPending = true;
            QMetaObject::invokeMethod(this, [this, line = m_lineCount] {
                if (line == m_lineCount && std::exchange(m_lossPending, false) && !lineOpen())
                    raise(CommEvents::DeviceLost);
            }, Qt::QueuedConnection);
        }
    }
    if (was == State::Lost && now == State::Open)
        qWarning("orvane-tool: %s: %s: %s", qUtf8Printable(name()), qUtf8Printable(m_networkAddress),
                 m_lineWasOpen ? "connected again" : "connected");
    if (now == State::Open)
        m_lineWasOpen = true;
    Q_EMIT openStateChanged();
}

std::optional<OpenFailure> CommControl::openFailure() const
{
    if (m_refusedEntry)
        return m_refusedEntry;
    return m_line ? m_line->openFailure() : std::nullopt;
}

std::optional<LineLoss> CommControl::lineLoss() const
{
    return m_line && m_line->state() != ByteLine::State::Open ? m_line->loss() : std::nullopt;
}

bool CommControl::opening() const { return lineState() == ByteLine::State::Opening; }

bool CommControl::connectionLost() const
{
    const ByteLine::State state = lineState();
    return state == ByteLine::State::Opening || state == ByteLine::State::Lost;
}

LineFraming CommControl::framing() const { return m_framing; }

QString CommControl::networkAddress() const { return m_networkAddress; }

void CommControl::setPortMap(const PortMap &ports) { m_ports = ports; }

bool CommControl::setInputMode(int mode) { return storeIf(mode == 0 || mode == 1, m_inputMode, mode); }

int CommControl::inputMode() const { return m_inputMode; }

bool CommControl::setInputLen(int len) { return storeIf(len >= 0, m_inputLen, len); }

int CommControl::inputLen() const { return m_inputLen; }

bool CommControl::setInBufferCount(int count)
{
    if (count != 0)
        return false;
    m_inBuffer.clear();
    const bool discarded = !m_line || m_line->discardInput();
    updateExpectation();
    return discarded;
}

std::optional<int> CommControl::inBufferCount() const
{
    return int(m_inBuffer.size()) + (m_line ? m_line->waiting() : 0);
}

bool CommControl::setOutBufferCount(int count)
{
    if (count != 0)
        return false;
    return !m_line || m_line->discardOutput();
}

bool CommControl::setRThreshold(int n)
{
    if (!storeIf(n >= 0, m_rThreshold, n))
        return false;
    // Bytes already waiting count: the event comes at once when they reach the new threshold,
    // from the buffer here or, for bytes the line still gathers, once it is told how many are
    // awaited.
    raiseReceiveIfDue();
    updateExpectation();
    return true;
}

int CommControl::rThreshold() const { return m_rThreshold; }

bool CommControl::setSThreshold(int n) { return storeIf(n >= 0, m_sThreshold, n); }

bool CommControl::output(const QByteArray &bytes)
{
    // Every write of every caller passes here, over any line: a listening control is silent.
    return !m_listenOnly && lineOpen() && m_line->write(bytes);
}

void CommControl::setListenOnly(bool listenOnly)
{
    m_listenOnly = listenOnly;
    if (listenOnly && m_line)
        m_line->discardOutput();
}

std::optional<QByteArray> CommControl::input()
{
    // Bytes the line still holds have arrived all the same.
    pull();
    const qsizetype n = m_inputLen > 0 ? std::min<qsizetype>(m_inputLen, m_inBuffer.size()) : m_inBuffer.size();
    QByteArray taken;
    if (n == m_inBuffer.size()) {
        // The whole buffer, the usual case, is handed over as it is, without a copy.
        taken = std::exchange(m_inBuffer, QByteArray());
    } else {
        taken = m_inBuffer.first(n);
        m_inBuffer.remove(0, n);
    }
    updateExpectation();
    return taken;
}

std::optional<int> CommControl::commEvent() const { return m_event; }

void CommControl::onReadyRead()
{
    pull();
    // The line tells of its bytes from the event loop, so the receive event is raised from here
    // at once: queued, it would cost the loop one more wake-up on every reply. It waits its turn
    // behind events of ours already on their way, so that their order holds.
    if (!m_receivePending && !m_overflowPending && m_lineEventsQueued == 0 && receiveDue()) {
        raise(CommEvents::Receive);
    } else {
        raiseReceiveIfDue();
    }
    updateExpectation();
}

void CommControl::onLineEvents(const QList<int> &codes)
{
    // From the event loop like every other event, and in their order: an error that came with
    // bytes is told before their receive event, which is queued after it.
    ++m_lineEventsQueued;
    QMetaObject::invokeMethod(this, [this, codes, line = m_lineCount] {
        --m_lineEventsQueued;
        for (const int code : codes) {
            if (line != m_lineCount || !lineOpen())
                return;
            raise(code);
        }
    }, Qt::QueuedConnection);
}

void CommControl::pull()
{
    if (!lineOpen())
        return;
    for (;;) {
        const qsizetype room = kBufferLimit - m_inBuffer.size();
        if (room <= 0)
            break;
        const QByteArray arrived = m_line->read(room);
        m_inBuffer.append(arrived);
        // Fewer than asked for: that was all there was.
        if (arrived.size() < room)
            return;
    }
    // The buffer is full: what comes beyond it is discarded, and told once.
    bool dropped = false;
    for (int i = 0; i < kMostDroppedPieces && !m_line->read(kBufferLimit).isEmpty(); ++i)
        dropped = true;
    if (!dropped || m_overflowPending)
        return;
    m_overflowPending = true;
    QMetaObject::invokeMethod(this, [this, line = m_lineCount] {
        m_overflowPending = false;
        if (line == m_lineCount && lineOpen())
            raise(CommEvents::RxOver);
    }, Qt::QueuedConnection);
}

bool CommControl::receiveDue() const
{
    if (m_rThreshold <= 0 || m_inBuffer.isEmpty())
        return false;
    if (m_inBuffer.size() >= m_rThreshold)
        return true;
    // A frame that says its own length is judged once it is whole, or once it cannot be one:
    // a refusal is shorter than the reply awaited, and a broken header has no length to wait for.
    const protocol::Framing &framing = protocol::framingOf(m_framing);
    return framing.selfDelimiting && framing.ownExtent(bytesOf(m_inBuffer)).state != protocol::FrameExtent::State::Incomplete;
}

void CommControl::raiseReceiveIfDue()
{
    if (m_receivePending || !receiveDue())
        return;
    // Pieces that arrive before the event is delivered make one event.
    m_receivePending = true;
    QMetaObject::invokeMethod(this, &CommControl::raiseReceive, Qt::QueuedConnection);
}

void CommControl::raiseReceive()
{
    m_receivePending = false;
    // The buffer may have been emptied, or the threshold raised, in the meantime.
    if (lineOpen() && receiveDue())
        raise(CommEvents::Receive);
    // Bytes the handler left waiting: each further arrival is an event of its own again.
    updateExpectation();
}

void CommControl::raise(int code)
{
    m_event = code;
    Q_EMIT OnComm();
}

// While a receive event is on its way the line is left as it is: what arrives meanwhile joins
// that event. With no threshold nobody waits: whatever the line gathers stays (a request sets
// none before it sets the reply's length).
void CommControl::updateExpectation()
{
    if (!lineOpen() || m_receivePending || m_rThreshold <= 0)
        return;
    m_line->expect(int(std::max<qsizetype>(m_rThreshold - m_inBuffer.size(), 1)));
}

} // namespace orvane
