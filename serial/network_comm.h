#pragma once

#include "serial/comm_control.h"
#include "serial/network_address.h"

#include <QByteArray>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace orvane {

// The port control of a COM entry that stands for a gateway on the network: one TCP
// connection out to the address the user gave, and nothing else (no listening socket).
//
// Opening starts the connection and returns at once; the port reads as closed until it is
// made, and a failed one leaves its reason in openFailure() and on stderr. A connection that
// breaks while the port is open raises DeviceLost once, as a pulled adapter does, and is made
// again by itself after 1, 2, 4 ... up to 30 s between attempts, until the port is closed.
//
// Received bytes collect in a buffer of bounded size: what a peer sends beyond it is
// discarded and told as an RxOver event. Receive events come as on a serial line, once the
// receive threshold is reached; with Modbus TCP framing also once a whole ADU has arrived,
// so that a reply shorter than the one awaited (an exception) is judged when it is complete.
class NetworkCommControl : public CommControl
{
    Q_OBJECT
public:
    explicit NetworkCommControl(NetworkAddress address, QObject *parent = nullptr);
    ~NetworkCommControl() override;

    static constexpr qsizetype kBufferLimit = 4096;
    static constexpr std::chrono::milliseconds kConnectTime{3000};
    static constexpr std::chrono::seconds kLongestRetryWait{30};

    const NetworkAddress &address() const { return m_address; }
    // The wait before the last attempt to reconnect that was planned, and how many attempts
    // were made since the connection broke; for tests.
    std::chrono::seconds retryWait() const { return m_plannedWait; }
    int reconnectAttempts() const { return m_attempts; }

    bool setCommPort(std::int16_t port) override;
    std::optional<std::int16_t> commPort() const override { return m_commPort; }
    // Taken for what a serial line would take; the rate means nothing over TCP.
    bool setSettings(const QString &settings) override;
    QString settings() const override { return m_settings; }

    std::optional<bool> portOpen() const override;
    bool setPortOpen(bool open) override;
    std::optional<OpenFailure> openFailure() const override { return m_openFailure; }
    bool opening() const override { return m_state == State::Connecting; }
    bool connectionLost() const override { return m_state == State::Lost || m_state == State::Reconnecting; }
    LineFraming framing() const override;
    QString networkAddress() const override { return m_address.describe(); }

    bool setInputMode(int mode) override;
    int inputMode() const override { return m_inputMode; }
    bool setInputLen(int len) override;
    int inputLen() const override { return m_inputLen; }

    bool setInBufferCount(int count) override;
    std::optional<int> inBufferCount() const override { return int(m_inBuffer.size()); }
    bool setOutBufferCount(int count) override;

    bool setRThreshold(int n) override;
    int rThreshold() const override { return m_rThreshold; }
    bool setSThreshold(int n) override;

    bool output(const QByteArray &bytes) override;
    std::optional<QByteArray> input() override;
    std::optional<int> commEvent() const override { return m_event; }

private:
    enum class State {
        Closed,
        Connecting,   // the first connection of this open
        Connected,
        Lost,         // broken; waiting to connect again
        Reconnecting,
    };

    void connectNow();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectTimeout();
    void onReadyRead();
    void failConnection(OpenFailure::Cause cause, const QString &reason);
    void loseConnection(const QString &reason);
    void scheduleReconnect();
    bool receiveDue() const;
    void raiseReceiveIfDue();
    void raiseReceive();
    void raise(int event);
    void drop();
    QString name() const;

    NetworkAddress m_address;
    QTcpSocket m_socket;
    QTimer m_connectTimer;
    QTimer m_retryTimer;
    State m_state = State::Closed;
    std::optional<OpenFailure> m_openFailure;
    std::chrono::seconds m_retryWait{1};   // before the next attempt
    std::chrono::seconds m_plannedWait{0};
    int m_attempts = 0;
    std::int16_t m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    QByteArray m_inBuffer;
    int m_inputMode = 0;
    int m_inputLen = 0;
    int m_rThreshold = 0;
    int m_sThreshold = 0;
    int m_event = 0;
    bool m_receivePending = false;
    bool m_overflowPending = false;
};

// A name under the top-level domain "invalid", which is never looked up.
bool isReservedInvalidName(const QString &host);

// The reason a failed connection gives, from the socket's error.
OpenFailure::Cause connectFailureCause(QAbstractSocket::SocketError error, const QString &errorText);

} // namespace orvane
