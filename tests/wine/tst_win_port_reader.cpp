// The Windows receiver against an independent MODBUS slave (pymodbus) on a COM port, under wine:
// tests/wine/pymodbus-on-com maps the port to a pseudo-terminal whose far end the slave
// serves, and names it in ORVANE_TEST_PORT.

#include "protocol/crc.h"
#include "serial/byte_line.h"
#include "serial/win_port_open.h"
#include "serial/win_port_reader.h"
#include "absent_port.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvane;

namespace {

// What the reader delivered, gathered on the test's thread.
struct Gathered
{
    QByteArray bytes;
    QList<int> events;
    int deliveries = 0;
    bool offThread = false;
    bool lost = false;
    DWORD error = 0;
};

// An open port and a reader on it that queues its deliveries onto the test's thread, the way
// the serial control is meant to.
class ReaderFixture
{
public:
    explicit ReaderFixture(const QString &port)
    {
        DWORD error = 0;
        m_handle = openOverlappedPort(QStringLiteral("\\\\.\\") + port, error);
        m_openError = error;
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ::GetCommState(m_handle, &dcb);
        dcb.BaudRate = 19200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        m_configured = ::SetCommState(m_handle, &dcb);
        m_reader = std::make_unique<WinPortReader>(m_handle, [this](const WinPortReader::Delivery &d) {
            QMetaObject::invokeMethod(
                &m_context,
                [this, d, from = QThread::currentThread()] {
                    got.bytes += d.bytes;
                    got.events += d.events;
                    ++got.deliveries;
                    got.lost = got.lost || d.lost;
                    got.error = d.error;
                    // The callback runs on the reader's thread, the queued part on ours.
                    got.offThread = got.offThread || from == QThread::currentThread();
                },
                Qt::QueuedConnection);
        });
    }

    ~ReaderFixture()
    {
        m_reader.reset();
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_configured; }
    DWORD openError() const { return m_openError; }
    WinPortReader &reader() { return *m_reader; }

    bool write(const QByteArray &bytes)
    {
        OVERLAPPED ov{};
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD written = 0;
        bool ok = ::WriteFile(m_handle, bytes.constData(), DWORD(bytes.size()), &written, &ov);
        if (!ok && ::GetLastError() == ERROR_IO_PENDING)
            ok = ::GetOverlappedResult(m_handle, &ov, &written, TRUE);
        ::CloseHandle(ov.hEvent);
        return ok && written == DWORD(bytes.size());
    }

    Gathered got;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DWORD m_openError = 0;
    bool m_configured = false;
    QObject m_context;
    std::unique_ptr<WinPortReader> m_reader;
};


// A driver of the test's own behind the receiver's seam, for what a real port cannot show on
// demand: one that reports no waiting bytes (cbInQue 0) and delivers them all the same, one that
// does not remember bytes that came while no wait was armed, one that ends every wait at once
// with nothing, one whose read is slow while the input is discarded. Bytes come from the test's
// thread; a pending wait ends when they do, as Windows ends it with EV_RXCHAR.
class StandInDriver final : public CommCalls
{
public:
    bool reportsWaiting = false;  // whether ClearCommError's cbInQue counts the bytes
    bool remembersBytes = true;   // whether bytes that came with no wait armed end the next one
    bool endsWaitsAtOnce = false; // every wait completes at once, with nothing to show
    // Runs inside a read that brings bytes, before it returns them.
    std::function<void()> duringRead;

    void arrive(const QByteArray &bytes)
    {
        std::lock_guard lock(m_mutex);
        m_queue += bytes;
        if (m_wait)
            endWait(EV_RXCHAR);
        else if (remembersBytes)
            m_remembered = true;
    }
    int waits()
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

    BOOL waitCommEvent(HANDLE, DWORD *events, OVERLAPPED *overlapped) override
    {
        std::lock_guard lock(m_mutex);
        ++m_waits;
        if (endsWaitsAtOnce || std::exchange(m_remembered, false)) {
            *events = endsWaitsAtOnce ? 0 : EV_RXCHAR;
            return TRUE;
        }
        m_wait = overlapped;
        m_events = events;
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    BOOL overlappedResult(HANDLE, OVERLAPPED *, DWORD *transferred) override
    {
        *transferred = 0;
        return TRUE;
    }
    BOOL clearCommError(HANDLE, DWORD *errors, COMSTAT *status) override
    {
        std::lock_guard lock(m_mutex);
        *errors = 0;
        *status = {};
        status->cbInQue = reportsWaiting ? DWORD(m_queue.size()) : 0;
        return TRUE;
    }
    BOOL readFile(HANDLE, void *buffer, DWORD size, DWORD *got, OVERLAPPED *) override
    {
        QByteArray taken;
        {
            std::lock_guard lock(m_mutex);
            taken = m_queue.first(std::min<qsizetype>(size, m_queue.size()));
            m_queue.remove(0, taken.size());
        }
        if (!taken.isEmpty() && duringRead)
            duringRead();
        std::memcpy(buffer, taken.constData(), std::size_t(taken.size()));
        *got = DWORD(taken.size());
        return TRUE;
    }
    BOOL modemStatus(HANDLE, DWORD *lines) override
    {
        *lines = 0;
        return TRUE;
    }
    // Setting the mask ends a pending wait, as Windows documents; so does a cancel.
    BOOL setCommMask(HANDLE, DWORD) override
    {
        std::lock_guard lock(m_mutex);
        if (m_wait)
            endWait(0);
        return TRUE;
    }
    BOOL cancelIo(HANDLE port, OVERLAPPED *) override { return setCommMask(port, 0); }
    BOOL purgeInput(HANDLE) override
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        return TRUE;
    }
    BOOL commTimeouts(HANDLE, COMMTIMEOUTS *timeouts) override
    {
        *timeouts = {};
        return TRUE;
    }
    BOOL setCommTimeouts(HANDLE, COMMTIMEOUTS *) override { return TRUE; }

private:
    void endWait(DWORD events)
    {
        *m_events = events;
        ::SetEvent(m_wait->hEvent);
        m_wait = nullptr;
    }

    std::mutex m_mutex;
    QByteArray m_queue;
    OVERLAPPED *m_wait = nullptr;
    DWORD *m_events = nullptr;
    bool m_remembered = false;
    int m_waits = 0;
};

// A receiver on the stand-in, its deliveries gathered on the test's thread.
struct StandInReader
{
    explicit StandInReader(StandInDriver &driver)
        : reader(INVALID_HANDLE_VALUE, [this](const WinPortReader::Delivery &d) {
              QMetaObject::invokeMethod(&context, [this, d] { got << d; }, Qt::QueuedConnection);
          }, driver)
    {
    }
    QByteArray bytes() const
    {
        QByteArray all;
        for (const WinPortReader::Delivery &d : got)
            all += d.bytes;
        return all;
    }
    QObject context;
    QList<WinPortReader::Delivery> got;
    WinPortReader reader;
};

QByteArray withCrc(std::vector<std::uint8_t> frame)
{
    protocol::appendCrc(frame);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
}

constexpr std::uint8_t kReadHoldingRegisters = 0x03;

} // namespace

class TstWinPortReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_port = qEnvironmentVariable("ORVANE_TEST_PORT");
        m_unit = std::uint8_t(qEnvironmentVariableIntValue("ORVANE_TEST_UNIT"));
        for (const QString &v : qEnvironmentVariable("ORVANE_TEST_REGISTERS").split(u' ', Qt::SkipEmptyParts))
            m_registers.push_back(std::uint16_t(v.toUInt()));
    }

    void init()
    {
        // The tests of the pure functions need no port.
        const QByteArray test = QTest::currentTestFunction();
        if (test == "portWithNoDevice" || test.startsWith("openFailureCauses") || test.startsWith("eventsOfAWake")
            || test.startsWith("driver") || test == "bytesBeforeTheWaitIsArmed" || test == "discardDuringARead")
            return;
        if (m_port.isEmpty())
            QSKIP("ORVANE_TEST_PORT names no port: run by tests/wine/pymodbus-on-com");
        QVERIFY(m_unit > 0 && !m_registers.empty());
    }

    void wholeReplyFromPymodbus()
    {
        ReaderFixture f(m_port);
        QVERIFY2(f.isOpen(), qPrintable(windowsErrorText(f.openError())));
        QVERIFY(f.reader().isRunning());

        // Registers 0 to n-1; the reply: address, function, byte count, the registers high
        // byte first, CRC.
        const auto count = std::uint8_t(m_registers.size());
        const QByteArray requestBytes = withCrc({m_unit, kReadHoldingRegisters, 0, 0, 0, count});
        std::vector<std::uint8_t> reply{m_unit, kReadHoldingRegisters, std::uint8_t(2 * count)};
        for (std::uint16_t r : m_registers) {
            reply.push_back(std::uint8_t(r >> 8));
            reply.push_back(std::uint8_t(r & 0xff));
        }
        const QByteArray expected = withCrc(reply);

        // The slave opens its side a moment after it says it is ready: ask until it answers.
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.got = {};
                if (!f.write(requestBytes))
                    return false;
                return QTest::qWaitFor([&] { return f.got.bytes.size() >= expected.size() || f.got.lost; }, 500);
            },
            15000));
        // Without the preload library wine refuses every wait at once (a pty has no modem lines).
        QVERIFY2(!f.got.lost, qPrintable(QStringLiteral("the reader ended: ") + windowsErrorText(f.got.error)));

        // Then one clean exchange, gathered from here.
        QTest::qWait(200);
        f.got = {};
        QVERIFY(f.write(requestBytes));
        QTRY_COMPARE(f.got.bytes.size(), expected.size());
        QCOMPARE(f.got.bytes.toHex(' '), expected.toHex(' '));
        QVERIFY(f.got.events.isEmpty());
        QVERIFY(!f.got.offThread);
        // Nothing more comes: the reader waits, not a second copy.
        QTest::qWait(200);
        QCOMPARE(f.got.bytes.size(), expected.size());
    }

    void sleepsWhileNothingComesAndStopsAtOnce()
    {
        ReaderFixture f(m_port);
        QVERIFY(f.isOpen());
        QVERIFY(f.reader().isRunning());
        // Whatever a previous test left in the line is read first.
        QTest::qWait(300);
        const std::uint64_t before = f.reader().wakeCount();
        QTest::qWait(1000);
        QCOMPARE(f.reader().wakeCount(), before);

        QElapsedTimer stopping;
        stopping.start();
        f.reader().stop();
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(!f.reader().isRunning());
        // A second stop is harmless.
        f.reader().stop();
    }


    // A driver that reports no waiting bytes still delivers them: the receiver reads until a
    // read brings nothing, and the line is not given up.
    void driverThatReportsNothingWaiting()
    {
        StandInDriver driver;
        StandInReader r(driver);
        QVERIFY(r.reader.isRunning());
        QTRY_VERIFY(driver.waits() >= 1);
        driver.arrive(QByteArray::fromHex("0103020001"));
        QTRY_COMPARE(r.bytes(), QByteArray::fromHex("0103020001"));
        for (int i = 0; i < 100; ++i)
            driver.arrive(QByteArray(1, char(i)));
        QTRY_COMPARE(r.bytes().size(), 105);
        for (const WinPortReader::Delivery &d : r.got)
            QVERIFY(!d.lost);
    }

    // Bytes that came while no wait was armed, of which the driver keeps nothing for the next
    // wait: read once the wait is armed, not left until more bytes come.
    void bytesBeforeTheWaitIsArmed()
    {
        StandInDriver driver;
        driver.remembersBytes = false;
        driver.reportsWaiting = true;
        driver.arrive(QByteArray::fromHex("aabbcc"));
        StandInReader r(driver);
        QTRY_COMPARE(r.bytes(), QByteArray::fromHex("aabbcc"));
    }

    // A driver that ends every wait at once with nothing: read at a slow pace, never given up,
    // and what comes is still delivered.
    void driverThatEndsEveryWaitAtOnce()
    {
        StandInDriver driver;
        driver.endsWaitsAtOnce = true;
        StandInReader r(driver);
        QTest::qWait(500);
        // A spin would be hundreds of thousands of turns in that time.
        QVERIFY2(r.reader.wakeCount() < 500, qPrintable(QString::number(r.reader.wakeCount())));
        driver.arrive(QByteArray::fromHex("0102"));
        QTRY_COMPARE(r.bytes(), QByteArray::fromHex("0102"));
        for (const WinPortReader::Delivery &d : r.got)
            QVERIFY(!d.lost);
    }

    // A discard of the input that comes while a read is under way: the bytes of that read are
    // marked as read before it, so that the owner drops them; bytes after it are not.
    void discardDuringARead()
    {
        StandInDriver driver;
        QSemaphore reading;
        std::atomic<bool> holdNextRead{true};
        std::atomic<bool> discardAsked{false};
        driver.duringRead = [&] {
            if (!holdNextRead.exchange(false))
                return;
            reading.release();
            // The test asks for the discard now, and the read ends a moment later (the discard
            // waits for it).
            QDeadlineTimer bound(2000);
            while (!discardAsked && !bound.hasExpired())
                std::this_thread::yield();
        };
        StandInReader r(driver);
        QTRY_VERIFY(driver.waits() >= 1);
        driver.arrive(QByteArray::fromHex("5555"));
        QVERIFY(reading.tryAcquire(1, 5000));
        discardAsked = true;
        QVERIFY(r.reader.discardInput());
        QCOMPARE(r.reader.discards(), quint64(1));
        driver.arrive(QByteArray::fromHex("0a0b"));
        QTRY_VERIFY(r.bytes().endsWith(QByteArray::fromHex("0a0b")));
        for (const WinPortReader::Delivery &d : r.got) {
            if (d.bytes.contains(QByteArray::fromHex("5555")))
                QCOMPARE(d.discards, quint64(0));
            if (d.bytes.contains(QByteArray::fromHex("0a0b")))
                QCOMPARE(d.discards, quint64(1));
        }
    }

    void portWithNoDevice()
    {
        // A COM name the system has no device for: opening it reaches nothing.
        const QString absent = test::absentPort();
        QVERIFY(!absent.isEmpty());
        DWORD error = 0;
        const HANDLE handle = openOverlappedPort(comDevicePath(absent.mid(3).toInt()), error);
        QCOMPARE(handle, INVALID_HANDLE_VALUE);
        QCOMPARE(windowsOpenFailure(absent, error).cause, OpenFailure::Cause::NoDevice);
    }

    void openFailureCauses_data()
    {
        QTest::addColumn<quint32>("error");
        QTest::addColumn<int>("cause");
        QTest::newRow("access denied") << quint32(ERROR_ACCESS_DENIED) << int(OpenFailure::Cause::HeldElsewhere);
        QTest::newRow("file not found") << quint32(ERROR_FILE_NOT_FOUND) << int(OpenFailure::Cause::NoDevice);
        QTest::newRow("path not found") << quint32(ERROR_PATH_NOT_FOUND) << int(OpenFailure::Cause::NoDevice);
        QTest::newRow("general failure") << quint32(ERROR_GEN_FAILURE) << int(OpenFailure::Cause::Other);
        QTest::newRow("no system text") << quint32(0x2000FFFF) << int(OpenFailure::Cause::Other);
    }

    void openFailureCauses()
    {
        QFETCH(quint32, error);
        QFETCH(int, cause);
        const OpenFailure failure = windowsOpenFailure(QStringLiteral("COM7"), error);
        QCOMPARE(int(failure.cause), cause);
        QCOMPARE(failure.device, QStringLiteral("COM7"));
        QCOMPARE(failure.pid, 0);
        if (failure.cause != OpenFailure::Cause::Other) {
            QVERIFY(failure.reason.isEmpty());
            return;
        }
        // The system's own words, one line without its line end; the number where it has none.
        QVERIFY(!failure.reason.isEmpty());
        QVERIFY(!failure.reason.contains(u'\n') && !failure.reason.contains(u'\r'));
        if (error == 0x2000FFFF)
            QCOMPARE(failure.reason, QString::number(error));
        else
            QVERIFY(failure.reason != QString::number(error));
    }

    // The system's texts stand inside the tool's Chinese sentences: in Chinese for a user who
    // reads Chinese, in English for everyone else, whatever the system's own language.
    void systemTextsInEnglish_data()
    {
        QTest::addColumn<quint16>("language");
        QTest::addColumn<bool>("english");
        QTest::newRow("German") << quint16(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)) << true;
        QTest::newRow("Chinese") << quint16(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)) << false;
    }

    void systemTextsInEnglish()
    {
        QFETCH(quint16, language);
        QFETCH(bool, english);
        auto textIn = [](DWORD lang) {
            wchar_t *buffer = nullptr;
            ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_NOT_READY, lang, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
            const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString();
            ::LocalFree(buffer);
            return text;
        };
        const QString inEnglish = textIn(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        const QString inOwn = textIn(language);
        if (inOwn.isEmpty() || inOwn == inEnglish)
            QSKIP("the system has no text of its own in that language");
        QCOMPARE(windowsErrorText(ERROR_NOT_READY, language), english ? inEnglish : inOwn);
    }

    void eventsOfAWake_data()
    {
        QTest::addColumn<quint32>("errors");
        QTest::addColumn<quint32>("linesBefore");
        QTest::addColumn<quint32>("linesAfter");
        QTest::addColumn<quint32>("wake");
        QTest::addColumn<QList<int>>("events");
        using namespace CommEvents;
        QTest::newRow("every error, in order")
            << quint32(CE_RXPARITY | CE_OVERRUN | CE_FRAME | CE_BREAK) << 0u << 0u << quint32(EV_ERR | EV_BREAK)
            << QList<int>{Break, Frame, Overrun, RxParity};
        QTest::newRow("a full input buffer is an overrun")
            << quint32(CE_RXOVER | CE_OVERRUN) << 0u << 0u << quint32(EV_ERR) << QList<int>{Overrun};
        QTest::newRow("lines that changed, in order")
            << 0u << quint32(MS_RING_ON | MS_CTS_ON) << quint32(MS_RLSD_ON | MS_DSR_ON) << quint32(EV_DSR)
            << QList<int>{Cts, Dsr, Cd, Ring};
        QTest::newRow("a line that changed and back")
            << 0u << quint32(MS_CTS_ON) << quint32(MS_CTS_ON) << quint32(EV_CTS) << QList<int>{Cts};
        QTest::newRow("bytes alone") << 0u << quint32(MS_CTS_ON) << quint32(MS_CTS_ON) << quint32(EV_RXCHAR)
                                     << QList<int>{};
    }

    void eventsOfAWake()
    {
        QFETCH(quint32, errors);
        QFETCH(quint32, linesBefore);
        QFETCH(quint32, linesAfter);
        QFETCH(quint32, wake);
        QFETCH(QList<int>, events);
        QCOMPARE(receiveErrorEvents(errors) + modemLineEvents(linesBefore, linesAfter, wake), events);
    }

private:
    QString m_port;
    std::uint8_t m_unit = 0;
    std::vector<std::uint16_t> m_registers;
};

QTEST_GUILESS_MAIN(TstWinPortReader)
#include "tst_win_port_reader.moc"
