// The record of readings: its CSV, and the file it goes to, whatever that file turns out to be.

#include "modbus/readings.h"
#include "recording/csv_format.h"
#include "recording/reading_log.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

using namespace orvane;

namespace {

// The header starts with the UTF-8 byte-order mark and ends in CRLF; an existing file must start
// with these exact bytes to be appended to.
const QByteArray kHeader = QByteArray("\xEF\xBB\xBF")
    + "时间,设备地址,1#温度(℃),1#湿度(%RH),2#温度(℃),2#湿度(%RH),3#温度(℃),3#湿度(%RH),"
      "4#温度(℃),4#湿度(%RH),故障数,状态\r\n";

// One reading with a fixed time and three values set; first is the only value a caller varies.
Reading sample(double first = 25.0)
{
    Reading r;
    // UTC+8 with milliseconds, matching Asia/Shanghai, so the row shows +08:00.
    r.time = QDateTime(QDate(2026, 12, 16), QTime(14, 3, 7, 512), QTimeZone(8 * 3600));
    r.address = 1;
    r.values[0] = first;
    r.values[1] = -1.0;
    r.values[5] = 200.0;
    r.faultMarks = 1;
    return r;
}
// Unset values leave empty fields, values[5] lands in the sixth value column, faultMarks gives the
// 1 and an empty status the last empty field.
const QByteArray kSampleRow = "2026-12-16T14:03:07.512+08:00,1,25.00,-1.00,,,,200.00,,,1,\r\n";

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // A failing QVERIFY here returns only from this helper, though it still marks the test failed.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

class TstReadingLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The sample's time is written as this machine's local time: the tests set the zone.
    void initTestCase()
    {
        // tzset makes the C library take up the new TZ at once.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }

    void rows_data()
    {
        // The time is the machine's local time, in the zone TZ names.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<Reading>("reading");
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("good reply") << QByteArray("Asia/Shanghai") << sample() << kSampleRow;
        Reading none = sample();
        none.values = {};
        none.faultMarks = 0;
        none.status = kNoReply;
        // The time is given in UTC but written in the zone the row sets.
        none.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc());
        QTest::newRow("no reply, UTC") << QByteArray("UTC") << none
                                       << QByteArray("2026-01-02T03:04:05.006+00:00,1,,,,,,,,,0,无应答\r\n");
        Reading odd = none;
        odd.status = replyStatus({protocol::ReplyFault::Exception, 0x0B});
        // 03:30:00.999 UTC is 00:00:00.999 at -03:30, an offset that is not whole hours.
        odd.time = QDateTime(QDate(2026, 1, 10), QTime(3, 30, 0, 999), QTimeZone::utc());
        QTest::newRow("exception code, negative offset")
            << QByteArray("America/St_Johns") << odd
            << QByteArray("2026-01-10T00:00:00.999-03:30,1,,,,,,,,,0,异常码0B\r\n");
        Reading early = none;
        // A moment before the epoch keeps its milliseconds as .250, not borrowed from the second.
        early.time = QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 250), QTimeZone::utc());
        QTest::newRow("before 1970") << QByteArray("UTC") << early
                                     << QByteArray("1969-12-31T23:59:59.250+00:00,1,,,,,,,,,0,无应答\r\n");
    }
    // A status is a word of ours; a field that holds the separator or a quote is quoted all the same.
    void quotedField() { QCOMPARE(csv::field(QStringLiteral("a,\"b\"")), QByteArray("\"a,\"\"b\"\"\"")); }

    void rows()
    {
        QFETCH(QByteArray, zone);
        QFETCH(Reading, reading);
        QFETCH(QByteArray, row);
        // TZ is saved and put back so later rows and tests see the zone initTestCase set.
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        // csv::row reads the zone when called, so it must run between the two tzset calls.
        const QByteArray got = csv::row(reading);
        qputenv("TZ", before);
        tzset();
        QCOMPARE(got, row);
    }

    void newFileThenAppended()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.csv"));
        QString error;
        {
            auto log = ReadingLog::open(path, &error);
            QVERIFY2(log, qPrintable(error));
            QVERIFY(log->write(sample(), &error));
            // Handed to the system at once, before any sync.
            QCOMPARE(contentOf(path), kHeader + kSampleRow);
        }
        // Reopening a file that has the header appends rows without writing the header twice.
        auto again = ReadingLog::open(path, &error);
        QVERIFY2(again, qPrintable(error));
        QVERIFY(again->write(sample(30.0), &error));
        QCOMPARE(contentOf(path), kHeader + kSampleRow + QByteArray(kSampleRow).replace("25.00", "30.00"));
    }

    void existingFiles_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");  // empty: refused and left as it was
        // An empty file gets the header as a new file would.
        QTest::newRow("empty file") << QByteArray() << kHeader + kSampleRow;
        // A last row without its CRLF is cut off before the next row is written.
        QTest::newRow("partial row dropped") << kHeader + kSampleRow + "2026-12-16T14:03:08.0"
                                             << kHeader + kSampleRow + kSampleRow;
        QTest::newRow("partial row right after the header") << kHeader + "2026" << kHeader + kSampleRow;
        // A file that does not start with this exact header is refused; the error names the path
        // and the file is left as it was.
        QTest::newRow("another header") << QByteArray("time,value\r\n1,2\r\n") << QByteArray();
        QTest::newRow("header without its mark") << kHeader.mid(3) << QByteArray();
        QTest::newRow("shorter than the header") << QByteArray("\xEF\xBB\xBF时间") << QByteArray();
    }
    void existingFiles()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.csv"));
        writeFile(path, before);
        QString error;
        auto log = ReadingLog::open(path, &error);
        if (after.isEmpty()) {
            QVERIFY(!log);
            QVERIFY2(error.contains(path), qPrintable(error));
            QCOMPARE(contentOf(path), before);
            return;
        }
        QVERIFY2(log, qPrintable(error));
        QVERIFY(log->write(sample(), &error));
        QCOMPARE(contentOf(path), after);
    }

    void notARegularFile()
    {
        // /dev/full takes the open and fails every write: nothing is read from it first.
        QString error;
        // The open is refused with the write-failure text, not the open-failure text of the
        // unopenable test.
        QVERIFY(!ReadingLog::open(QStringLiteral("/dev/full"), &error));
        QVERIFY2(error.startsWith(QStringLiteral("记录文件写入失败\n/dev/full：")), qPrintable(error));

        // A pipe gets the header, then the rows, as a new file would.
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The read end is opened first, non-blocking, so the log's open of the FIFO finds a reader
        // and does not wait.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        auto log = ReadingLog::open(fifo, &error);
        QVERIFY2(log, qPrintable(error));
        QVERIFY(log->write(sample(), &error));
        QByteArray got;
        const auto readSome = [&] {
            char buffer[4096];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            // readSome drains what is there and reports done once the header and one row have
            // arrived; qWaitFor polls it for up to three seconds.
            return got.size() >= kHeader.size() + kSampleRow.size();
        };
        QVERIFY(QTest::qWaitFor(readSome, 3000));
        ::close(reader);
        QCOMPARE(got, kHeader + kSampleRow);
    }

    void unopenable()
    {
        QString error;
        QVERIFY(!ReadingLog::open(QStringLiteral("/nonexistent/folder/readings.csv"), &error));
        QVERIFY2(error.startsWith(QStringLiteral("无法打开记录文件\n/nonexistent/folder/readings.csv：")), qPrintable(error));
    }

    void removedFileIsFoundAtTheNextSync()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.csv"));
        QString error;
        auto log = ReadingLog::open(path, &error);
        QVERIFY2(log, qPrintable(error));
        QSignalSpy failed(log.get(), &ReadingLog::failed);
        QVERIFY(QFile::remove(path));
        // Writes to a removed file succeed on Linux; the sync thread notices the link count.
        QVERIFY(log->write(sample(), &error));
        // The failure comes through the failed signal, not from write, which still returned true.
        QVERIFY(failed.wait(3000));
        QVERIFY2(failed.first().first().toString().startsWith(QStringLiteral("记录文件写入失败\n")),
                 qPrintable(failed.first().first().toString()));
        // After the failure every write is refused.
        QVERIFY(!log->write(sample(), &error));
    }

    void stopSyncsAndFinishes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.csv"));
        QString error;
        auto log = ReadingLog::open(path, &error);
        QVERIFY(log && log->write(sample(), &error));
        // The spy is made before stop so the finished signal cannot be missed.
        QSignalSpy finished(log.get(), &ReadingLog::finished);
        log->stop();
        QVERIFY(finished.wait(3000));
        // Once stopped, writes are refused and the file keeps what was written before.
        QVERIFY(!log->write(sample(), &error));
        QCOMPARE(contentOf(path), kHeader + kSampleRow);
    }
};

// A QCoreApplication is needed here: QSignalSpy::wait and qWaitFor run its event loop.
QTEST_GUILESS_MAIN(TstReadingLog)
#include "tst_reading_log.moc"
