// The port control of a network entry against a peer of the test's own on the loopback
// interface: the connection in the background and why it fails, bytes both ways unchanged,
// receive events, a bounded buffer against a flood, and a broken connection made again.

#include "serial/network_comm.h"
#include "serial/open_failure.h"
#include "serial/port_comm.h"
#include "support/tcp_peers.h"
#include "support/waits.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

NetworkAddress loopback(quint16 port, NetworkAddress::Kind kind = NetworkAddress::Kind::RtuOverTcp)
{
    return {kind, QStringLiteral("127.0.0.1"), port};
}

// The events the control raised, in order.
struct EventLog : QObject
{
    explicit EventLog(CommControl &comm)
    {
        connect(&comm, &CommControl::OnComm, this, [this, &comm] { codes << comm.commEvent().value_or(0); });
    }
    QList<int> codes;
};

// The control opened on a server of the test's, and the server's side of the connection.
struct Connected
{
    explicit Connected(NetworkAddress::Kind kind = NetworkAddress::Kind::RtuOverTcp)
        : comm(loopback((server.listen(QHostAddress::LocalHost, 0), server.serverPort()), kind))
    {
        comm.setInputMode(1);
        ok = comm.setPortOpen(true) && QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000)
            && QTest::qWaitFor([&] { return comm.portOpen() == true; }, 10000);
        peer = server.nextPendingConnection();
    }
    QTcpServer server;
    NetworkCommControl comm;
    QPointer<QTcpSocket> peer;
    bool ok = false;
};

} // namespace

class TstNetworkComm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensInTheBackground()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        NetworkCommControl comm(loopback(server.serverPort()));
        SignalCount changes(&comm, &CommControl::openStateChanged);
        QVERIFY(comm.setPortOpen(true));
        // Not open yet: a request now meets a closed port.
        QCOMPARE(comm.portOpen(), false);
        QVERIFY(comm.opening());
        QVERIFY(!comm.output("x"));
        QVERIFY(changes.waitFor(1));
        QCOMPARE(comm.portOpen(), true);
        QVERIFY(!comm.opening());
        QVERIFY(!comm.openFailure());
        // Open already, and no other number while it is.
        QVERIFY(!comm.setPortOpen(true));
        QVERIFY(!comm.setCommPort(3));
        QVERIFY(comm.setPortOpen(false));
        QCOMPARE(comm.portOpen(), false);
        QVERIFY(comm.setCommPort(3));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << "127.0.0.1" << int(OpenFailure::Cause::Refused) << "连接被拒绝";
        QTest::newRow("no such host") << "no-such-gateway.invalid" << int(OpenFailure::Cause::HostNotFound) << "找不到主机";
        QTest::newRow("connect hangs") << "hang" << int(OpenFailure::Cause::TimedOut) << "连接超时";
    }
    void failures()
    {
        QFETCH(QString, host);
        QFETCH(int, cause);
        QFETCH(QString, text);
        FullBacklogListener hanging;
        const bool hangs = host == u"hang";
        if (hangs && hanging.port() == 0)
            QSKIP("no listening socket for a hanging connect");
        NetworkCommControl comm({NetworkAddress::Kind::ModbusTcp, hangs ? QStringLiteral("127.0.0.1") : host,
                                 hangs ? hanging.port() : closedLoopbackPort()});
        SignalCount changes(&comm, &CommControl::openStateChanged);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(comm.setPortOpen(true));
        QVERIFY(changes.waitFor(1, 20000));
        QCOMPARE(comm.portOpen(), false);
        QVERIFY(!comm.opening());
        QVERIFY(comm.openFailure());
        QCOMPARE(int(comm.openFailure()->cause), cause);
        QVERIFY2(openFailureText(*comm.openFailure()).startsWith(text), qPrintable(openFailureText(*comm.openFailure())));
        if (hangs)
            QVERIFY2(clock.elapsed() >= 2500, "the connection is given its three seconds (a coarse timer)");
        // The next open tries again.
        QVERIFY(comm.setPortOpen(true));
        QVERIFY(comm.opening());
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
        NetworkCommControl comm(loopback(hanging.port()));
        SignalCount changes(&comm, &CommControl::openStateChanged);
        QVERIFY(comm.setPortOpen(true));
        QTest::qWait(100);
        QVERIFY(comm.opening());
        QVERIFY(comm.setPortOpen(false));
        QVERIFY(!comm.opening());
        const int told = changes.count();
        QTest::qWait(3500);
        QCOMPARE(changes.count(), told);
        QVERIFY(!comm.openFailure());
    }

    // Every byte value both ways, unchanged; the receive event once the threshold is reached,
    // however the bytes are cut into segments.
    void bytesBothWays()
    {
        Connected c;
        QVERIFY(c.ok);
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        QVERIFY(c.comm.output(all));
        QVERIFY(QTest::qWaitFor([&] { return c.peer->bytesAvailable() >= 256; }, 10000));
        QCOMPARE(c.peer->readAll(), all);

        EventLog log(c.comm);
        QVERIFY(c.comm.setRThreshold(21));
        c.peer->write(all.first(10));
        c.peer->flush();
        QTest::qWait(200);
        QCOMPARE(log.codes, QList<int>{});
        c.peer->write(all.mid(10, 11));
        QVERIFY(QTest::qWaitFor([&] { return !log.codes.isEmpty(); }, 10000));
        QCOMPARE(log.codes, QList<int>{CommEvents::Receive});
        QCOMPARE(c.comm.input(), all.first(21));
        QCOMPARE(c.comm.inBufferCount(), 0);
    }

    // Over Modbus TCP a whole ADU is judged when it has come, even below the threshold.
    void wholeAduShorterThanTheThreshold()
    {
        Connected c(NetworkAddress::Kind::ModbusTcp);
        QVERIFY(c.ok);
        QCOMPARE(c.comm.framing(), LineFraming::ModbusTcp);
        EventLog log(c.comm);
        c.comm.setRThreshold(25);
        c.peer->write(QByteArray::fromHex("00010000000301"));
        QTest::qWait(200);
        QCOMPARE(log.codes, QList<int>{});
        c.peer->write(QByteArray::fromHex("8302"));
        QVERIFY(QTest::qWaitFor([&] { return !log.codes.isEmpty(); }, 10000));
        QCOMPARE(c.comm.input(), QByteArray::fromHex("000100000003018302"));
    }

    // A peer that floods the connection: the buffer stays bounded, the rest is discarded and
    // told as RxOver.
    void floodKeepsTheBufferBounded()
    {
        Connected c;
        QVERIFY(c.ok);
        EventLog log(c.comm);
        const QByteArray chunk(64 * 1024, '\x55');
        for (int i = 0; i < 32; ++i)
            c.peer->write(chunk);
        int largest = 0;
        QVERIFY(QTest::qWaitFor([&] {
            largest = std::max(largest, c.comm.inBufferCount().value_or(0));
            return c.peer->bytesToWrite() == 0 && log.codes.contains(CommEvents::RxOver);
        }, 20000));
        QVERIFY(largest <= NetworkCommControl::kBufferLimit);
        QCOMPARE(c.comm.inBufferCount(), NetworkCommControl::kBufferLimit);
        QVERIFY(!log.codes.contains(CommEvents::Receive));
    }

    // The server goes away while the port is open: DeviceLost once, the port still open and
    // refusing writes, attempts after 1, 2, 4 ... s; it comes back on the same port and the
    // connection is made again.
    void brokenConnectionIsMadeAgain()
    {
        Connected c;
        QVERIFY(c.ok);
        const quint16 port = c.server.serverPort();
        EventLog log(c.comm);
        SignalCount changes(&c.comm, &CommControl::openStateChanged);
        c.server.close();
        c.peer->abort();
        QVERIFY(QTest::qWaitFor([&] { return c.comm.connectionLost(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !log.codes.isEmpty(); }, 10000));
        QCOMPARE(log.codes, QList<int>{CommEvents::DeviceLost});
        QCOMPARE(c.comm.portOpen(), true);
        QVERIFY(!c.comm.output("x"));
        // Refused twice: the waits grow, and the loss is not told again.
        QCOMPARE(c.comm.retryWait(), std::chrono::seconds(1));
        QVERIFY(QTest::qWaitFor([&] { return c.comm.retryWait() == std::chrono::seconds(4); }, 15000));
        QCOMPARE(c.comm.reconnectAttempts(), 2);
        QCOMPARE(log.codes, QList<int>{CommEvents::DeviceLost});

        QVERIFY(c.server.listen(QHostAddress::LocalHost, port));
        QVERIFY(QTest::qWaitFor([&] { return c.comm.portOpen() == true && !c.comm.connectionLost(); }, 20000));
        QVERIFY(changes.count() >= 2);
        QVERIFY(c.comm.output("again"));
    }

    void waitsGrowToThirtySeconds()
    {
        std::chrono::seconds wait{1};
        QList<int> waits;
        for (int i = 0; i < 7; ++i) {
            waits << int(wait.count());
            wait = std::min(wait * 2, std::chrono::seconds(NetworkCommControl::kLongestRetryWait));
        }
        QCOMPARE(waits, (QList<int>{1, 2, 4, 8, 16, 30, 30}));
    }

    // The port list's control opens a serial device or a network address by the entry.
    void portControlOpensWhatTheEntryStandsFor()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        PortMap ports;
        ports.map(7, QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
        ports.map(8, QStringLiteral("tcp://[::1"));
        ports.map(9, QStringLiteral("/nonexistent/tty"));
        PortCommControl comm(ports);
        QVERIFY(comm.setCommPort(7));
        QVERIFY(comm.setSettings("38400,N,8,1"));
        QVERIFY(comm.setPortOpen(true));
        QVERIFY(comm.network());
        QCOMPARE(comm.framing(), LineFraming::ModbusTcp);
        QCOMPARE(comm.networkAddress(), QStringLiteral("Modbus TCP 127.0.0.1:%1").arg(server.serverPort()));
        QVERIFY(QTest::qWaitFor([&] { return comm.portOpen() == true; }, 10000));
        QCOMPARE(comm.settings(), "38400,N,8,1");
        QVERIFY(!comm.setCommPort(8));
        QVERIFY(comm.setPortOpen(false));

        QVERIFY(comm.setCommPort(8));
        QVERIFY(!comm.setPortOpen(true));
        QVERIFY(comm.openFailure());
        QVERIFY(openFailureText(*comm.openFailure()).contains("closing bracket"));

        QVERIFY(comm.setCommPort(9));
        QVERIFY(!comm.setPortOpen(true));
        QVERIFY(!comm.network());
        QCOMPARE(comm.framing(), LineFraming::Rtu);
        QCOMPARE(comm.openFailure()->cause, OpenFailure::Cause::NoDevice);
    }
};

QTEST_GUILESS_MAIN(TstNetworkComm)
#include "tst_network_comm.moc"
