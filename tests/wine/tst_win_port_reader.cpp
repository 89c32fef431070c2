// The Windows receiver against an independent MODBUS slave (pymodbus) on a COM port, under wine:
// tests/wine/pymodbus-on-com maps the port to a pseudo-terminal whose far end the slave
// serves, and names it in ORVANE_TEST_PORT.

#include "protocol/crc.h"
#include "serial/comm_control.h"
#include "serial/win_port_open.h"
#include "serial/win_port_reader.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTest>
#include <QThread>

#include <memory>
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
        if (test == "portWithNoDevice" || test.startsWith("openFailureCauses") || test.startsWith("eventsOfAWake"))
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

    void portWithNoDevice()
    {
        // A COM name the system has no device for (QueryDosDevice knows it not): opening it
        // reaches nothing. A mapped but absent device is no use under wine, which opens the
        // dangling link and fails only at the first port call.
        QString absent;
        for (int n = 200; n < 256 && absent.isEmpty(); ++n) {
            const QString name = QStringLiteral("COM%1").arg(n);
            wchar_t target[512];
            if (!::QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target, 512)
                && ::GetLastError() == ERROR_FILE_NOT_FOUND)
                absent = name;
        }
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
