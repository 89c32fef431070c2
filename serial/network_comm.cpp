#include "serial/network_comm.h"

#include "protocol/mbap.h"
#include "serial/comm_values.h"
#include "serial/line_settings.h"
#include "serial/open_failure.h"

#include <algorithm>
#include <utility>

namespace orvane {

bool isReservedInvalidName(const QString &host)
{
    QString name = host.toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    return name == u"invalid" || name.endsWith(u".invalid");
}

OpenFailure::Cause connectFailureCause(QAbstractSocket::SocketError error, const QString &errorText)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return OpenFailure::Cause::Refused;
    case QAbstractSocket::HostNotFoundError:
        return OpenFailure::Cause::HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return OpenFailure::Cause::TimedOut;
    case QAbstractSocket::NetworkError:
        // Qt gives ENETUNREACH and EHOSTUNREACH as this error with the system's text.
        if (errorText.contains(QStringLiteral("unreachable"), Qt::CaseInsensitive))
            return OpenFailure::Cause::Unreachable;
        break;
    default:
        break;
    }
    return OpenFailure::Cause::Other;
}

NetworkCommControl::NetworkCommControl(NetworkAddress address, QObject *parent)
    : CommControl(parent), m_address(std::move(address))
{
    m_connectTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &NetworkCommControl::onConnectTimeout);
    connect(&m_retryTimer, &QTimer::timeout, this, &NetworkCommControl::connectNow);
    connect(&m_socket, &QTcpSocket::connected, this, &NetworkCommControl::onConnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &NetworkCommControl::onSocketError);
    connect(&m_socket, &QTcpSocket::readyRead, this, &NetworkCommControl::onReadyRead);
    // A peer that closes the connection in good order raises RemoteHostClosedError too; this
    // catches a close that comes without it.
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state == State::Connected)
            loseConnection(QStringLiteral("the peer closed the connection"));
    });
}

NetworkCommControl::~NetworkCommControl()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

QString NetworkCommControl::name() const { return QStringLiteral("COM%1").arg(m_commPort); }

bool NetworkCommControl::setCommPort(std::int16_t port)
{
    if (m_state != State::Closed || port < 1 || port > kLastCommPort)
        return false;
    m_commPort = port;
    return true;
}

bool NetworkCommControl::setSettings(const QString &settings)
{
    if (const std::optional<LineSettings> line = parseLineSettings(settings)) {
        m_settings = line->text();
        return true;
    }
    return false;
}

std::optional<bool> NetworkCommControl::portOpen() const
{
    // Once made, the connection stands for the open port until the user closes it, also while
    // it is being made again.
    return m_state == State::Connected || connectionLost();
}

LineFraming NetworkCommControl::framing() const
{
    return m_address.kind == NetworkAddress::Kind::ModbusTcp ? LineFraming::ModbusTcp : LineFraming::Rtu;
}

bool NetworkCommControl::setPortOpen(bool open)
{
    if (!open) {
        const bool wasOpen = m_state != State::Closed;
        // Set first: aborting the socket tells of the disconnection at once.
        m_state = State::Closed;
        drop();
        if (wasOpen)
            Q_EMIT openStateChanged();
        return true;
    }
    if (m_state != State::Closed)
        return false;
    m_openFailure.reset();
    m_retryWait = std::chrono::seconds(1);
    m_attempts = 0;
    m_state = State::Connecting;
    connectNow();
    return true;
}

void NetworkCommControl::connectNow()
{
    if (m_state == State::Lost) {
        m_state = State::Reconnecting;
        ++m_attempts;
    }
    m_socket.abort();
    m_connectTimer.start(kConnectTime);
    if (isReservedInvalidName(m_address.host)) {
        // RFC 6761: such a name never resolves, and no query for it leaves this machine.
        QMetaObject::invokeMethod(this, [this] {
            if (m_state == State::Connecting)
                failConnection(OpenFailure::Cause::HostNotFound, {});
            else if (m_state == State::Reconnecting)
                onConnectTimeout();
        }, Qt::QueuedConnection);
        return;
    }
    // The name is looked up in the background and the connection made without waiting for it.
    m_socket.connectToHost(m_address.host, m_address.port);
}

void NetworkCommControl::onConnected()
{
    m_connectTimer.stop();
    // Replies are small and wanted at once.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const bool again = m_state == State::Reconnecting;
    m_state = State::Connected;
    m_openFailure.reset();
    m_inBuffer.clear();
    m_retryWait = std::chrono::seconds(1);
    if (again)
        qWarning("orvane-tool: %s: %s: connected again", qUtf8Printable(name()), qUtf8Printable(m_address.describe()));
    Q_EMIT openStateChanged();
}

void NetworkCommControl::onSocketError(QAbstractSocket::SocketError error)
{
    switch (m_state) {
    case State::Connecting:
        failConnection(connectFailureCause(error, m_socket.errorString()), m_socket.errorString());
        return;
    case State::Reconnecting:
        // Still gone: the next attempt waits longer. The loss was told once already.
        m_connectTimer.stop();
        m_socket.abort();
        m_state = State::Lost;
        scheduleReconnect();
        return;
    case State::Connected:
        loseConnection(m_socket.errorString());
        return;
    case State::Lost:
    case State::Closed:
        return;
    }
}

void NetworkCommControl::onConnectTimeout()
{
    if (m_state == State::Connecting) {
        failConnection(OpenFailure::Cause::TimedOut, {});
    } else if (m_state == State::Reconnecting) {
        m_socket.abort();
        m_state = State::Lost;
        scheduleReconnect();
    }
}

void NetworkCommControl::failConnection(OpenFailure::Cause cause, const QString &reason)
{
    m_state = State::Closed;
    drop();
    m_openFailure = OpenFailure{cause, m_address.describe(), {}, 0, reason};
    // Told here as well, since the window shows it only at the next request.
    qWarning("orvane-tool: %s: %s", qUtf8Printable(name()), qUtf8Printable(openFailureText(*m_openFailure)));
    Q_EMIT openStateChanged();
}

void NetworkCommControl::loseConnection(const QString &reason)
{
    m_state = State::Lost;
    drop();
    m_retryWait = std::chrono::seconds(1);
    m_attempts = 0;
    qWarning("orvane-tool: %s: %s: 连接断开 (%s); connecting again by itself", qUtf8Printable(name()),
             qUtf8Printable(m_address.describe()), qUtf8Printable(reason));
    scheduleReconnect();
    Q_EMIT openStateChanged();
    // Raised from the event loop, not from inside the socket's own notification.
    QMetaObject::invokeMethod(this, [this] {
        if (connectionLost())
            raise(CommEvents::DeviceLost);
    }, Qt::QueuedConnection);
}

void NetworkCommControl::scheduleReconnect()
{
    m_retryTimer.start(m_retryWait);
    m_plannedWait = m_retryWait;
    m_retryWait = std::min(m_retryWait * 2, std::chrono::seconds(kLongestRetryWait));
}

void NetworkCommControl::drop()
{
    m_connectTimer.stop();
    m_retryTimer.stop();
    m_socket.abort();
    m_inBuffer.clear();
}

bool NetworkCommControl::setInputMode(int mode) { return storeIf(mode == 0 || mode == 1, m_inputMode, mode); }

bool NetworkCommControl::setInputLen(int len) { return storeIf(len >= 0, m_inputLen, len); }

bool NetworkCommControl::setInBufferCount(int count)
{
    if (count != 0)
        return false;
    m_inBuffer.clear();
    return true;
}

bool NetworkCommControl::setOutBufferCount(int count)
{
    // What the socket has taken is on its way; nothing waits on our side.
    return count == 0;
}

bool NetworkCommControl::setRThreshold(int n)
{
    if (!storeIf(n >= 0, m_rThreshold, n))
        return false;
    raiseReceiveIfDue();
    return true;
}

bool NetworkCommControl::setSThreshold(int n) { return storeIf(n >= 0, m_sThreshold, n); }

bool NetworkCommControl::output(const QByteArray &bytes)
{
    if (m_state != State::Connected)
        return false;
    return m_socket.write(bytes) == bytes.size();
}

std::optional<QByteArray> NetworkCommControl::input()
{
    const qsizetype n = m_inputLen > 0 ? std::min<qsizetype>(m_inputLen, m_inBuffer.size()) : m_inBuffer.size();
    const QByteArray taken = m_inBuffer.first(n);
    m_inBuffer.remove(0, n);
    return taken;
}

void NetworkCommControl::onReadyRead()
{
    if (m_state != State::Connected)
        return;
    // Read in pieces no larger than the room left, so that a flood never grows the buffer.
    while (m_socket.bytesAvailable() > 0) {
        const qsizetype room = kBufferLimit - m_inBuffer.size();
        if (room <= 0) {
            m_socket.skip(m_socket.bytesAvailable());
            if (!m_overflowPending) {
                m_overflowPending = true;
                QMetaObject::invokeMethod(this, [this] {
                    m_overflowPending = false;
                    raise(CommEvents::RxOver);
                }, Qt::QueuedConnection);
            }
            break;
        }
        m_inBuffer.append(m_socket.read(room));
    }
    raiseReceiveIfDue();
}

bool NetworkCommControl::receiveDue() const
{
    if (m_rThreshold <= 0 || m_inBuffer.isEmpty())
        return false;
    if (m_inBuffer.size() >= m_rThreshold)
        return true;
    const std::span bytes(reinterpret_cast<const std::uint8_t *>(m_inBuffer.constData()), std::size_t(m_inBuffer.size()));
    return framing() == LineFraming::ModbusTcp && protocol::firstAdu(bytes).state == protocol::Adu::State::Whole;
}

void NetworkCommControl::raiseReceiveIfDue()
{
    if (m_receivePending || !receiveDue())
        return;
    // Pieces that arrive before the event is delivered make one event.
    m_receivePending = true;
    QMetaObject::invokeMethod(this, &NetworkCommControl::raiseReceive, Qt::QueuedConnection);
}

void NetworkCommControl::raiseReceive()
{
    m_receivePending = false;
    if (m_state == State::Connected && receiveDue())
        raise(CommEvents::Receive);
}

void NetworkCommControl::raise(int event)
{
    if (m_state == State::Closed)
        return;
    m_event = event;
    Q_EMIT OnComm();
}

} // namespace orvane
