/*
 * Exercises SerialCommControl against pseudo-terminals. init gives every test a fresh PtyPair and
 * a control whose PortMap sends COM1 to the pty's device; the test plays the far end through
 * m_pty's write and read, and waits for OnComm events with QSignalSpy. cleanup destroys the
 * control before the pty. Other tests check free functions (the settings text, lineTime,
 * openFailureText) or build controls of their own whose opens fail: a missing device, a lock file,
 * a port already held, a device without permission. deviceTheUserMayNotOpen, when run as root,
 * runs this executable again as an unprivileged user.
 */
#include "serial/open_failure.h"
#include "serial/serial_comm.h"
#include "support/pty_pair.h"
#include "support/waits.h"

#include <QFile>
#include <QProcess>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using orvane::OpenFailure;
using orvane::PortMap;
using orvane::SerialCommControl;
using orvane::test::PtyPair;
using orvane::test::processCpuSeconds;
namespace CommEvents = orvane::CommEvents;

namespace {

// Each of 0 to 255 appears once, in order, so any control byte or byte above 127 that the line
// altered or dropped would show.
QByteArray everyByteValue()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

// What the control tells on stderr when the open of COM1 fails.
void expectOpenWarning(const OpenFailure &failure)
{
    // The prefix names COM1, the port a control here uses unless set otherwise. ignoreMessage must
    // come before the failing call and fails the test if the message never appears.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"orvane-tool: COM1: "_s + orvane::openFailureText(failure)));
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
    void inputEmptiedBeforeItIsReadKeepsTheLine();
    void outBufferCountDiscardsUnsentOutput();
    void listeningWritesNothing();
    void settingsText_data();
    void settingsText();
    void lineTime_data();
    void lineTime();
    void lineTakesSettings();
    void commPortRange_data();
    void commPortRange();
    void openStateRules();
    void heldPortFailsToOpen();
    void missingDeviceFailsToOpen();
    void openFailureText_data();
    void openFailureText();
    void failedOpenTellsWhy_data();
    void failedOpenTellsWhy();
    void heldByAnotherProgramNamesIt();
    void deviceTheUserMayNotOpen();
    void vanishedDeviceClosesAndReopens();

private:
    // Opens port 1 of the fixture, the far end of which is m_pty.
    void open();
    // -1 stands for inBufferCount giving no value, so it never equals an expected count.
    int waiting() const { return m_comm->inBufferCount().value_or(-1); }

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SerialCommControl> m_comm;
};

void TestSerialComm::init()
{
    // A new pty per test, so bytes or settings left by one test never reach the next.
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->isValid());
    PortMap ports;
    ports.map(1, m_pty->device());
    m_comm = std::make_unique<SerialCommControl>(ports);
}

void TestSerialComm::cleanup()
{
    // The control goes first, so its port is closed while the pty device it holds open still
    // exists.
    m_comm.reset();
    m_pty.reset();
}

void TestSerialComm::open()
{
    // setPortOpen reports whether the call succeeded and portOpen reports the resulting state;
    // both are checked.
    QVERIFY(m_comm->setPortOpen(true));
    QCOMPARE(m_comm->portOpen(), std::optional<bool>(true));
}

void TestSerialComm::everyByteValuePassesBothWays()
{
    open();
    const QByteArray all = everyByteValue();
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    // With the threshold at all 256 bytes, the first event comes only once every byte waits,
    // however the pty splits its delivery, so one wait covers the whole block.
    QVERIFY(m_comm->setRThreshold(all.size()));

    QVERIFY(m_pty->write(all));
    QVERIFY(onComm.wait());
    QCOMPARE(m_comm->commEvent(), std::optional<int>(CommEvents::Receive));
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(all));
    QCOMPARE(waiting(), 0);

    QVERIFY(m_comm->output(all));
    QCOMPARE(m_pty->read(all.size()), all);
}

// A listening control refuses every write, also after the port has been closed and opened
// again, and still receives; the far end sees nothing before the first byte written after it.
void TestSerialComm::listeningWritesNothing()
{
    open();
    m_comm->setListenOnly(true);
    // The refused write is not queued either; the far end would otherwise read those bytes before
    // "after".
    QVERIFY(!m_comm->output(QByteArray::fromHex("010300000008440C")));
    QVERIFY(m_comm->setPortOpen(false));
    open();
    // Listen-only survives the close and the reopen.
    QVERIFY(m_comm->listenOnly());
    QVERIFY(!m_comm->output(everyByteValue()));
    QVERIFY(m_comm->setRThreshold(2));
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    QVERIFY(m_pty->write(QByteArray::fromHex("0103")));
    QVERIFY(onComm.wait());
    // Receiving is unaffected while listening.
    QCOMPARE(m_comm->input(), std::optional(QByteArray::fromHex("0103")));

    m_comm->setListenOnly(false);
    QVERIFY(m_comm->output("after"));
    QCOMPARE(m_pty->read(5), QByteArray("after"));
}

void TestSerialComm::receiveEventFromThreshold()
{
    open();
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    QVERIFY(m_comm->setRThreshold(5));

    // Three of five. QTRY_COMPARE waits until the control has read them, so the zero event count
    // is checked after the bytes arrived.
    QVERIFY(m_pty->write(QByteArray::fromHex("010203")));
    QTRY_COMPARE(waiting(), 3);
    QCOMPARE(onComm.count(), 0);

    QVERIFY(m_pty->write(QByteArray::fromHex("0405")));
    // 3 + 2 = 5 reaches the threshold and gives exactly one event.
    QTRY_COMPARE(onComm.count(), 1);
    QCOMPARE(m_comm->commEvent(), std::optional<int>(CommEvents::Receive));
    QCOMPARE(waiting(), 5);

    // Still at or above the threshold: every further arrival is an event of its own.
    QVERIFY(m_pty->write(QByteArray::fromHex("06")));
    QTRY_COMPARE(onComm.count(), 2);
    // Events leave the bytes in place; input returns all six.
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("010203040506")));
}

void TestSerialComm::zeroThresholdGivesNoEvent()
{
    open();
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    // A negative threshold is refused. 0 is accepted and turns events off, so the 10 bytes are
    // buffered without any event.
    QVERIFY(!m_comm->setRThreshold(-1));
    QVERIFY(m_comm->setRThreshold(0));
    QVERIFY(m_pty->write(QByteArray(10, 'x')));
    QTRY_COMPARE(waiting(), 10);
    QCOMPARE(onComm.count(), 0);
}

void TestSerialComm::inputTakesUpToInputLen()
{
    open();
    // InputLen must not be negative; of the input modes tried, 1 is accepted and 2 refused.
    QVERIFY(!m_comm->setInputLen(-1));
    QVERIFY(!m_comm->setInputMode(2));
    QVERIFY(m_comm->setInputMode(1));
    QVERIFY(m_comm->setInputLen(4));
    QVERIFY(m_pty->write(QByteArray::fromHex("a1a2a3a4a5a6")));
    QTRY_COMPARE(waiting(), 6);
    // With InputLen 4, input takes the first four of six and leaves two.
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("a1a2a3a4")));
    QCOMPARE(waiting(), 2);
    // InputLen 0 takes everything that is waiting.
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
    // Returns once three bytes sit unread in the device, so the discard below has bytes in the
    // driver to remove.
    QVERIFY(m_pty->waitUnreadAtDevice(3));

    // Only 0 is accepted. It empties both the control's buffer and the bytes still in the driver,
    // as the next input, only "aabb", shows.
    QVERIFY(!m_comm->setInBufferCount(1));
    QVERIFY(m_comm->setInBufferCount(0));
    QCOMPARE(waiting(), 0);

    QVERIFY(m_pty->write(QByteArray::fromHex("aabb")));
    QTRY_COMPARE(waiting(), 2);
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("aabb")));
}

void TestSerialComm::inputEmptiedBeforeItIsReadKeepsTheLine()
{
    // A handler that empties the input (every request does) may run after the event loop has
    // found bytes waiting and before QSerialPort reads them: its read then finds nothing, and
    // Qt reports that as an error of whatever errno was left behind; EAGAIN makes it a
    // ResourceError, after which QSerialPort reads no more. The line is fine and must go on
    // being read.
    open();
    QSignalSpy onComm(m_comm.get(), &SerialCommControl::OnComm);
    QVERIFY(m_comm->setRThreshold(1));
    QVERIFY(m_pty->write(QByteArray::fromHex("0102")));
    QVERIFY(m_pty->waitUnreadAtDevice(2));
    // The queued lambda runs inside processEvents, while the two bytes are reported waiting but
    // not yet read. It discards them and leaves errno at EAGAIN.
    QMetaObject::invokeMethod(
        m_comm.get(),
        [this] {
            m_comm->setInBufferCount(0);
            errno = EAGAIN;
        },
        Qt::QueuedConnection);
    QCoreApplication::processEvents();
    // The port is still open, and after older events are dropped a new arrival still produces a
    // Receive event.
    QCOMPARE(m_comm->portOpen(), std::optional<bool>(true));
    onComm.clear();
    QVERIFY(m_pty->write(QByteArray::fromHex("abcd")));
    QVERIFY(onComm.wait(2000));
    QCOMPARE(m_comm->commEvent(), std::optional<int>(CommEvents::Receive));
    QCOMPARE(m_comm->input(), std::optional<QByteArray>(QByteArray::fromHex("abcd")));
}

void TestSerialComm::outBufferCountDiscardsUnsentOutput()
{
    open();
    // Far more than a pty takes at once, so most of it is still waiting to go out.
    const QByteArray bulk(1 << 20, '\x55');
    // output takes the whole block at once. setOutBufferCount refuses 1, and with 0 it discards
    // what is still queued, so the far end, reading for up to 500 ms, gets less than all of it.
    QVERIFY(m_comm->output(bulk));
    QVERIFY(!m_comm->setOutBufferCount(1));
    QVERIFY(m_comm->setOutBufferCount(0));
    QVERIFY(m_pty->read(bulk.size(), 500).size() < bulk.size());

    // The next output arrives with nothing of the bulk ahead of it.
    QVERIFY(m_comm->output(QByteArray::fromHex("c0ffee")));
    QCOMPARE(m_pty->read(3), QByteArray::fromHex("c0ffee"));
}

void TestSerialComm::settingsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("inForce"); // empty: refused

    const QString refused;
    QTest::newRow("9600,N,8,1") << u"9600,N,8,1"_s << u"9600,N,8,1"_s;
    // The parity letter is case-insensitive and shown in upper case; blanks around fields are
    // dropped; M and S parity and 1.5 stop bits are accepted.
    QTest::newRow("19200,e,7,2") << u"19200,e,7,2"_s << u"19200,E,7,2"_s;
    QTest::newRow("blanks around") << u" 38400 , o , 5 , 1.5 "_s << u"38400,O,5,1.5"_s;
    QTest::newRow("mark") << u"1200,M,6,1"_s << u"1200,M,6,1"_s;
    QTest::newRow("space") << u"115200,s,8,2"_s << u"115200,S,8,2"_s;
    // The rate must be a plain positive whole number that fits. The text needs exactly four fields
    // and a single parity letter; of the sizes tried, 5 to 8 data bits and 1, 1.5 or 2 stop bits
    // are accepted.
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
    // The port is never opened here, so the settings are checked and kept while closed, with
    // 9600,N,8,1 in force by default. A refused text leaves the old one in force.
    QCOMPARE(m_comm->settings(), u"9600,N,8,1"_s);
    QCOMPARE(m_comm->setSettings(text), !inForce.isEmpty());
    QCOMPARE(m_comm->settings(), inForce.isEmpty() ? u"9600,N,8,1"_s : inForce);
}

// Ten bits a byte, rounded up: what every time limit of a request is made from.
void TestSerialComm::lineTime_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("ms");
    // 29 bytes × 10 bits = 290 bits; 290 / 19200 s = 15.10 ms, rounded up to 16.
    QTest::newRow("8 + 21 bytes at 19200") << 29 << 19200 << 16;  // 15.10 ms
    QTest::newRow("21 bytes at 9600") << 21 << 9600 << 22;        // 21.88 ms
    // 48 × 10 / 9600 s = 50 ms exactly, so nothing is rounded up.
    QTest::newRow("whole milliseconds stay") << 48 << 9600 << 50;
    // A rate of 0 gives 100000 ms rather than a division by zero.
    QTest::newRow("no rate") << 10 << 0 << 100000;
}

void TestSerialComm::lineTime()
{
    QFETCH(int, bytes);
    QFETCH(int, rate);
    QFETCH(int, ms);
    QCOMPARE(orvane::lineTime(bytes, rate).count(), ms);
}

void TestSerialComm::lineTakesSettings()
{
    open();
    // Opening applies the default settings to the line.
    QCOMPARE(m_pty->baudRate(), 9600);
    QCOMPARE(m_pty->stopBits(), 1);

    // Settings changed while the port is open reach the line at once.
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
    // Set while closed, the settings take effect at the next open; a lower-case n is accepted.
    QVERIFY(m_comm->setSettings(u"38400,n,8,1"_s));
    open();
    QCOMPARE(m_pty->baudRate(), 38400);
    QCOMPARE(m_pty->stopBits(), 1);
}

void TestSerialComm::commPortRange_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("accepted");
    // 1 to 255 are accepted. The int16 cast keeps 256 as 256, so it is refused on its value, and a
    // refused value leaves the default COM1.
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
    // Output is refused while the port is closed.
    QVERIFY(!m_comm->output(QByteArray::fromHex("01")));

    open();
    // A second open is refused, and the port number cannot change while the port is open; once it
    // is closed, it can.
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
    // The second control fails to open and stays closed.
    QVERIFY(!other.setPortOpen(true));
    QCOMPARE(other.portOpen(), std::optional<bool>(false));

    // The holder is not disturbed, and the lock goes with its close.
    QVERIFY(m_comm->output(QByteArray::fromHex("0a0b")));
    QCOMPARE(m_pty->read(2), QByteArray::fromHex("0a0b"));
    QVERIFY(m_comm->setPortOpen(false));
    // Once the first control has closed, the second one opens.
    QVERIFY(other.setPortOpen(true));
}

void TestSerialComm::missingDeviceFailsToOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PortMap ports;
    // COM4 maps to a name in an empty folder.
    ports.map(4, dir.filePath(u"no-such-device"_s));
    SerialCommControl comm(ports);
    QVERIFY(comm.setCommPort(4));
    // openFailure holds nothing until an open has failed.
    QCOMPARE(comm.openFailure().has_value(), false);
    const OpenFailure missing{OpenFailure::Cause::NoDevice, dir.filePath(u"no-such-device"_s)};
    // The warning names COM4, the port in use.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"orvane-tool: COM4: "_s + orvane::openFailureText(missing)));
    QVERIFY(!comm.setPortOpen(true));
    QCOMPARE(comm.portOpen(), std::optional<bool>(false));
    QCOMPARE(comm.openFailure()->cause, OpenFailure::Cause::NoDevice);
    QCOMPARE(comm.openFailure()->device, missing.device);
}

void TestSerialComm::openFailureText_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("text");
    const QString dev = u"/dev/ttyUSB0"_s;
    QTest::newRow("no permission") << int(OpenFailure::Cause::NoPermission)
                                   << u"权限不足：/dev/ttyUSB0 属于 dialout 组，请把当前用户加入该组后重新登录"_s;
    QTest::newRow("no device") << int(OpenFailure::Cause::NoDevice) << u"设备 /dev/ttyUSB0 不存在（适配器未插入或映射有误）"_s;
    QTest::newRow("held elsewhere") << int(OpenFailure::Cause::HeldElsewhere) << u"/dev/ttyUSB0 已被其他程序占用（进程 4242）"_s;
    QTest::newRow("other") << int(OpenFailure::Cause::Other) << u"打开 /dev/ttyUSB0 失败：Input/output error"_s;
}

void TestSerialComm::openFailureText()
{
    QFETCH(int, cause);
    QFETCH(QString, text);
    // The fields are cause, device, group, pid and reason, all filled for every cause. The
    // expected texts show which field each cause puts into its text: the group for NoPermission,
    // the pid for HeldElsewhere and the reason for Other.
    const OpenFailure f{OpenFailure::Cause(cause), u"/dev/ttyUSB0"_s, u"dialout"_s, 4242, u"Input/output error"_s};
    QCOMPARE(orvane::openFailureText(f), text);
}

void TestSerialComm::failedOpenTellsWhy_data()
{
    QTest::addColumn<QString>("name");   // in a folder of the test's own
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("reason");
    // A link whose target was never made counts as no device, with no reason text. A regular file
    // opens but is no terminal, so the failure is Other and carries the strerror text of ENOTTY.
    QTest::newRow("link of an unplugged adapter") << u"by-id-link"_s << int(OpenFailure::Cause::NoDevice) << QString();
    QTest::newRow("not a terminal") << u"plain-file"_s << int(OpenFailure::Cause::Other)
                                    << u"Inappropriate ioctl for device"_s;
}

void TestSerialComm::failedOpenTellsWhy()
{
    QFETCH(QString, name);
    QFETCH(int, cause);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The link is made without its target "gone" ever existing.
    QVERIFY(QFile::link(dir.filePath(u"gone"_s), dir.filePath(u"by-id-link"_s)));
    QFile plain(dir.filePath(u"plain-file"_s));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    PortMap ports;
    ports.map(1, dir.filePath(name));
    SerialCommControl comm(ports);
    const OpenFailure expected{OpenFailure::Cause(cause), dir.filePath(name), {}, 0, reason};
    expectOpenWarning(expected);
    QVERIFY(!comm.setPortOpen(true));
    QCOMPARE(int(comm.openFailure()->cause), cause);
    QCOMPARE(comm.openFailure()->device, expected.device);
    QCOMPARE(comm.openFailure()->reason, reason);
}

void TestSerialComm::heldByAnotherProgramNamesIt()
{
    QTemporaryDir locks;
    // A live process whose pid goes into the lock file; sleep lasts longer than the test.
    QProcess holder;
    holder.start(u"sleep"_s, {u"60"_s});
    QVERIFY(holder.waitForStarted());
    // The lock file name is "LCK.." followed by the device path without its first five characters,
    // "/dev/", with each '/' turned into '_'; /dev/pts/3 gives LCK..pts_3.
    QFile lock(locks.filePath(u"LCK.."_s + m_pty->device().mid(5).replace(u'/', u'_')));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // The pid is written as ten characters, right-aligned with blanks, then a line end.
    lock.write(QByteArray::number(holder.processId()).rightJustified(10, ' ') + "\n");
    lock.close();

    // Points the control at the test's own lock folder instead of the system one.
    m_comm->setLockFolder(locks.path());
    const OpenFailure held{OpenFailure::Cause::HeldElsewhere, m_pty->device(), {}, holder.processId()};
    expectOpenWarning(held);
    QVERIFY(!m_comm->setPortOpen(true));
    QCOMPARE(m_comm->openFailure()->cause, OpenFailure::Cause::HeldElsewhere);
    QCOMPARE(m_comm->openFailure()->pid, holder.processId());

    // The holder is gone: the port opens and the cause is forgotten.
    holder.kill();
    // After the kill and the wait, the lock names a dead process. The test expects the open to
    // succeed despite it and openFailure to be cleared.
    holder.waitForFinished();
    open();
    QCOMPARE(m_comm->openFailure().has_value(), false);
}

// Run by root, the test runs itself again as nobody, on a pty that belongs to root and the
// dialout group: root could open it whatever its mode.
void TestSerialComm::deviceTheUserMayNotOpen()
{
    QString device = qEnvironmentVariable("ORVANE_DENIED_DEVICE");
    QString group = qEnvironmentVariable("ORVANE_DENIED_GROUP");
    // As root and not yet inside the child, the test needs setpriv and a dialout group, or it is
    // skipped.
    if (device.isEmpty() && geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
        const ::group *dialout = ::getgrnam("dialout");
        if (setpriv.isEmpty() || !dialout)
            QSKIP("running as root without setpriv or a dialout group: cannot try as an unprivileged user");
        const QByteArray path = QFile::encodeName(m_pty->device());
        // With owner root, group dialout and mode 0660, only root and members of the group may
        // open the device, and the child will be neither.
        QVERIFY(::chown(path.constData(), 0, dialout->gr_gid) == 0);
        QVERIFY(::chmod(path.constData(), 0660) == 0);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables send the child straight past this branch, onto the device prepared here.
        env.insert(u"ORVANE_DENIED_DEVICE"_s, m_pty->device());
        env.insert(u"ORVANE_DENIED_GROUP"_s, u"dialout"_s);
        child.setProcessEnvironment(env);
        // setpriv runs this executable as nobody with no supplementary groups, and only on this
        // one test function.
        child.start(setpriv, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                              QCoreApplication::applicationFilePath(), u"deviceTheUserMayNotOpen"_s});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        // The child must exit normally with code 0 and report this function as passed; its output
        // is shown on failure.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestSerialComm::deviceTheUserMayNotOpen()"), output.constData());
        return;
    }
    if (device.isEmpty()) {
        // Not root: a device of our own, with every permission taken away, will do.
        device = m_pty->device();
        // Mode 0 takes every permission away, the owner's too. The owner and group are set to our
        // own ids, and the expected group is the name of our effective group.
        QVERIFY(::chmod(QFile::encodeName(device).constData(), 0) == 0);
        group = QString::fromLocal8Bit(::getgrgid(getegid())->gr_name);
        QVERIFY(::chown(QFile::encodeName(device).constData(), geteuid(), getegid()) == 0);
    }
    PortMap ports;
    ports.map(1, device);
    SerialCommControl comm(ports);
    // The failure names the device and the group that owns it.
    expectOpenWarning({OpenFailure::Cause::NoPermission, device, group});
    QVERIFY(!comm.setPortOpen(true));
    QCOMPARE(comm.openFailure()->cause, OpenFailure::Cause::NoPermission);
    QCOMPARE(comm.openFailure()->group, group);
    QCOMPARE(orvane::openFailureText(*comm.openFailure()),
             u"权限不足：%1 属于 %2 组，请把当前用户加入该组后重新登录"_s.arg(device, group));
}

void TestSerialComm::vanishedDeviceClosesAndReopens()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(u"adapter"_s);
    // The control reaches the pty through a symbolic link, which is replaced later to stand for a
    // replugged adapter.
    QVERIFY(QFile::link(m_pty->device(), link));
    PortMap ports;
    ports.map(3, link);
    SerialCommControl comm(ports);
    QVERIFY(comm.setCommPort(3));
    QVERIFY(comm.setRThreshold(1));
    QVERIFY(comm.setPortOpen(true));

    QSignalSpy onComm(&comm, &SerialCommControl::OnComm);
    // Closing the master makes the device go away under the open port. One event follows: the port
    // is closed, the event is not Receive, and output is refused.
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
    // The same link now leads to a new pty, and opening COM3 again goes through it.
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
