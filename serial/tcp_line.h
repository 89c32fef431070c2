#pragma once

#include "serial/byte_line.h"
#include "serial/network_address.h"

#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace orvane {

// The byte line of a COM entry that stands for a gateway on the network: one TCP connection
// out to the address the user gave, and nothing else (no listening socket). RTU over TCP and
// Modbus TCP are both this line; their framings differ above it.
//
// Opening starts the connection and returns at once (Opening). A connection that cannot be
// made, the first one as well as one that broke later, is tried again by itself after 1, 2,
// 4 ... up to 30 s between attempts (Lost), until the line is closed: openFailure() says why
// the last attempt failed, loss() why a connection that stood broke.
class TcpLine final : public ByteLine
{
    Q_OBJECT
public:
    explicit TcpLine(NetworkAddress address, QObject *parent = nullptr);
    ~TcpLine() override;

    static constexpr std::chrono::milliseconds kConnectTime{3000};
    static constexpr std::chrono::seconds kLongestRetryWait{30};

    const NetworkAddress &address() const { return m_address; }
    // The wait before the last attempt that was planned, and how many attempts were made since
    // the line was lost or its first attempt failed; for tests.
    std::chrono::seconds retryWait() const { return m_plannedWait; }
    int reconnectAttempts() const { return m_attempts; }

    bool open(const LineSettings &settings) override;
    void close() override;
    // The rate means nothing over TCP: the gateway's serial side has its own.
    bool setSettings(const LineSettings &) override { return true; }
    bool write(const QByteArray &bytes) override;
    QByteArray read(qsizetype most) override;
    int waiting() const override;
    bool discardInput() override;
    // What the socket has taken is on its way; nothing waits on our side.
    bool discardOutput() override { return true; }

private:
    void connectNow();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectTimeout();
    // The attempt under way failed: the first one's cause is the open's failure.
    void attemptFailed(OpenFailure::Cause cause, const QString &reason);
    void loseConnection(const QString &reason);
    void scheduleAttempt();

    NetworkAddress m_address;
    QTcpSocket m_socket;
    QTimer m_connectTimer;
    QTimer m_retryTimer;
    bool m_attempting = false;
    std::chrono::seconds m_retryWait{1};  // before the next attempt
    std::chrono::seconds m_plannedWait{0};
    int m_attempts = 0;
};

// A name under the top-level domain "invalid", which is never looked up.
bool isReservedInvalidName(const QString &host);

// The reason a failed connection gives, from the socket's error.
OpenFailure::Cause connectFailureCause(QAbstractSocket::SocketError error, const QString &errorText);

} // namespace orvane
