#include "serial/tcp_line.h"

#include "serial/socket_input.h"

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

TcpLine::TcpLine(NetworkAddress address, QObject *parent)
    : ByteLine(parent), m_address(std::move(address))
{
    m_connectTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &TcpLine::onConnectTimeout);
    connect(&m_retryTimer, &QTimer::timeout, this, &TcpLine::connectNow);
    connect(&m_socket, &QTcpSocket::connected, this, &TcpLine::onConnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpLine::onSocketError);
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        if (state() == State::Open)
            Q_EMIT readyRead();
    });
    // A peer that closes the connection in good order raises RemoteHostClosedError too; this
    // catches a close that comes without it.
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (state() == State::Open)
            loseConnection(QStringLiteral("the peer closed the connection"));
    });
}

TcpLine::~TcpLine()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

bool TcpLine::open(const LineSettings &)
{
    if (state() != State::Closed)
        return false;
    m_retryWait = std::chrono::seconds(1);
    m_attempts = 0;
    setState(State::Opening);
    connectNow();
    return true;
}

void TcpLine::close()
{
    // Closed first: aborting the socket tells of the disconnection at once.
    setState(State::Closed);
    m_attempting = false;
    m_connectTimer.stop();
    m_retryTimer.stop();
    m_socket.abort();
}

void TcpLine::connectNow()
{
    if (state() == State::Lost)
        ++m_attempts;
    m_attempting = true;
    m_socket.abort();
    m_connectTimer.start(kConnectTime);
    if (isReservedInvalidName(m_address.host)) {
        // RFC 6761: such a name never resolves, and no query for it leaves this machine.
        QMetaObject::invokeMethod(this, [this] {
            if (m_attempting)
                attemptFailed(OpenFailure::Cause::HostNotFound, {});
        }, Qt::QueuedConnection);
        return;
    }
    // The name is looked up in the background and the connection made without waiting for it.
    m_socket.connectToHost(m_address.host, m_address.port);
}

void TcpLine::onConnected()
{
    m_connectTimer.stop();
    m_attempting = false;
    // Replies are small and wanted at once.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_retryWait = std::chrono::seconds(1);
    opened();
}

void TcpLine::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_attempting)
        attemptFailed(connectFailureCause(error, m_socket.errorString()), m_socket.errorString());
    else if (state() == State::Open)
        loseConnection(m_socket.errorString());
}

void TcpLine::onConnectTimeout()
{
    if (m_attempting)
        attemptFailed(OpenFailure::Cause::TimedOut, {});
}

void TcpLine::attemptFailed(OpenFailure::Cause cause, const QString &reason)
{
    m_attempting = false;
    m_connectTimer.stop();
    m_socket.abort();
    if (state() == State::Closed)
        return;
    // The first attempt's failure is the open's; later ones only keep the cause up to date.
    failOpen({cause, m_address.describe(), {}, 0, reason}, State::Lost);
    scheduleAttempt();
}

void TcpLine::loseConnection(const QString &reason)
{
    m_socket.abort();
    m_retryWait = std::chrono::seconds(1);
    m_attempts = 0;
    scheduleAttempt();
    lose({m_address.describe(), reason}, State::Lost);
}

void TcpLine::scheduleAttempt()
{
    m_retryTimer.start(m_retryWait);
    m_plannedWait = m_retryWait;
    m_retryWait = std::min(m_retryWait * 2, std::chrono::seconds(kLongestRetryWait));
}

bool TcpLine::write(const QByteArray &bytes)
{
    return state() == State::Open && m_socket.write(bytes) == bytes.size();
}

QByteArray TcpLine::read(qsizetype most)
{
    return state() == State::Open ? m_socket.read(most) : QByteArray();
}

int TcpLine::waiting() const
{
    return state() == State::Open ? int(m_socket.bytesAvailable()) : 0;
}

bool TcpLine::discardInput()
{
    if (state() != State::Open)
        return true;
    // What the socket has read, and what the system holds for it that it has not: both came
    // before this call, and a reply that came late would otherwise be read as the answer to
    // the next request.
    m_socket.skip(m_socket.bytesAvailable());
    dropUnread(m_socket.socketDescriptor());
    return true;
}

} // namespace orvane
