#include "serial/serial_comm.h"
#include "support/pty_pair.h"
#include "support/waits.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using orvane::PortMap;
using orvane::SerialCommControl;
using orvane::test::PtyPair;
using orvane::test::processCpuSeconds;
namespace CommEvents = orvane::CommEvents;

namespace {

QByteArray everyByteValue()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

} // namespace

class TestSerialComm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void everyByteValuePassesBothWays();
    void receiveEventFromThreshold();
    void zeroThresholdGivesNoEvent();
    void inputTakesUpToInputLen();
    void inBufferCountDiscardsWhatTheDeviceHolds();
    void outBufferCountDiscardsUnsentOutput();
    void settingsText_data();
    void settingsText();
    void lineTakesSettings();
    void commPortRange_data();
    void commPortRange();
    void openStateRules();
    void heldPortFailsToOpen();
    void missingDeviceFailsToOpen();
    void vanishedDeviceClosesAndReopens();

private:
    // Opens port 1 of the fixture, the far end of which is m_pty.
    void open();
    int waiting() const { return m_comm->inBufferCount().value_or(-1); }

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SerialCommControl> m_comm;
};

void TestSerialComm::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->isValid());
    PortMap ports;
    ports.map(1, m_pty->device());
    m_comm = std::make_unique<SerialCommControl>(ports);
}

void TestSerialComm::cleanup()
{
    m_comm.reset();
    m_pty.reset();
}

void TestSerialComm::open()
{
    QVERIFY(m_comm->setPortOpen(true));
    QCOMPARE(m_comm->portOpen(), std::optional<bool>(true));
}

void TestSerialComm::everyByteValuePassesBothWays()
{
    open();
    const QByteArray all = everyByteValue();
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    QVERIFY(m_comm->setRThreshold(all.size()));

    QVERIFY(m_pty->write(all));
    QVERIFY(onComm.wait());
    QCOMPARE(m_comm->commEvent(), std::optional<int>(CommEvents::Receive));
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(all));
    QCOMPARE(waiting(), 0);

    QVERIFY(m_comm->output(all));
    QCOMPARE(m_pty->read(all.size()), all);
}

void TestSerialComm::receiveEventFromThreshold()
{
    open();
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    QVERIFY(m_comm->setRThreshold(5));

    QVERIFY(m_pty->write(QByteArray::fromHex("010203")));
    QTRY_COMPARE(waiting(), 3);
    QCOMPARE(onComm.count(), 0);

    QVERIFY(m_pty->write(QByteArray::fromHex("0405")));
    QTRY_COMPARE(onComm.count(), 1);
    QCOMPARE(m_comm->commEvent(), std::optional<int>(CommEvents::Receive));
    QCOMPARE(waiting(), 5);

    // Still at or above the threshold: every further arrival is an event of its own.
    QVERIFY(m_pty->write(QByteArray::fromHex("06")));
    QTRY_COMPARE(onComm.count(), 2);
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("010203040506")));
}

void TestSerialComm::zeroThresholdGivesNoEvent()
{
    open();
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    QVERIFY(!m_comm->setRThreshold(-1));
    QVERIFY(m_comm->setRThreshold(0));
    QVERIFY(m_pty->write(QByteArray(10, 'x')));
    QTRY_COMPARE(waiting(), 10);
    QCOMPARE(onComm.count(), 0);
}

void TestSerialComm::inputTakesUpToInputLen()
{
    open();
    QVERIFY(!m_comm->setInputLen(-1));
    QVERIFY(!m_comm->setInputMode(2));
    QVERIFY(m_comm->setInputMode(1));
    QVERIFY(m_comm->setInputLen(4));
    QVERIFY(m_pty->write(QByteArray::fromHex("a1a2a3a4a5a6")));
    QTRY_COMPARE(waiting(), 6);
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("a1a2a3a4")));
    QCOMPARE(waiting(), 2);
    QVERIFY(m_comm->setInputLen(0));
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("a5a6")));
}

void TestSerialComm::inBufferCountDiscardsWhatTheDeviceHolds()
{
    open();
    QVERIFY(m_pty->write(QByteArray::fromHex("0102")));
    QTRY_COMPARE(waiting(), 2);
    // These wait in the driver, not yet read by the control.
    QVERIFY(m_pty->write(QByteArray::fromHex("030405")));
    QVERIFY(m_pty->waitUnreadAtDevice(3));

    QVERIFY(!m_comm->setInBufferCount(1));
    QVERIFY(m_comm->setInBufferCount(0));
    QCOMPARE(waiting(), 0);

    QVERIFY(m_pty->write(QByteArray::fromHex("aabb")));
    QTRY_COMPARE(waiting(), 2);
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("aabb")));
}

void TestSerialComm::outBufferCountDiscardsUnsentOutput()
{
    open();
    // Far more than a pty takes at once, so most of it is still waiting to go out.
    const QByteArray bulk(1 << 20, '\x55');
    QVERIFY(m_comm->output(bulk));
    QVERIFY(!m_comm->setOutBufferCount(1));
    QVERIFY(m_comm->setOutBufferCount(0));
    QVERIFY(m_pty->read(bulk.size(), 500).size() < bulk.size());

    QVERIFY(m_comm->output(QByteArray::fromHex("c0ffee")));
    QCOMPARE(m_pty->read(3), QByteArray::fromHex("c0ffee"));
}

void TestSerialComm::settingsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("inForce"); // empty: refused

    const QString refused;
    QTest::newRow("9600,N,8,1") << u"9600,N,8,1"_s << u"9600,N,8,1"_s;
    QTest::newRow("19200,e,7,2") << u"19200,e,7,2"_s << u"19200,E,7,2"_s;
    QTest::newRow("blanks around") << u" 38400 , o , 5 , 1.5 "_s << u"38400,O,5,1.5"_s;
    QTest::newRow("mark") << u"1200,M,6,1"_s << u"1200,M,6,1"_s;
    QTest::newRow("space") << u"115200,s,8,2"_s << u"115200,S,8,2"_s;
    QTest::newRow("rate 0") << u"0,N,8,1"_s << refused;
    QTest::newRow("negative rate") << u"-9600,N,8,1"_s << refused;
    QTest::newRow("signed rate") << u"+9600,N,8,1"_s << refused;
    QTest::newRow("fractional rate") << u"9600.5,N,8,1"_s << refused;
    QTest::newRow("rate too large") << u"99999999999,N,8,1"_s << refused;
    QTest::newRow("no rate") << u",N,8,1"_s << refused;
    QTest::newRow("empty") << QString() << refused;
    QTest::newRow("rate only") << u"9600"_s << refused;
    QTest::newRow("three fields") << u"9600,N,8"_s << refused;
    QTest::newRow("five fields") << u"9600,N,8,1,0"_s << refused;
    QTest::newRow("parity X") << u"9600,X,8,1"_s << refused;
    QTest::newRow("parity NN") << u"9600,NN,8,1"_s << refused;
    QTest::newRow("4 data bits") << u"9600,N,4,1"_s << refused;
    QTest::newRow("9 data bits") << u"9600,N,9,1"_s << refused;
    QTest::newRow("3 stop bits") << u"9600,N,8,3"_s << refused;
    QTest::newRow("stop bits 0") << u"9600,N,8,0"_s << refused;
}

void TestSerialComm::settingsText()
{
    QFETCH(QString, text);
    QFETCH(QString, inForce);
    QCOMPARE(m_comm->settings(), u"9600,N,8,1"_s);
    QCOMPARE(m_comm->setSettings(text), !inForce.isEmpty());
    QCOMPARE(m_comm->settings(), inForce.isEmpty() ? u"9600,N,8,1"_s : inForce);
}

void TestSerialComm::lineTakesSettings()
{
    open();
    QCOMPARE(m_pty->baudRate(), 9600);
    QCOMPARE(m_pty->stopBits(), 1);

    QVERIFY(m_comm->setSettings(u"19200,N,8,2"_s));
    QCOMPARE(m_pty->baudRate(), 19200);
    QCOMPARE(m_pty->stopBits(), 2);

    // A pty carries neither parity nor 7 data bits, so this one cannot be applied: the
    // line and the text in force stay as they were.
    QVERIFY(!m_comm->setSettings(u"9600,E,7,1"_s));
    QCOMPARE(m_comm->settings(), u"19200,N,8,2"_s);
    QCOMPARE(m_pty->baudRate(), 19200);
    QCOMPARE(m_pty->stopBits(), 2);

    QVERIFY(m_comm->setPortOpen(false));
    QVERIFY(m_comm->setSettings(u"38400,n,8,1"_s));
    open();
    QCOMPARE(m_pty->baudRate(), 38400);
    QCOMPARE(m_pty->stopBits(), 1);
}

void TestSerialComm::commPortRange_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("16") << 16 << true;
    QTest::newRow("255") << 255 << true;
    QTest::newRow("256") << 256 << false;
}

void TestSerialComm::commPortRange()
{
    QFETCH(int, port);
    QFETCH(bool, accepted);
    QCOMPARE(m_comm->setCommPort(std::int16_t(port)), accepted);
    QCOMPARE(m_comm->commPort(), std::optional<std::int16_t>(accepted ? port : 1));
}

void TestSerialComm::openStateRules()
{
    // Closing a port that is not open is no error.
    QVERIFY(m_comm->setPortOpen(false));
    QVERIFY(!m_comm->output(QByteArray::fromHex("01")));

    open();
    QVERIFY(!m_comm->setPortOpen(true));
    QVERIFY(!m_comm->setCommPort(2));
    QCOMPARE(m_comm->commPort(), std::optional<std::int16_t>(1));

    QVERIFY(m_comm->setPortOpen(false));
    QCOMPARE(m_comm->portOpen(), std::optional<bool>(false));
    QVERIFY(m_comm->setCommPort(2));
    QCOMPARE(m_comm->commPort(), std::optional<std::int16_t>(2));
}

void TestSerialComm::heldPortFailsToOpen()
{
    // The device's lock file lives in the system's lock folder, which cannot be pointed
    // elsewhere; so the other holder here is a second control in this process.
    PortMap ports;
    ports.map(1, m_pty->device());
    SerialCommControl other(ports);
    open();
    QVERIFY(!other.setPortOpen(true));
    QCOMPARE(other.portOpen(), std::optional<bool>(false));

    // The holder is not disturbed, and the lock goes with its close.
    QVERIFY(m_comm->output(QByteArray::fromHex("0a0b")));
    QCOMPARE(m_pty->read(2), QByteArray::fromHex("0a0b"));
    QVERIFY(m_comm->setPortOpen(false));
    QVERIFY(other.setPortOpen(true));
}

void TestSerialComm::missingDeviceFailsToOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PortMap ports;
    ports.map(4, dir.filePath(u"no-such-device"_s));
    SerialCommControl comm(ports);
    QVERIFY(comm.setCommPort(4));
    QVERIFY(!comm.setPortOpen(true));
    QCOMPARE(comm.portOpen(), std::optional<bool>(false));
}

void TestSerialComm::vanishedDeviceClosesAndReopens()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(u"adapter"_s);
    QVERIFY(QFile::link(m_pty->device(), link));
    PortMap ports;
    ports.map(3, link);
    SerialCommControl comm(ports);
    QVERIFY(comm.setCommPort(3));
    QVERIFY(comm.setRThreshold(1));
    QVERIFY(comm.setPortOpen(true));

    QSignalSpy onComm(&comm, &SerialCommControl::OnComm);
    m_pty->closeMaster();
    QVERIFY(onComm.wait());
    QCOMPARE(comm.portOpen(), std::optional<bool>(false));
    QVERIFY(comm.commEvent() != std::optional<int>(CommEvents::Receive));
    QVERIFY(!comm.output(QByteArray::fromHex("01")));

    // Nothing keeps firing once the device is gone.
    const double cpuBefore = processCpuSeconds();
    QTest::qWait(300);
    QVERIFY2(processCpuSeconds() - cpuBefore < 0.05, "busy after the device went away");
    QCOMPARE(onComm.count(), 1);

    PtyPair replugged;
    QVERIFY(replugged.isValid());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(replugged.device(), link));
    QVERIFY(comm.setPortOpen(true));
    QVERIFY(replugged.write(QByteArray::fromHex("7e")));
    QVERIFY(onComm.wait());
    QCOMPARE(comm.commEvent(), std::optional<int>(CommEvents::Receive));
    QCOMPARE(comm.input(), std::optional<QByteArray>(QByteArray::fromHex("7e")));
    QVERIFY(comm.output(QByteArray::fromHex("e7")));
    QCOMPARE(replugged.read(1), QByteArray::fromHex("e7"));
}

QTEST_GUILESS_MAIN(TestSerialComm)
#include "tst_serial_comm.moc"
