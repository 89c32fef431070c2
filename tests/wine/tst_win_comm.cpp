// The serial port control over the serial line of Windows, against an independent MODBUS slave
// (pymodbus) on a COM port, under wine: tests/wine/pymodbus-on-com maps the port to a
// pseudo-terminal whose far end the slave serves, names it in ORVANE_TEST_PORT, and takes the
// far end away when the file named by ORVANE_TEST_PULL appears (an adapter pulled out). Last, the
// window polls the slave and the adapter is pulled: its box must name why, since a program of
// the Windows subsystem shows its warnings nowhere.

#include "app/window_controller.h"
#include "protocol/crc.h"
#include "serial/comm_control.h"
#include "serial/open_failure.h"
#include "serial/win_port_open.h"
#include "serial/win_serial_line.h"
#include "support/recording_sink.h"
#include "absent_port.h"
#include "ui/frm_main.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace orvane;

namespace {

QByteArray withCrc(std::vector<std::uint8_t> frame)
{
    protocol::appendCrc(frame);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
}

} // namespace

class TstWinComm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_port = qEnvironmentVariable("ORVANE_TEST_PORT");
        m_unit = std::uint8_t(qEnvironmentVariableIntValue("ORVANE_TEST_UNIT"));
        for (const QString &v : qEnvironmentVariable("ORVANE_TEST_REGISTERS").split(u' ', Qt::SkipEmptyParts))
            m_registers.push_back(std::uint16_t(v.toUInt()));
        m_pull = qEnvironmentVariable("ORVANE_TEST_PULL");
    }

    void init()
    {
        const QByteArray test = QTest::currentTestFunction();
        if (test.startsWith("devicePath") || test == "portWithoutDevice" || test == "refusals")
            return;
        if (m_port.isEmpty())
            QSKIP("ORVANE_TEST_PORT names no port: run by tests/wine/pymodbus-on-com");
        QVERIFY(m_unit > 0 && !m_registers.empty());
    }

    void devicePath_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("path");
        QTest::newRow("a low number") << "COM5" << "\\\\.\\COM5";
        QTest::newRow("above nine") << "COM12" << "\\\\.\\COM12";
        QTest::newRow("given in full") << "\\\\.\\COM20" << "\\\\.\\COM20";
    }

    void devicePath()
    {
        QFETCH(QString, device);
        QFETCH(QString, path);
        QCOMPARE(windowsDevicePath(device), path);
    }

    void portWithoutDevice()
    {
        const QString absent = test::absentPort();
        QVERIFY(!absent.isEmpty());
        PortMap ports;
        ports.map(3, absent);
        CommControl comm(ports);
        QVERIFY(comm.setCommPort(3));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^orvane-tool: COM3: ")));
        QVERIFY(!comm.setPortOpen(true));
        QCOMPARE(comm.portOpen(), false);
        QVERIFY(comm.openFailure());
        QCOMPARE(comm.openFailure()->cause, OpenFailure::Cause::NoDevice);
        QCOMPARE(openFailureText(*comm.openFailure()), QStringLiteral("设备 %1 不存在（适配器未插入或映射有误）").arg(absent));
        // Nothing is sent on a closed port, and nothing comes.
        QVERIFY(!comm.output("x"));
        QCOMPARE(comm.input(), QByteArray());
    }

    void refusals()
    {
        CommControl comm{PortMap()};
        QVERIFY(!comm.setCommPort(0));
        QVERIFY(!comm.setSettings(QStringLiteral("9600,X,8,1")));
        QCOMPARE(comm.settings(), QStringLiteral("9600,N,8,1"));
        QVERIFY(comm.setSettings(QStringLiteral("19200,e,7,2")));
        QCOMPARE(comm.settings(), QStringLiteral("19200,E,7,2"));
        QVERIFY(!comm.setInBufferCount(3));
        QVERIFY(!comm.setRThreshold(-1));
        QVERIFY(!comm.setInputMode(2));
        QCOMPARE(comm.openFailure(), std::nullopt);
    }

    void exchangeWithPymodbus()
    {
        CommControl comm{PortMap()};
        QVERIFY(comm.setCommPort(std::int16_t(m_port.mid(3).toInt())));
        QVERIFY(comm.setSettings(QStringLiteral("19200,N,8,1")));
        QVERIFY2(comm.setPortOpen(true), qPrintable(comm.openFailure() ? openFailureText(*comm.openFailure()) : QString()));
        // A port that answers at once is open when the open returns.
        QCOMPARE(comm.lineState(), ByteLine::State::Open);
        QCOMPARE(comm.openFailure(), std::nullopt);
        QVERIFY(qobject_cast<WinSerialLine *>(comm.line()));
        // Open once: a second open is refused, the port stays as it is.
        QVERIFY(!comm.setPortOpen(true));
        QVERIFY(!comm.setCommPort(1));

        const QByteArray expected = expectedReply();
        QVERIFY(comm.setRThreshold(int(expected.size())));
        QList<int> events;
        connect(&comm, &CommControl::OnComm, this, [&] { events << *comm.commEvent(); });

        // The slave opens its side a moment after it says it is ready: ask until it answers.
        QVERIFY(QTest::qWaitFor(
            [&] {
                comm.setInBufferCount(0);
                events.clear();
                if (!comm.output(request()))
                    return false;
                return QTest::qWaitFor([&] { return events.contains(CommEvents::Receive); }, 500);
            },
            15000));
        QVERIFY(!events.contains(CommEvents::DeviceLost));

        // One clean exchange: one receive event once the whole reply is there.
        QTest::qWait(200);
        QVERIFY(comm.setInBufferCount(0));
        events.clear();
        QVERIFY(comm.output(request()));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(CommEvents::Receive), 5000);
        QTest::qWait(200);
        QCOMPARE(events, QList<int>{CommEvents::Receive});
        QCOMPARE(comm.inBufferCount(), int(expected.size()));
        QCOMPARE(comm.input()->toHex(' '), expected.toHex(' '));
        QCOMPARE(comm.inBufferCount(), 0);

        QVERIFY(comm.setPortOpen(false));
        QCOMPARE(comm.portOpen(), false);
        QVERIFY(!comm.output(request()));
        // And it opens again.
        QVERIFY(comm.setPortOpen(true));
    }

    // Last: the window polls, and the far side goes away for good, as an adapter pulled out.
    void pulledWhileTheWindowPolls()
    {
        if (m_pull.isEmpty())
            QSKIP("ORVANE_TEST_PULL names no file: run by tests/wine/pymodbus-on-com");
        QTemporaryDir dir;
        QFile settings(dir.filePath(QStringLiteral("comm.set")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QByteArray::number(m_port.mid(3).toInt()) + ",19200\r\n");
        settings.close();
        test::RecordingSink sink;
        WindowController window(std::make_unique<CommControl>(PortMap()), settings.fileName(), &sink);
        window.load();
        FrmMain &ui = window.ui();
        ui.txtStationID->setText(QString::number(m_unit));
        ui.txtDataLength->setText(QString::number(m_registers.size()));
        // The slave opens its side a moment after it says it is ready.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QTest::mouseClick(ui.comDoOnce, Qt::LeftButton);
                return QTest::qWaitFor([&] { return ui.frontLamp() == ui.imgConnected; }, 500);
            },
            15000));
        ui.txtTimerSet->setText(QStringLiteral("100"));
        QTest::mouseClick(ui.cmdOneM, Qt::LeftButton);

        QFile pull(m_pull);
        QVERIFY(pull.open(QIODevice::WriteOnly));
        pull.close();
        QTRY_COMPARE_WITH_TIMEOUT(sink.boxes.size(), 1, 20000);
        QTest::mouseClick(ui.cmdStopOnce, Qt::LeftButton);
        const QString prefix = QStringLiteral("打开串口出错，请确定串口是否已被占用\n%1 已断开：").arg(m_port);
        QVERIFY2(sink.texts()[0].startsWith(prefix), qPrintable(sink.texts()[0]));
        QVERIFY2(sink.texts()[0].size() > prefix.size(), "the cause is missing");
        QCOMPARE(window.comm().portOpen(), false);
        // Nothing goes on running on the dead line.
        QCOMPARE(window.comm().lineState(), ByteLine::State::Closed);
        auto *line = qobject_cast<WinSerialLine *>(window.comm().line());
        QVERIFY(line);
        QCOMPARE(line->receiverWakes(), std::uint64_t(0));
    }

private:
    QByteArray request() const
    {
        return withCrc({m_unit, 0x03, 0, 0, 0, std::uint8_t(m_registers.size())});
    }

    QByteArray expectedReply() const
    {
        std::vector<std::uint8_t> reply{m_unit, 0x03, std::uint8_t(2 * m_registers.size())};
        for (std::uint16_t r : m_registers) {
            reply.push_back(std::uint8_t(r >> 8));
            reply.push_back(std::uint8_t(r & 0xff));
        }
        return withCrc(reply);
    }

    QString m_port;
    QString m_pull;
    std::uint8_t m_unit = 0;
    std::vector<std::uint16_t> m_registers;
};

QTEST_MAIN(TstWinComm)
#include "tst_win_comm.moc"
