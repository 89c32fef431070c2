// Modules behind a gateway, end to end on the loopback interface: independent MODBUS TCP
// servers (pymodbus with its socket framer and with its RTU framer, libmodbus) read through
// the window and through --read, and the ways a connection fails.

#include "app/bus_windows.h"
#include "app/window_controller.h"
#include "recording/recorder.h"
#include "serial/port_catalog.h"
#include "serial/comm_control.h"
#include "serial/port_comm.h"
#include "support/csv_reader.h"
#include "support/program_env.h"
#include "support/recording_sink.h"
#include "support/sim_process.h"
#include "support/tcp_peers.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"
#include "ui/overview_window.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace orvane;
using namespace orvane::test;

namespace {

const QList<int> kRegisters{2512, 65436, 4875, 1, 0, 20000, 65535, 30000};
const QStringList kBoxes{"25.12", "-1.00", "48.75", "0.01", "0.00", "200.00", "0", "-355.36"};
// The same as the record writes them: a fault mark leaves its field empty.
const QStringList kFields{"25.12", "-1.00", "48.75", "0.01", "0.00", "200.00", "", "-355.36"};

QString modbusTcp(quint16 port) { return QStringLiteral("tcp://127.0.0.1:%1").arg(port); }
QString rtuOverTcp(quint16 port) { return QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(port); }

struct Run
{
    int exitCode = -1;
    QByteArray err;
    ParsedCsv csv;
};

// orvane-tool --read as a user runs it from a terminal, its settings in `dir`; the test's
// event loop runs meanwhile, for peers of its own.
Run readCommand(const QTemporaryDir &dir, const QStringList &args)
{
    QProcess tool;
    tool.setProcessEnvironment(withoutDisplay(dir));
    tool.start(qEnvironmentVariable("ORVANE_TOOL"), QStringList{"--read", "--settings", dir.filePath("comm.set")} + args);
    Run r;
    if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 30000) || tool.exitStatus() != QProcess::NormalExit) {
        tool.kill();
        tool.waitForFinished();
        return r;
    }
    r.exitCode = tool.exitCode();
    r.err = tool.readAllStandardError();
    r.csv = readCsvBytes(tool.readAllStandardOutput());
    return r;
}

// The window over the port list's real control, COM7 standing for `address`, comm.set naming
// COM7 at 19200.
struct GatewayWindow
{
    explicit GatewayWindow(const QString &address)
    {
        ports.map(7, address);
        QFile settings(dir.filePath("comm.set"));
        settings.open(QIODevice::WriteOnly);
        settings.write("7,19200\r\n");
        settings.close();
        catalog = std::make_unique<PortCatalog>(ports, dir.filePath("ports.map"), PortSource::none());
        tool = std::make_unique<WindowController>(std::make_unique<PortCommControl>(ports), dir.filePath("comm.set"), &sink);
        tool->usePortCatalog(*catalog);
        tool->load();
    }
    FrmMain &ui() { return tool->ui(); }
    // The connection made: the port reads as open from the moment it is opened.
    bool waitOpen() { return QTest::qWaitFor([&] { return tool->comm().lineState() == ByteLine::State::Open; }, 10000); }
    // Polls unit 1 every 100 ms into a record in the folder, counting the readings that got a
    // good reply and those of a connection that was not there. The record's path; empty when
    // it could not be started.
    QString pollIntoRecord()
    {
        const QString record = dir.filePath("record.csv");
        if (!tool->recorder().start(record))
            return {};
        QObject::connect(&tool->readings(), &ReadingFeed::completed, &tool->readings(), [this](const Reading &r) {
            good += r.answered() ? 1 : 0;
            lost += r.status == kConnectionLost ? 1 : 0;
        });
        ui().txtStationID->setText("1");
        ui().txtTimerSet->setText("100");
        QTest::mouseClick(ui().cmdOneM, Qt::LeftButton);
        return record;
    }
    void readOnce(int address)
    {
        ui().txtStationID->setText(QString::number(address));
        ui().txtStartID->setText(QStringLiteral("0"));
        QTest::mouseClick(ui().comDoOnce, Qt::LeftButton);
    }

    QTemporaryDir dir;
    PortMap ports;
    RecordingSink sink;
    int good = 0;
    int lost = 0;
    std::unique_ptr<PortCatalog> catalog;
    std::unique_ptr<WindowController> tool;
};

// A peer of the test's own that accepts and then answers each request with `reply`
// (nothing when empty), or floods.
class ScriptedPeer : public QObject
{
public:
    explicit ScriptedPeer(QByteArray reply, bool flood = false) : m_reply(std::move(reply)), m_flood(flood)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *peer = m_server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                peer->readAll();
                if (m_flood) {
                    for (int i = 0; i < 64 && peer->bytesToWrite() < 4 * 1024 * 1024; ++i)
                        peer->write(QByteArray(64 * 1024, '\x07'));
                } else if (!m_reply.isEmpty()) {
                    peer->write(m_reply);
                }
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QByteArray m_reply;
    bool m_flood;
};

} // namespace

class TstGateways : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readCommandThroughPymodbus_data()
    {
        QTest::addColumn<int>("framer");
        QTest::newRow("Modbus TCP, socket framer") << int(PymodbusTcpServer::Framer::Socket);
        QTest::newRow("RTU over TCP, RTU framer") << int(PymodbusTcpServer::Framer::Rtu);
    }
    void readCommandThroughPymodbus()
    {
        QFETCH(int, framer);
        const auto kind = PymodbusTcpServer::Framer(framer);
        PymodbusTcpServer server(kind, 7, kRegisters);
        QVERIFY2(server.isReady(), "Debian's pymodbus is missing (scripts/test installs it)");
        QTemporaryDir dir;
        const QString address = kind == PymodbusTcpServer::Framer::Socket ? modbusTcp(server.port()) : rtuOverTcp(server.port());
        const Run r = readCommand(dir, {"--port", "COM7=" + address, "--address", "7", "--polls", "2", "--interval", "100"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.csv.rows.size(), 3);
        for (int row = 1; row <= 2; ++row) {
            QCOMPARE(r.csv.rows[row].mid(1, 9), QStringList{"7"} + kFields);
            QCOMPARE(r.csv.rows[row].mid(10), (QStringList{"1", ""}));
        }
    }

    // libmodbus's server (modbus_tcp_listen, modbus_receive, modbus_reply): the window and --read.
    void throughLibmodbus()
    {
#ifndef ORVANE_LIBMODBUS_SERVER
        QSKIP("built without Debian's libmodbus-dev (scripts/test installs it)");
#else
        QProcess server;
        QStringList args{"7"};
        for (int v : kRegisters)
            args << QString::number(v);
        server.start(ORVANE_LIBMODBUS_SERVER, args);
        QVERIFY(QTest::qWaitFor([&] { return server.canReadLine(); }, 10000));
        const QList<QByteArray> ready = server.readLine().trimmed().split(' ');
        QCOMPARE(ready.value(0), "ready");
        const quint16 port = quint16(ready.value(1).toUInt());
        QTemporaryDir dir;
        const Run r = readCommand(dir, {"--port", "COM7=" + modbusTcp(port), "--address", "7"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.csv.rows.value(1).mid(1, 10), QStringList{"7"} + kFields + QStringList{"1"});
        // Another unit gets no reply.
        const Run other = readCommand(dir, {"--port", "COM7=" + modbusTcp(port), "--address", "8", "--timeout", "300"});
        QCOMPARE(other.exitCode, 3);
        QCOMPARE(other.csv.rows.value(1).last(), "无应答");

        GatewayWindow w(modbusTcp(port));
        QVERIFY(w.waitOpen());
        w.readOnce(7);
        QTRY_COMPARE_WITH_TIMEOUT(w.ui().frontLamp(), w.ui().imgConnected, 10000);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(w.ui().txtValue[i]->text(), kBoxes[i]);
        // An exception reply is judged when it is whole, shorter as it is than the reply awaited.
        w.ui().txtFunID->setText("5");
        w.readOnce(7);
        QTRY_COMPARE_WITH_TIMEOUT(w.ui().txtState->toolTip(), "异常码02", 10000);
        server.kill();
        server.waitForFinished();
#endif
    }

    void windowThroughPymodbus_data() { readCommandThroughPymodbus_data(); }
    void windowThroughPymodbus()
    {
        QFETCH(int, framer);
        const auto kind = PymodbusTcpServer::Framer(framer);
        PymodbusTcpServer server(kind, 7, kRegisters);
        QVERIFY2(server.isReady(), "Debian's pymodbus is missing (scripts/test installs it)");
        const bool mbap = kind == PymodbusTcpServer::Framer::Socket;
        GatewayWindow w(mbap ? modbusTcp(server.port()) : rtuOverTcp(server.port()));
        QVERIFY(w.waitOpen());
        QCOMPARE(w.ui().Combo1->itemData(6, Qt::ToolTipRole).toString(),
                 (mbap ? QStringLiteral("COM7: Modbus TCP 127.0.0.1:%1") : QStringLiteral("COM7: RTU over TCP 127.0.0.1:%1")).arg(server.port()));
        QVERIFY(w.ui().Combo2->toolTip().contains("波特率在网络连接上不起作用"));
        const int events = w.tool->state().EventCount;
        w.readOnce(7);
        QTRY_COMPARE_WITH_TIMEOUT(w.ui().frontLamp(), w.ui().imgConnected, 10000);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(w.ui().txtValue[i]->text(), kBoxes[i]);
        QCOMPARE(w.tool->state().EventCount, events + 2);  // the reply and its faulty channel
        const QString command = w.ui().txtCommand->text();
        const QString reply = w.ui().txtState->toPlainText();
        if (mbap) {
            // The ADU on the wire: header (this transaction, protocol 0, length 6, unit 7) and PDU.
            QVERIFY2(QRegularExpression("^[0-9A-F]{2} [0-9A-F]{2} 00 00 00 06 07 03 00 00 00 08 $").match(command).hasMatch(),
                     qPrintable(command));
            QVERIFY2(reply.startsWith(' ' + command.left(11) + " 00 13 07 03 10 09 D0 FF 9C"), qPrintable(reply));
        } else {
            QCOMPARE(command, "07 03 00 00 00 08 44 6A ");
            QVERIFY2(reply.startsWith(" 07 03 10 09 D0 FF 9C"), qPrintable(reply));
        }
        QVERIFY(w.sink.boxes.isEmpty());
        // A serial entry chosen again: the rate means something again.
        w.ui().Combo1->setListIndex(0);
        Q_EMIT w.ui().Combo1->activated(0);
        QCOMPARE(w.ui().Combo2->toolTip(), QString());
        QCOMPARE(w.tool->comm().networkAddress(), QString());
    }

    void connectionFailures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << modbusTcp(closedLoopbackPort()) << "连接被拒绝";
        QTest::newRow("no such host") << "tcp://no-such-gateway.invalid" << "找不到主机";
        QTest::newRow("hangs") << "hang" << "连接超时";
    }
    // The reason on stderr and --read's exit status 1. The window says it once, in a box that
    // needs no answer, and goes on trying: the port stays open, a request meanwhile goes
    // nowhere (no box of its own, and polling goes on).
    void connectionFailures()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        FullBacklogListener hanging;
        if (address == u"hang") {
            if (hanging.port() == 0)
                QSKIP("no listening socket for a hanging connect");
            address = QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(hanging.port());
        }
        QTemporaryDir dir;
        const Run r = readCommand(dir, {"--port", "COM7=" + address});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains("COM7: " + reason), r.err.constData());

        GatewayWindow w(address);
        QVERIFY(QTest::qWaitFor([&] { return !w.tool->comm().opening(); }, 10000));
        QCOMPARE(w.tool->comm().lineState(), ByteLine::State::Lost);
        QCOMPARE(w.sink.texts().size(), 1);
        QVERIFY2(w.sink.texts()[0].startsWith("无法连接：" + reason), qPrintable(w.sink.texts()[0]));
        QVERIFY(w.sink.texts()[0].endsWith("正在自动重新连接，连接成功后开始通讯"));
        QVERIFY(w.sink.noticeOpen);
        w.readOnce(1);
        QCOMPARE(w.sink.texts().size(), 1);
        QCOMPARE(w.tool->state().PortReady, kTrue);
        QCOMPARE(w.ui().frontLamp(), w.ui().ImgYellow);
    }

    // A request while the connection is still being made goes nowhere, and says nothing yet.
    void requestDuringTheConnect()
    {
        FullBacklogListener hanging;
        if (hanging.port() == 0)
            QSKIP("no listening socket for a hanging connect");
        GatewayWindow w(modbusTcp(hanging.port()));
        QVERIFY(w.tool->comm().opening());
        QCOMPARE(w.tool->comm().portOpen(), true);
        w.readOnce(1);
        QCOMPARE(w.sink.texts(), QStringList{});
        QCOMPARE(w.tool->state().PortReady, kTrue);
    }

    // The gateway comes up seconds after the tool, which polls into a record from its start
    // (--poll --log): the first connection is tried again by itself, told once, and once it is
    // made the record goes on with the module's values; the box goes by itself.
    void gatewayUpAfterTheTool()
    {
        const quint16 port = closedLoopbackPort();
        GatewayWindow w(modbusTcp(port));
        const QString record = w.pollIntoRecord();
        QVERIFY(!record.isEmpty());
        // Refused at first; polled meanwhile into nothing.
        QVERIFY(QTest::qWaitFor([&] { return w.sink.noticeOpen && w.lost >= 3; }, 10000));
        QCOMPARE(w.tool->comm().lineState(), ByteLine::State::Lost);

        SimProcess sim({"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--modbus-tcp", "--value", "0=2512"});
        QCOMPARE(sim.listeningPort(), port);
        QVERIFY(QTest::qWaitFor([&] { return w.good >= 3; }, 30000));
        QVERIFY(!w.sink.noticeOpen);
        QTest::mouseClick(w.ui().cmdStopOnce, Qt::LeftButton);
        w.tool->shutDown();

        QCOMPARE(w.sink.texts().size(), 1);
        QVERIFY2(w.sink.texts()[0].startsWith(QStringLiteral("无法连接：连接被拒绝（Modbus TCP 127.0.0.1:%1）").arg(port)),
                 qPrintable(w.sink.texts()[0]));
        const QList<QStringList> rows = readCsv(record).rows;
        QVERIFY(rows.size() > 3);
        QCOMPARE(rows.last().value(11), QString());
        QCOMPARE(rows.last().value(2), "25.12");
    }

    // The simulated module's wrong replies, through --read over both kinds of connection: the
    // reasons are those of a serial line, and over Modbus TCP the unit id stands for the address.
    void simulatedFaults_data()
    {
        QTest::addColumn<bool>("mbap");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("status");
        QTest::newRow("RTU, another address") << false << QStringList{"--answer-as", "9"} << "地址不符";
        QTest::newRow("RTU, another function") << false << QStringList{"--wrong-function"} << "功能码不符";
        QTest::newRow("RTU, a corrupted byte") << false << QStringList{"--corrupt", "1"} << "CRC错误";
        QTest::newRow("RTU, a reply in two pieces") << false << QStringList{"--split"} << "";
        QTest::newRow("MBAP, another unit") << true << QStringList{"--answer-as", "9"} << "地址不符";
        QTest::newRow("MBAP, another function") << true << QStringList{"--wrong-function"} << "功能码不符";
        QTest::newRow("MBAP, a wrong byte count") << true << QStringList{"--wrong-count"} << "字节数不符";
        QTest::newRow("MBAP, an exception") << true << QStringList{"--exception", "2"} << "异常码02";
        QTest::newRow("MBAP, a reply in two pieces") << true << QStringList{"--split"} << "";
        QTest::newRow("MBAP, late") << true << QStringList{"--delay", "100"} << "";
    }
    void simulatedFaults()
    {
        QFETCH(bool, mbap);
        QFETCH(QStringList, faults);
        QFETCH(QString, status);
        QStringList args{"--listen", "127.0.0.1:0"};
        if (mbap)
            args << "--modbus-tcp";
        SimProcess sim(args + faults);
        const quint16 port = sim.listeningPort();
        QVERIFY(port != 0);
        QTemporaryDir dir;
        const Run r = readCommand(dir, {"--port", "COM7=" + (mbap ? modbusTcp(port) : rtuOverTcp(port)), "--timeout", "1000"});
        QCOMPARE(r.exitCode, status.isEmpty() ? 0 : 3);
        QCOMPARE(r.csv.rows.value(1).value(11), status);
    }

    // The address query over Modbus TCP: its ADU in the trace, and the unit id of the reply as
    // the device address.
    void addressQueryOverModbusTcp()
    {
        SimProcess sim({"--listen", "127.0.0.1:0", "--modbus-tcp", "--address", "17"});
        const quint16 port = sim.listeningPort();
        QVERIFY(port != 0);
        GatewayWindow w(modbusTcp(port));
        QVERIFY(w.waitOpen());
        w.ui().txtStationID->setText("1");
        QTest::mouseClick(w.ui().cmdReadAdd, Qt::LeftButton);
        QVERIFY2(w.ui().txtCommand->text().endsWith(" 00 00 00 06 FA 25 02 00 00 01 "), qPrintable(w.ui().txtCommand->text()));
        QTRY_COMPARE_WITH_TIMEOUT(w.ui().txtStationID->text(), "17", 10000);
        QVERIFY(w.ui().txtState->toPlainText().contains(" 00 00 00 04 11 25 "));
    }

    // An IPv6 address in brackets, on ::1.
    void overIpv6Loopback()
    {
        SimProcess sim({"--listen", "[::1]:0", "--modbus-tcp"});
        const quint16 port = sim.listeningPort();
        if (port == 0)
            QSKIP("no IPv6 loopback here");
        QTemporaryDir dir;
        const Run r = readCommand(dir, {"--port", QStringLiteral("COM7=tcp://[::1]:%1").arg(port)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.csv.rows.value(1).value(11), "");
    }

    // Peers that answer wrongly: never, half a reply, or a flood. --read tells each as a
    // reading that got no good reply, and the flood stays within the buffer.
    void peersThatAnswerWrongly_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("flood");
        QTest::addColumn<QString>("status");
        QTest::newRow("accepts and never answers") << QByteArray() << false << "无应答";
        // Transaction 1, unit 1, eight registers: the header and three of the 19 bytes after it.
        QTest::newRow("half a reply") << QByteArray::fromHex("0001000000130103100102") << false << "无应答";
        QTest::newRow("floods") << QByteArray() << true << "报文头错误";
        // Each of these: a header of length 19, then unit, function 3, 16 bytes of eight registers.
        // Transaction 0 is no request's of this run: the gateway answered with a wrong id.
        const QByteArray stale = QByteArray::fromHex("000000000013010310" + QByteArray(32, '0'));
        QTest::newRow("stale transaction only") << stale << false << "事务号不符";
        // The reply with the wrong id gives way to the one of this transaction behind it in the
        // same segment.
        QTest::newRow("stale, then the reply") << stale + QByteArray::fromHex("00010000001301031009C4FF9C000000000000000000000000")
                                               << false << "";
        QTest::newRow("protocol id 1") << QByteArray::fromHex("00010001001301031009C4FF9C000000000000000000000000")
                                       << false << "报文头错误";
        // Shorter than the reply awaited, and no length can be waited for: judged as it is.
        QTest::newRow("short, protocol id 7, length 3") << QByteArray::fromHex("000100070003018302") << false << "报文头错误";
        QTest::newRow("another unit") << QByteArray::fromHex("00010000001302031009C4FF9C000000000000000000000000")
                                      << false << "地址不符";
    }
    void peersThatAnswerWrongly()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, flood);
        QFETCH(QString, status);
        ScriptedPeer peer(reply, flood);
        QTemporaryDir dir;
        const Run r = readCommand(dir, {"--port", "COM7=" + modbusTcp(peer.port()), "--timeout", "500"});
        QCOMPARE(r.exitCode, status.isEmpty() ? 0 : 3);
        QCOMPARE(r.csv.rows.size(), 2);
        QCOMPARE(r.csv.rows[1].last(), status);
        if (status.isEmpty())
            QCOMPARE(r.csv.rows[1].value(2), "25.00");
    }

    // A gateway that answers with another transaction id: the window traces its reply and says
    // why it was not taken, and the record has the reason too.
    void wrongTransactionInTheWindow()
    {
        const QByteArray reply = QByteArray::fromHex("00000000001301031009C4FF9C000000000000000000000000");
        ScriptedPeer peer(reply);
        GatewayWindow w(modbusTcp(peer.port()));
        QVERIFY(w.waitOpen());
        QList<Reading> readings;
        connect(&w.tool->readings(), &ReadingFeed::completed, this, [&](const Reading &r) { readings << r; });
        w.readOnce(1);
        QTRY_COMPARE_WITH_TIMEOUT(w.ui().txtState->toolTip(), "事务号不符", 10000);
        QCOMPARE(w.ui().txtState->toPlainText(), " 00 00 00 00 00 13 01 03 10 09 C4 FF 9C" + QString(" 00").repeated(12));
        QCOMPARE(w.ui().frontLamp(), w.ui().ImgYellow);
        QCOMPARE(FrmMain::textColor(w.ui().txtValue[0]), QColor(255, 0, 0));
        QCOMPARE(readings.size(), 1);
        QCOMPARE(recordedStatusText(readings[0].status), "事务号不符");
    }

    // In the window a flood is discarded beyond the buffer and counted in "误码率"; the
    // window goes on answering.
    void floodInTheWindow()
    {
        ScriptedPeer peer({}, true);
        GatewayWindow w(modbusTcp(peer.port()));
        QVERIFY(w.waitOpen());
        const int events = w.tool->state().EventCount;
        w.readOnce(1);
        QVERIFY(QTest::qWaitFor([&] { return w.tool->state().EventCount > events + 2; }, 10000));
        QVERIFY(w.tool->comm().inBufferCount().value_or(0) <= CommControl::kBufferLimit);
        QCOMPARE(w.ui().lblErrCounter->text(), QString::number(w.tool->state().EventCount));
        QVERIFY(w.sink.boxes.isEmpty());
    }

    void listPortsNamesNetworkEntries()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("orvane"));
        QFile map(dir.filePath("orvane/ports.map"));
        QVERIFY(map.open(QIODevice::WriteOnly));
        map.write("COM7 tcp://192.168.1.60\nCOM9 tcp://[::1\n");
        map.close();
        QProcess tool;
        tool.setProcessEnvironment(withoutDisplay(dir));
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), {"--list-ports", "--port", "COM8=rtu+tcp://10.0.0.5:4001"});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 0);
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        QVERIFY2(out.contains("COM7: Modbus TCP 192.168.1.60:502\n"), qPrintable(out));
        QVERIFY2(out.contains("COM8: RTU over TCP 10.0.0.5:4001\n"), qPrintable(out));
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(err.contains("line 2 skipped (COM9: a malformed network address"), qPrintable(err));
        // A malformed --port is refused, naming the option.
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), {"--list-ports", "--port", "COM8=rtu+tcp://10.0.0.5"});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().startsWith("orvane-tool: --port COM8=rtu+tcp://10.0.0.5: a malformed network address"));
    }

    // The gateway goes away while the window polls into a record, and comes back on the same
    // port: one box, rows "连接断开" meanwhile, and the record goes on by itself.
    void serverKilledAndRestartedWhilePolling()
    {
        auto sim = std::make_unique<SimProcess>(QStringList{"--listen", "127.0.0.1:0", "--modbus-tcp", "--value", "0=2512"});
        const quint16 port = sim->listeningPort();
        QVERIFY(port != 0);
        GatewayWindow w(modbusTcp(port));
        QVERIFY(w.waitOpen());
        const QString record = w.pollIntoRecord();
        QVERIFY(!record.isEmpty());
        int &good = w.good;
        int &lost = w.lost;
        QVERIFY(QTest::qWaitFor([&] { return good >= 3; }, 10000));

        sim->process().kill();
        sim->process().waitForFinished();
        sim.reset();
        QVERIFY(QTest::qWaitFor([&] { return lost >= 5; }, 10000));
        QVERIFY(w.tool->comm().connectionLost());
        QVERIFY(w.sink.noticeOpen);
        const int goodBefore = good;
        sim = std::make_unique<SimProcess>(QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--modbus-tcp", "--value", "0=2512"});
        QCOMPARE(sim->listeningPort(), port);
        QVERIFY(QTest::qWaitFor([&] { return good >= goodBefore + 3; }, 20000));
        // The box went by itself once the connection was back.
        QVERIFY(!w.sink.noticeOpen);
        QTest::mouseClick(w.ui().cmdStopOnce, Qt::LeftButton);
        w.tool->shutDown();

        QCOMPARE(w.sink.boxes.size(), 1);
        QVERIFY2(w.sink.texts()[0].startsWith(QStringLiteral("连接断开：Modbus TCP 127.0.0.1:%1").arg(port)), qPrintable(w.sink.texts()[0]));
        // In the record: good rows, the gap, good rows again.
        QStringList statuses;
        for (const QStringList &row : readCsv(record).rows.mid(1)) {
            const QString status = row.value(11).isEmpty() ? "ok" : row.value(11);
            if (statuses.isEmpty() || statuses.last() != status)
                statuses << status;
        }
        // The request on the line when the connection broke got no reply.
        statuses.removeAll("无应答");
        statuses.removeDuplicates();
        QCOMPARE(statuses, (QStringList{"ok", "连接断开"}));
        const QList<QStringList> rows = readCsv(record).rows;
        QCOMPARE(rows.last().value(11), QString());
        QCOMPARE(rows.last().value(2), "25.12");
    }

    // The overview of two modules behind a gateway that goes away and comes back on the same
    // port: their values stay, in grey, while the connection is down, and are black again
    // with the first good reply.
    void overviewValuesGreyWhileTheConnectionIsDown()
    {
        const QStringList simArgs{"--modbus-tcp", "--address", "3,5", "--value", "0=2512"};
        auto sim = std::make_unique<SimProcess>(QStringList{"--listen", "127.0.0.1:0"} + simArgs);
        const quint16 port = sim->listeningPort();
        QVERIFY(port != 0);
        GatewayWindow w(modbusTcp(port));
        QVERIFY(w.waitOpen());
        w.ui().txtTimerSet->setText("100");
        BusWindows &bus = w.tool->bus();
        bus.showOverview({3, 5});
        OverviewWindow &o = bus.overview();
        auto text = [&](int row, int column) { return o.table->item(row, column)->text(); };
        auto black = [&](int row) { return o.table->item(row, OverviewWindow::FirstValue)->foreground().style() == Qt::NoBrush; };
        auto grey = [&](int row) {
            return o.table->item(row, OverviewWindow::FirstValue)->foreground().color() == OverviewWindow::staleColour();
        };
        QTRY_VERIFY_WITH_TIMEOUT(text(0, OverviewWindow::FirstValue) == "25.12 ℃" && text(1, OverviewWindow::FirstValue) == "25.12 ℃", 10000);
        QVERIFY(black(0) && black(1));

        sim->process().kill();
        sim->process().waitForFinished();
        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(text(0, OverviewWindow::Failure) == "连接断开" && text(1, OverviewWindow::Failure) == "连接断开", 10000);
        QVERIFY(grey(0) && grey(1));
        QCOMPARE(text(0, OverviewWindow::FirstValue), "25.12 ℃");

        sim = std::make_unique<SimProcess>(QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)} + simArgs);
        QCOMPARE(sim->listeningPort(), port);
        QTRY_VERIFY_WITH_TIMEOUT(!o.isStale(0) && !o.isStale(1), 20000);
        QVERIFY(black(0) && black(1));
        QVERIFY(text(0, OverviewWindow::Failure) == "连接断开" || text(0, OverviewWindow::Failure) == "无应答");
        bus.stopAll();
        w.tool->shutDown();
    }

    // --read goes on through a broken connection with rows "连接断开", and SIGTERM while the
    // connection is being made again ends it at once.
    void readCommandThroughALossAndSigterm()
    {
        SimProcess sim({"--listen", "127.0.0.1:0", "--modbus-tcp"});
        const quint16 port = sim.listeningPort();
        QVERIFY(port != 0);
        QTemporaryDir dir;
        QProcess tool;
        tool.setProcessEnvironment(withoutDisplay(dir));
        tool.start(qEnvironmentVariable("ORVANE_TOOL"),
                   {"--read", "--settings", dir.filePath("comm.set"), "--port", "COM7=" + modbusTcp(port), "--polls", "0",
                    "--interval", "100", "--no-header"});
        QByteArray out;
        QVERIFY(QTest::qWaitFor([&] { return (out += tool.readAllStandardOutput()).count('\n') >= 2; }, 10000));
        sim.process().kill();
        QVERIFY(QTest::qWaitFor([&] { return (out += tool.readAllStandardOutput()).contains("连接断开"); }, 10000));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(tool.processId()), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 10000));
        // Well before the next attempt to connect would have ended a wait.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 3);
    }

    // Closing the window (SIGTERM, as a user's session ending would) while its connection hangs.
    void sigtermDuringAConnect()
    {
        FullBacklogListener hanging;
        if (hanging.port() == 0)
            QSKIP("no listening socket for a hanging connect");
        QTemporaryDir dir;
        QFile settings(dir.filePath("comm.set"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("7,9600\r\n");
        settings.close();
        QProcess tool;
        QProcessEnvironment env = withoutDisplay(dir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable("ORVANE_TOOL"),
                   {"--settings", dir.filePath("comm.set"), "--port", "COM7=" + modbusTcp(hanging.port())});
        QVERIFY(tool.waitForStarted());
        // The window is up and its connect on the way: the tool's SYN waits at the full backlog.
        QTRY_VERIFY_WITH_TIMEOUT(hanging.connectPendingFrom(tool.processId()) || tool.state() != QProcess::Running,
                                 30000);
        QCOMPARE(tool.state(), QProcess::Running);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(tool.processId()), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 10000));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY2(!tool.readAllStandardError().contains("连接超时"), "it did not wait for the connect");
    }
};

QTEST_MAIN(TstGateways)
#include "tst_gateways.moc"
