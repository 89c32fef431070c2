// The line of a gateway on the network: the conformance suite in both framings, against a
// server of the test's own on the loopback interface, and what only this side has: the
// connection in the background and why it fails, attempts made again with growing waits, a
// bounded buffer against a flood, replies judged by the length their header gives.

#include "serial/comm_control.h"
#include "serial/line_conformance.h"
#include "serial/open_failure.h"
#include "serial/tcp_line.h"
#include "support/tcp_peers.h"
#include "support/waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

using State = ByteLine::State;

NetworkAddress loopback(quint16 port, NetworkAddress::Kind kind = NetworkAddress::Kind::RtuOverTcp)
{
    return {kind, QStringLiteral("127.0.0.1"), port};
}

class ServerFarEnd final : public FarEnd
{
public:
    explicit ServerFarEnd(NetworkAddress::Kind kind) : m_kind(kind)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
    }

    NetworkAddress address() const { return loopback(m_port, m_kind); }
    LineFraming framing() const override
    {
        return m_kind == NetworkAddress::Kind::ModbusTcp ? LineFraming::ModbusTcp : LineFraming::Rtu;
    }
    std::unique_ptr<ByteLine> makeLine() override { return std::make_unique<TcpLine>(address()); }
    std::unique_ptr<CommControl> makeControl() override { return controlFor(1, address().text()); }
    bool awaitPeer() override
    {
        if (!QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, 10000))
            return false;
        m_peer = m_server.nextPendingConnection();
        return m_peer;
    }
    bool write(const QByteArray &bytes) override
    {
        return m_peer && m_peer->write(bytes) == bytes.size() && m_peer->flush();
    }
    QByteArray read(int n, int timeoutMs) override
    {
        (void)QTest::qWaitFor([&] { return !m_peer || m_peer->bytesAvailable() >= n; }, timeoutMs);
        return m_peer ? m_peer->read(n) : QByteArray();
    }
    QByteArray readAvailable() override { return m_peer ? m_peer->readAll() : QByteArray(); }
    // Over the loopback interface a segment is in the receiver's queue once its send returned.
    QString holdAtLine(int) override
    {
        return m_peer && m_peer->bytesToWrite() == 0 ? QString() : QStringLiteral("the bytes did not leave the peer");
    }
    void goAway() override
    {
        m_server.close();
        if (m_peer)
            m_peer->abort();
    }
    bool comeBack() override { return m_server.listen(QHostAddress::LocalHost, m_port); }
    bool comesBackByItself() const override { return true; }

    QList<FailingOpen> failingOpens() override
    {
        const QString hangs = m_hanging.port() ? loopback(m_hanging.port(), m_kind).text() : QString();
        return {
            {QStringLiteral("refused"), loopback(closedLoopbackPort(), m_kind).text(), OpenFailure::Cause::Refused, {}},
            {QStringLiteral("no such host"), NetworkAddress{m_kind, QStringLiteral("no-such-gateway.invalid"), 502}.text(),
             OpenFailure::Cause::HostNotFound, {}},
            {QStringLiteral("connect hangs"), hangs, OpenFailure::Cause::TimedOut,
             hangs.isEmpty() ? QStringLiteral("no listening socket for a hanging connect") : QString()},
            {QStringLiteral("unreachable"), {}, OpenFailure::Cause::Unreachable,
             QStringLiteral("nothing is unreachable on the loopback interface: failureCauses maps the system's text")},
        };
    }
    std::unique_ptr<CommControl> makeFailingControl(const QString &device) override { return controlFor(2, device); }
    QString noReceiveErrors() const override { return QStringLiteral("TCP carries no receive errors"); }

private:
    NetworkAddress::Kind m_kind;
    QTcpServer m_server;
    quint16 m_port = 0;
    QPointer<QTcpSocket> m_peer;
    FullBacklogListener m_hanging;
};

// The events a control raised, in order.
struct EventLog : QObject
{
    explicit EventLog(CommControl &comm)
    {
        connect(&comm, &CommControl::OnComm, this, [this, &comm] { codes << comm.commEvent().value_or(0); });
    }
    QList<int> codes;
};

// A control opened on a server of the test's, and the server's side of the connection.
struct Connected
{
    explicit Connected(NetworkAddress::Kind kind = NetworkAddress::Kind::RtuOverTcp)
        : comm(controlFor(1, loopback((server.listen(QHostAddress::LocalHost, 0), server.serverPort()), kind).text()))
    {
        comm->setInputMode(1);
        ok = comm->setPortOpen(true) && QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000)
            && QTest::qWaitFor([&] { return comm->lineState() == State::Open; }, 10000);
        peer = server.nextPendingConnection();
    }
    QTcpServer server;
    std::unique_ptr<CommControl> comm;
    QPointer<QTcpSocket> peer;
    bool ok = false;
};

} // namespace

class TstTcpLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The port is open at once; the connection comes in the background, and nothing can be
    // written until it has.
    void opensInTheBackground()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const auto comm = controlFor(3, loopback(server.serverPort()).text());
        QVERIFY(comm->setCommPort(3));
        SignalCount changes(comm.get(), &CommControl::openStateChanged);
        QVERIFY(comm->setPortOpen(true));
        QCOMPARE(comm->portOpen(), true);
        QVERIFY(comm->opening());
        QVERIFY(comm->connectionLost());
        QVERIFY(!comm->output("x"));
        QVERIFY(QTest::qWaitFor([&] { return comm->lineState() == State::Open; }, 10000));
        QVERIFY(!comm->opening());
        QVERIFY(!comm->connectionLost());
        QVERIFY(!comm->openFailure());
        QVERIFY(changes.count() >= 2);
        // Open already, and no other number while it is.
        QVERIFY(!comm->setPortOpen(true));
        QVERIFY(!comm->setCommPort(4));
        QVERIFY(comm->setPortOpen(false));
        QCOMPARE(comm->portOpen(), false);
        QVERIFY(comm->setCommPort(4));
    }

    // What each socket error tells the user; Qt gives an unreachable host or network as a
    // NetworkError with the system's text.
    void failureCauses_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cause");
        QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << "Connection refused" << int(OpenFailure::Cause::Refused);
        QTest::newRow("no host") << int(QAbstractSocket::HostNotFoundError) << "Host not found" << int(OpenFailure::Cause::HostNotFound);
        QTest::newRow("host unreachable") << int(QAbstractSocket::NetworkError) << "Host unreachable" << int(OpenFailure::Cause::Unreachable);
        QTest::newRow("network unreachable") << int(QAbstractSocket::NetworkError) << "Network unreachable" << int(OpenFailure::Cause::Unreachable);
        QTest::newRow("timeout") << int(QAbstractSocket::SocketTimeoutError) << "Socket operation timed out" << int(OpenFailure::Cause::TimedOut);
        QTest::newRow("other network error") << int(QAbstractSocket::NetworkError) << "Broken pipe" << int(OpenFailure::Cause::Other);
        QTest::newRow("access") << int(QAbstractSocket::SocketAccessError) << "Permission denied" << int(OpenFailure::Cause::Other);
    }
    void failureCauses()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(int, cause);
        QCOMPARE(int(connectFailureCause(QAbstractSocket::SocketError(error), text)), cause);
        const OpenFailure failure{OpenFailure::Cause(cause), "Modbus TCP 10.0.0.5:502", {}, 0, text};
        const QString shown = openFailureText(failure);
        QVERIFY2(shown.contains("10.0.0.5:502"), qPrintable(shown));
    }

    void invalidNamesAreNotLookedUp()
    {
        for (const char *name : {"no-such-gateway.invalid", "X.INVALID.", "invalid"})
            QVERIFY2(isReservedInvalidName(QString::fromLatin1(name)), name);
        for (const char *name : {"invalid.example", "localhost", "myinvalid"})
            QVERIFY2(!isReservedInvalidName(QString::fromLatin1(name)), name);
    }

    // Closing while the connection hangs ends it at once; nothing of it comes later.
    void closingDuringAConnectEndsIt()
    {
        FullBacklogListener hanging;
        if (hanging.port() == 0)
            QSKIP("no listening socket for a hanging connect");
        TcpLine line(loopback(hanging.port()));
        SignalCount changes(&line, &ByteLine::stateChanged);
        QVERIFY(line.open(LineSettings{}));
        QTest::qWait(100);
        QCOMPARE(line.state(), State::Opening);
        line.close();
        const int told = changes.count();
        QTest::qWait(3500);
        QCOMPARE(changes.count(), told);
        QCOMPARE(line.state(), State::Closed);
        QVERIFY(!line.openFailure());
    }

    // A first connection that cannot be made is tried again with the waits of a broken one,
    // 1, 2, 4 ... s, and the line opens by itself once the server is there.
    void firstConnectionIsTriedAgain()
    {
        const quint16 port = closedLoopbackPort();
        TcpLine line(loopback(port));
        QVERIFY(line.open(LineSettings{}));
        QVERIFY(QTest::qWaitFor([&] { return line.state() == State::Lost; }, 10000));
        QCOMPARE(line.openFailure()->cause, OpenFailure::Cause::Refused);
        QVERIFY(!line.loss());
        QCOMPARE(line.retryWait(), std::chrono::seconds(1));
        QVERIFY(QTest::qWaitFor([&] { return line.retryWait() == std::chrono::seconds(4); }, 15000));
        QCOMPARE(line.reconnectAttempts(), 2);
        QCOMPARE(line.state(), State::Lost);

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QVERIFY(QTest::qWaitFor([&] { return line.state() == State::Open; }, 20000));
        QVERIFY(!line.openFailure());
        QVERIFY(line.write("up"));
    }

    // A connection that broke: made again after 1, 2, 4 ... s; the loss is told once.
    void brokenConnectionIsMadeAgain()
    {
        Connected c;
        QVERIFY(c.ok);
        const quint16 port = c.server.serverPort();
        auto *line = qobject_cast<TcpLine *>(c.comm->line());
        QVERIFY(line);
        EventLog log(*c.comm);
        c.server.close();
        c.peer->abort();
        QVERIFY(QTest::qWaitFor([&] { return !log.codes.isEmpty(); }, 10000));
        QCOMPARE(log.codes, QList<int>{CommEvents::DeviceLost});
        QCOMPARE(c.comm->lineState(), State::Lost);
        QCOMPARE(line->retryWait(), std::chrono::seconds(1));
        QVERIFY(QTest::qWaitFor([&] { return line->retryWait() == std::chrono::seconds(4); }, 15000));
        QCOMPARE(line->reconnectAttempts(), 2);
        QCOMPARE(log.codes, QList<int>{CommEvents::DeviceLost});

        QVERIFY(c.server.listen(QHostAddress::LocalHost, port));
        QVERIFY(QTest::qWaitFor([&] { return c.comm->lineState() == State::Open; }, 20000));
        QVERIFY(c.comm->output("again"));
    }

    // Over Modbus TCP a whole ADU is judged when it has come, even below the threshold: an
    // exception is shorter than the reply awaited.
    void wholeAduShorterThanTheThreshold()
    {
        Connected c(NetworkAddress::Kind::ModbusTcp);
        QVERIFY(c.ok);
        QCOMPARE(c.comm->framing(), LineFraming::ModbusTcp);
        EventLog log(*c.comm);
        c.comm->setRThreshold(25);
        c.peer->write(QByteArray::fromHex("00010000000301"));
        QTest::qWait(200);
        QCOMPARE(log.codes, QList<int>{});
        c.peer->write(QByteArray::fromHex("8302"));
        QVERIFY(QTest::qWaitFor([&] { return !log.codes.isEmpty(); }, 10000));
        QCOMPARE(c.comm->input(), QByteArray::fromHex("000100000003018302"));
    }

    // A header that no ADU has is judged as soon as it has come: there is no length to wait
    // for. Over RTU the same bytes wait for the threshold.
    void brokenHeaderShorterThanTheThreshold_data()
    {
        QTest::addColumn<bool>("mbap");
        QTest::newRow("Modbus TCP") << true;
        QTest::newRow("RTU over TCP") << false;
    }
    void brokenHeaderShorterThanTheThreshold()
    {
        QFETCH(bool, mbap);
        Connected c(mbap ? NetworkAddress::Kind::ModbusTcp : NetworkAddress::Kind::RtuOverTcp);
        QVERIFY(c.ok);
        EventLog log(*c.comm);
        c.comm->setRThreshold(25);
        // Protocol id 7, length 3.
        c.peer->write(QByteArray::fromHex("000100070003018302"));
        if (mbap) {
            QVERIFY(QTest::qWaitFor([&] { return !log.codes.isEmpty(); }, 10000));
            QCOMPARE(log.codes, QList<int>{CommEvents::Receive});
        } else {
            QTRY_COMPARE(c.comm->inBufferCount(), 9);
            QCOMPARE(log.codes, QList<int>{});
        }
    }

    // A peer that floods the connection: the buffer stays bounded, the rest is discarded and
    // told as RxOver.
    void floodKeepsTheBufferBounded()
    {
        Connected c;
        QVERIFY(c.ok);
        EventLog log(*c.comm);
        const QByteArray chunk(64 * 1024, '\x55');
        for (int i = 0; i < 32; ++i)
            c.peer->write(chunk);
        int largest = 0;
        QVERIFY(QTest::qWaitFor([&] {
            largest = std::max(largest, c.comm->inBufferCount().value_or(0));
            return c.peer->bytesToWrite() == 0 && log.codes.contains(CommEvents::RxOver);
        }, 20000));
        QVERIFY(largest <= CommControl::kBufferLimit);
        QCOMPARE(c.comm->inBufferCount(), CommControl::kBufferLimit);
        QVERIFY(!log.codes.contains(CommEvents::Receive));
    }

    // The control opens a serial device or a network address by the entry.
    void controlOpensWhatTheEntryStandsFor()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        PortMap ports;
        ports.map(7, QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
        ports.map(8, QStringLiteral("tcp://[::1"));
        ports.map(9, QStringLiteral("/nonexistent/tty"));
        CommControl comm(ports);
        QVERIFY(comm.setCommPort(7));
        QVERIFY(comm.setSettings("38400,N,8,1"));
        QVERIFY(comm.setPortOpen(true));
        QVERIFY(qobject_cast<TcpLine *>(comm.line()));
        QCOMPARE(comm.framing(), LineFraming::ModbusTcp);
        QCOMPARE(comm.networkAddress(), QStringLiteral("Modbus TCP 127.0.0.1:%1").arg(server.serverPort()));
        QVERIFY(QTest::qWaitFor([&] { return comm.lineState() == State::Open; }, 10000));
        QCOMPARE(comm.settings(), "38400,N,8,1");
        QVERIFY(!comm.setCommPort(8));
        QVERIFY(comm.setPortOpen(false));

        QVERIFY(comm.setCommPort(8));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^orvane-tool: COM8: .*closing bracket"));
        QVERIFY(!comm.setPortOpen(true));
        QVERIFY(comm.openFailure());
        QVERIFY(openFailureText(*comm.openFailure()).contains("closing bracket"));

        QVERIFY(comm.setCommPort(9));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^orvane-tool: COM9: "));
        QVERIFY(!comm.setPortOpen(true));
        QVERIFY(!qobject_cast<TcpLine *>(comm.line()));
        QCOMPARE(comm.framing(), LineFraming::Rtu);
        QCOMPARE(comm.networkAddress(), QString());
        QCOMPARE(comm.openFailure()->cause, OpenFailure::Cause::NoDevice);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    LineConformance rtu([]() -> std::unique_ptr<FarEnd> {
        return std::make_unique<ServerFarEnd>(NetworkAddress::Kind::RtuOverTcp);
    });
    failed += QTest::qExec(&rtu, argc, argv);
    LineConformance mbap([]() -> std::unique_ptr<FarEnd> {
        return std::make_unique<ServerFarEnd>(NetworkAddress::Kind::ModbusTcp);
    });
    failed += QTest::qExec(&mbap, argc, argv);
    TstTcpLine tcp;
    failed += QTest::qExec(&tcp, argc, argv);
    return failed;
}

#include "tst_tcp_line.moc"
