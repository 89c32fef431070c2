// orvane-sim --listen on the loopback interface: RTU frames over TCP, and with --modbus-tcp
// Modbus TCP checked by a client we did not write (mbpoll -m tcp); its faults over TCP, and
// one client at a time.

#include "support/frames.h"
#include "support/sim_process.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// A client of the simulator's port on 127.0.0.1.
struct Client
{
    explicit Client(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(10000);
    }
    // Sends the bytes, and gathers what comes back until `count` bytes or the deadline.
    QByteArray exchange(const QByteArray &request, qsizetype count, int timeoutMs = 5000)
    {
        socket.write(request);
        QByteArray got;
        QTest::qWaitFor([&] {
            got += socket.readAll();
            return got.size() >= count;
        }, timeoutMs);
        return got;
    }
    QTcpSocket socket;
    bool connected = false;
};

} // namespace

class TstSimTcp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ORVANE_SIM"))
            QSKIP("ORVANE_SIM does not name the simulator; run through CTest");
    }

    void mbpollReadsOverModbusTcp()
    {
        SimProcess sim({"--listen", "127.0.0.1:0", "--modbus-tcp", "--address", "9", "--value", "0=2512",
                        "--value", "1=-100", "--fault", "2"});
        const quint16 port = sim.listeningPort();
        QVERIFY(port != 0);
        QProcess mbpoll;
        mbpoll.start(u"mbpoll"_s, {"-m", "tcp", "-a", "9", "-r", "1", "-c", "4", "-1", "-p", QString::number(port), "127.0.0.1"});
        if (!mbpoll.waitForStarted())
            QSKIP("mbpoll is missing (scripts/test installs it)");
        QVERIFY(mbpoll.waitForFinished(15000));
        QCOMPARE(mbpoll.exitCode(), 0);
        QMap<int, int> values;
        static const QRegularExpression row(uR"(^\[(\d+)\]:\s+(\d+))"_s, QRegularExpression::MultilineOption);
        for (const auto &m : row.globalMatch(QString::fromLocal8Bit(mbpoll.readAllStandardOutput())))
            values.insert(m.captured(1).toInt(), m.captured(2).toInt());
        QCOMPARE(values.value(1), 2512);
        QCOMPARE(values.value(2), 65436);
        QCOMPARE(values.value(3), 65535);
        QCOMPARE(values.value(4), 65535);
    }

    // RTU over TCP: the serial frame with its CRC, byte for byte both ways.
    void rtuFramesOverTcp()
    {
        SimProcess sim({"--listen", "127.0.0.1:0", "--value", "0=2512", "--value", "1=6000"});
        Client c(sim.listeningPort());
        QVERIFY(c.connected);
        const QByteArray reply = c.exchange(withCrc("010300000002"), 9);
        QCOMPARE(reply, withCrc("0103040" "9D01770"));
    }

    // Over Modbus TCP the reply carries the request's transaction id, also when a request
    // comes in pieces and two come in one segment.
    void modbusTcpTransactions()
    {
        SimProcess sim({"--listen", "127.0.0.1:0", "--modbus-tcp", "--value", "0=2512"});
        Client c(sim.listeningPort());
        QVERIFY(c.connected);
        const QByteArray first = QByteArray::fromHex("ABCD00000006010300000001");
        c.socket.write(first.left(5));
        c.socket.flush();
        QTest::qWait(50);
        const QByteArray two = c.exchange(first.mid(5) + QByteArray::fromHex("ABCE00000006010300000001"), 22);
        QCOMPARE(two, QByteArray::fromHex("ABCD000000050103020" "9D0" "ABCE000000050103020" "9D0"));
        // Another unit gets no answer, as the module behind a gateway gives none.
        QCOMPARE(c.exchange(QByteArray::fromHex("000100000006020300000001"), 1, 500), QByteArray());
    }

    // The line's faults hold over TCP: a split reply comes in two segments, a dropped one not at all.
    void faultsOverTcp()
    {
        SimProcess split({"--listen", "127.0.0.1:0", "--modbus-tcp", "--split", "--verbose"});
        Client c(split.listeningPort());
        QVERIFY(c.connected);
        QCOMPARE(c.exchange(QByteArray::fromHex("000700000006010300000008"), 25).size(), 25);
        QVERIFY(split.waitForLog("tx (2/2)"));

        SimProcess dropping({"--listen", "127.0.0.1:0", "--drop", "1"});
        Client d(dropping.listeningPort());
        QVERIFY(d.connected);
        QCOMPARE(d.exchange(withCrc("010300000008"), 1, 500), QByteArray());

        // A gateway that glues: the first reply waits for the second, and both come together.
        SimProcess gluing({"--listen", "127.0.0.1:0", "--glue", "10000", "--value", "0=2512"});
        Client g(gluing.listeningPort());
        QVERIFY(g.connected);
        QCOMPARE(g.exchange(withCrc("010300000001"), 1, 500), QByteArray());
        QCOMPARE(g.exchange(withCrc("010300000001"), 14), withCrc("01030209D0") + withCrc("01030209D0"));
    }

    // One client at a time: a second is closed at once; when the first goes, the next is served.
    void secondClientIsRefused()
    {
        SimProcess sim({"--listen", "127.0.0.1:0", "--verbose"});
        const quint16 port = sim.listeningPort();
        auto first = std::make_unique<Client>(port);
        QVERIFY(first->connected);
        QCOMPARE(first->exchange(withCrc("010300000001"), 7).size(), 7);
        Client second(port);
        QVERIFY(QTest::qWaitFor([&] { return second.socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
        QVERIFY(sim.waitForLog("a second client refused"));
        QCOMPARE(first->exchange(withCrc("010300000001"), 7).size(), 7);
        first.reset();
        QVERIFY(sim.waitForLog("client gone"));
        Client third(port);
        QVERIFY(third.connected);
        QCOMPARE(third.exchange(withCrc("010300000001"), 7).size(), 7);
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--modbus-tcp alone") << QStringList{"--modbus-tcp"};
        QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"};
        QTest::newRow("port too high") << QStringList{"--listen", "127.0.0.1:65536"};
        QTest::newRow("IPv6 without brackets") << QStringList{"--listen", "::1:502"};
        QTest::newRow("with --link") << QStringList{"--listen", "127.0.0.1:0", "--link", "/tmp/x"};
    }
    void badOptions()
    {
        QFETCH(QStringList, args);
        QProcess sim;
        sim.start(qEnvironmentVariable("ORVANE_SIM"), args);
        QVERIFY(sim.waitForFinished(10000));
        QCOMPARE(sim.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TstSimTcp)
#include "tst_sim_tcp.moc"
