// Modules behind a gateway, end to end on the loopback interface: independent MODBUS TCP
// servers (pymodbus with its socket framer and with its RTU framer, libmodbus) read through
// the window and through --read, and the ways a connection fails.

#include "app/window_controller.h"
#include "serial/port_catalog.h"
#include "serial/port_comm.h"
#include "support/csv_reader.h"
#include "support/program_env.h"
#include "support/recording_sink.h"
#include "support/tcp_peers.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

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
    bool waitOpen() { return QTest::qWaitFor([&] { return tool->comm().portOpen() == true; }, 10000); }
    void readOnce(int address)
    {
        ui().txtStationID->setText(QString::number(address));
        ui().txtStartID->setText(QStringLiteral("0"));
        QTest::mouseClick(ui().comDoOnce, Qt::LeftButton);
    }

    QTemporaryDir dir;
    PortMap ports;
    RecordingSink sink;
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
    }

    void connectionFailures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << modbusTcp(closedLoopbackPort()) << "连接被拒绝";
        QTest::newRow("no such host") << "tcp://no-such-gateway.invalid" << "找不到主机";
        QTest::newRow("hangs") << "hang" << "连接超时";
    }
    // The reason on stderr and --read's exit status 1; in the window on the request's box.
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
        w.readOnce(1);
        QCOMPARE(w.sink.texts().size(), 1);
        QVERIFY2(w.sink.texts()[0].startsWith("打开串口出错，请确定串口是否已被占用\n" + reason), qPrintable(w.sink.texts()[0]));
        QCOMPARE(w.ui().frontLamp(), w.ui().imgNotConnected);
    }

    // A request while the connection is still being made meets a port not yet open.
    void requestDuringTheConnect()
    {
        FullBacklogListener hanging;
        if (hanging.port() == 0)
            QSKIP("no listening socket for a hanging connect");
        GatewayWindow w(modbusTcp(hanging.port()));
        QVERIFY(w.tool->comm().opening());
        w.readOnce(1);
        QCOMPARE(w.sink.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
        QCOMPARE(w.tool->state().PortReady, kFalse);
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
        QTest::newRow("stale transaction only") << QByteArray::fromHex("0000000000130103100000000000000000000000000000000000")
                                                << false << "无应答";
    }
    void peersThatAnswerWrongly()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, flood);
        QFETCH(QString, status);
        ScriptedPeer peer(reply, flood);
        QTemporaryDir dir;
        const Run r = readCommand(dir, {"--port", "COM7=" + modbusTcp(peer.port()), "--timeout", "500"});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.csv.rows.size(), 2);
        QCOMPARE(r.csv.rows[1].last(), status);
    }
};

QTEST_MAIN(TstGateways)
#include "tst_gateways.moc"
