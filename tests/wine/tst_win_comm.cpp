// The Windows serial control against an independent MODBUS slave (pymodbus) on a COM port, under
// wine: tests/wine/pymodbus-on-com maps the port to a pseudo-terminal whose far end the slave
// serves, names it in ORVANE_TEST_PORT, and takes the far end away when the file named by
// ORVANE_TEST_PULL appears (an adapter pulled out).

#include "protocol/crc.h"
#include "serial/open_failure.h"
#include "serial/system_comm.h"
#include "serial/win_comm.h"

#include <QFile>
#include <QSignalSpy>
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

// A COM name the system has no device for.
QString absentPort()
{
    for (int n = 200; n < 256; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        wchar_t target[512];
        if (!::QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target, 512)
            && ::GetLastError() == ERROR_FILE_NOT_FOUND)
            return name;
    }
    return {};
}

// The events the control raised, in order.
struct Events
{
    QList<int> codes;
};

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
        const QString absent = absentPort();
        QVERIFY(!absent.isEmpty());
        PortMap ports;
        ports.map(3, absent);
        std::unique_ptr<CommControl> comm = makeSystemCommControl(ports);
        QVERIFY(comm->setCommPort(3));
        QVERIFY(!comm->setPortOpen(true));
        QCOMPARE(comm->portOpen(), false);
        QVERIFY(comm->openFailure());
        QCOMPARE(comm->openFailure()->cause, OpenFailure::Cause::NoDevice);
        QCOMPARE(openFailureText(*comm->openFailure()),
                 QStringLiteral("设备 %1 不存在（适配器未插入或映射有误）").arg(absent));
        // Nothing is sent on a closed port, and nothing comes.
        QVERIFY(!comm->output("x"));
        QCOMPARE(comm->input(), QByteArray());
    }

    void refusals()
    {
        WinCommControl comm{PortMap()};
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
        WinCommControl comm{PortMap()};
        QVERIFY(comm.setCommPort(std::int16_t(m_port.mid(3).toInt())));
        QVERIFY(comm.setSettings(QStringLiteral("19200,N,8,1")));
        QVERIFY2(comm.setPortOpen(true), qPrintable(comm.openFailure() ? openFailureText(*comm.openFailure()) : QString()));
        QCOMPARE(comm.portOpen(), true);
        QCOMPARE(comm.openFailure(), std::nullopt);
        // Open once: a second open is refused, the port stays as it is.
        QVERIFY(!comm.setPortOpen(true));
        QVERIFY(!comm.setCommPort(1));

        const QByteArray expected = expectedReply();
        QVERIFY(comm.setRThreshold(int(expected.size())));
        Events &events = watch(comm);

        // The slave opens its side a moment after it says it is ready: ask until it answers.
        QVERIFY(QTest::qWaitFor(
            [&] {
                comm.setInBufferCount(0);
                events.codes.clear();
                if (!comm.output(request()))
                    return false;
                return QTest::qWaitFor([&] { return events.codes.contains(CommEvents::Receive); }, 500);
            },
            15000));
        QVERIFY(!events.codes.contains(CommEvents::DeviceLost));

        // One clean exchange: one receive event once the whole reply is there.
        QTest::qWait(200);
        QVERIFY(comm.setInBufferCount(0));
        events = {};
        QVERIFY(comm.output(request()));
        QTRY_VERIFY_WITH_TIMEOUT(events.codes.contains(CommEvents::Receive), 5000);
        QTest::qWait(200);
        QCOMPARE(events.codes, QList<int>{CommEvents::Receive});
        QCOMPARE(comm.inBufferCount(), int(expected.size()));
        QCOMPARE(comm.input()->toHex(' '), expected.toHex(' '));
        QCOMPARE(comm.inBufferCount(), 0);

        // InputLen takes the reply in pieces, in order.
        QVERIFY(comm.output(request()));
        QTRY_COMPARE_WITH_TIMEOUT(comm.inBufferCount(), int(expected.size()), 5000);
        QVERIFY(comm.setInputLen(3));
        QCOMPARE(comm.input(), expected.first(3));
        QVERIFY(comm.setInputLen(0));
        QCOMPARE(comm.input(), expected.mid(3));

        // Without a threshold the bytes wait, and no event tells of them.
        QVERIFY(comm.setRThreshold(0));
        events = {};
        QVERIFY(comm.output(request()));
        QTRY_COMPARE_WITH_TIMEOUT(comm.inBufferCount(), int(expected.size()), 5000);
        QVERIFY(events.codes.isEmpty());
        // Discarded input is gone.
        QVERIFY(comm.setInBufferCount(0));
        QCOMPARE(comm.inBufferCount(), 0);
        QCOMPARE(comm.input(), QByteArray());

        QVERIFY(comm.setPortOpen(false));
        QCOMPARE(comm.portOpen(), false);
        QVERIFY(!comm.output(request()));
        // And it opens again.
        QVERIFY(comm.setPortOpen(true));
    }

    // Last: the far side goes away for good, as an adapter pulled out while polling.
    void pulledWhilePolling()
    {
        if (m_pull.isEmpty())
            QSKIP("ORVANE_TEST_PULL names no file: run by tests/wine/pymodbus-on-com");
        WinCommControl comm{PortMap()};
        QVERIFY(comm.setCommPort(std::int16_t(m_port.mid(3).toInt())));
        QVERIFY(comm.setSettings(QStringLiteral("19200,N,8,1")));
        QVERIFY(comm.setPortOpen(true));
        QVERIFY(comm.setRThreshold(int(expectedReply().size())));
        Events &events = watch(comm);
        QVERIFY(comm.output(request()));
        QTRY_VERIFY_WITH_TIMEOUT(events.codes.contains(CommEvents::Receive), 5000);

        QFile pull(m_pull);
        QVERIFY(pull.open(QIODevice::WriteOnly));
        pull.close();
        // Requests go on as a poll sends them until the line is found gone.
        QVERIFY(QTest::qWaitFor(
            [&] {
                comm.output(request());
                return events.codes.contains(CommEvents::DeviceLost);
            },
            20000));
        QCOMPARE(comm.portOpen(), false);
        // One event, and then quiet: nothing spins on the dead line.
        QTest::qWait(1000);
        QCOMPARE(events.codes.count(CommEvents::DeviceLost), 1);
        QCOMPARE(events.codes.last(), CommEvents::DeviceLost);
        QVERIFY(!comm.output(request()));
        QCOMPARE(comm.receiverWakes(), std::uint64_t(0));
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

    // Collects the control's events into the test's own record, as the window's handler would see
    // them.
    Events &watch(WinCommControl &comm)
    {
        m_events = {};
        connect(&comm, &CommControl::OnComm, this, [this, &comm] { m_events.codes << *comm.commEvent(); });
        return m_events;
    }

    QString m_port;
    QString m_pull;
    std::uint8_t m_unit = 0;
    std::vector<std::uint16_t> m_registers;
    Events m_events;
};

QTEST_GUILESS_MAIN(TstWinComm)
#include "tst_win_comm.moc"
