// The built orvane-sim on its own pseudo-terminal, against mbpoll as an independent master
// and against a bare client that checks timing and the injected faults.

#include "support/frames.h"
#include "support/mbpoll_run.h"
#include "support/raw_device.h"
#include "support/sim_process.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace orvane::test;

namespace {

// The tool's end of the line, set up as the tool would: raw, 8N1, at the given rate.
class Line
{
public:
    // The descriptor comes from openRawDevice with the device path and rate. A negative value
    // marks a failed open: isOpen reports it and the destructor leaves it alone.
    Line(const QString &device, int baud) : m_fd(openRawDevice(device, baud)) {}
    ~Line()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isOpen() const { return m_fd >= 0; }
    // True only when the one write call took every byte. A short write and an error of -1 both
    // fail the comparison, and nothing is retried.
    bool write(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }

    // Everything that came until at least n bytes are in or the deadline passed.
    QByteArray read(qsizetype n, QDeadlineTimer deadline)
    {
        QByteArray out;
        // The loop drains what is already waiting before it looks at the deadline, so a zero
        // deadline still returns the bytes that are in. Each read takes up to 256 bytes, so one
        // call may return more than n.
        while (out.size() < n) {
            char buffer[256];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got > 0) {
                out.append(buffer, got);
                continue;
            }
            // The deadline is checked only after a read finds nothing, so an expired deadline
            // never cuts off bytes that were already there.
            if (deadline.hasExpired())
                break;
            // Waits for input for the time left, but at least 1 ms, so a deadline with under a
            // millisecond to go does not spin with a zero timeout. The poll result is not checked;
            // the next read decides.
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return out;
    }

private:
    int m_fd = -1;
};

// A function 3 read of eight registers at address 1 from register 0. Its reply is 21 bytes:
// address, function, byte count, 16 data bytes and the two CRC bytes, the length the tests below
// expect.
const QByteArray kReadEight = withCrc("010300000008");

} // namespace

class TstSimProgram : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Every test here starts the simulator this variable names, so without it the whole case
        // is skipped, not failed.
        if (qEnvironmentVariableIsEmpty("ORVANE_SIM"))
            QSKIP("ORVANE_SIM does not name the simulator; run through CTest");
    }

    void mbpoll_reads_pinned_values_data()
    {
        QTest::addColumn<QString>("table");
        // The table value goes to mbpoll's -t option; the row names say which Modbus function each
        // value selects.
        QTest::newRow("holding registers, fn 3") << u"4"_s;
        QTest::newRow("input registers, fn 4") << u"3"_s;
    }
    void mbpoll_reads_pinned_values()
    {
        QFETCH(QString, table);
        if (QStandardPaths::findExecutable(u"mbpoll"_s).isEmpty())
            QSKIP("mbpoll is not installed");
        // Register 0 is pinned to -100, register 1 to 4550 and register 9 to 1234 (the last in the
        // --opt=value form), with fault 3 and a fixed seed.
        SimProcess sim({u"--address"_s, u"7"_s, u"--value"_s, u"0=-100"_s, u"--value"_s, u"1=4550"_s,
                 u"--value=9=1234"_s, u"--fault"_s, u"3"_s, u"--seed"_s, u"1"_s});
        const QString device = sim.device();
        QVERIFY(!device.isEmpty());

        // mbpoll counts references from 1: reference r is register r - 1.
        const PollResult result = mbpoll({u"-m"_s, u"rtu"_s, u"-b"_s, u"19200"_s, u"-P"_s, u"none"_s, u"-a"_s,
                                          u"7"_s, u"-r"_s, u"1"_s, u"-c"_s, u"10"_s, u"-t"_s, table, u"-1"_s,
                                          device});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.values.size(), 10);
        // The 16-bit register carries -100 as two's complement, 65536 - 100 = 65436, and it is
        // read back as that unsigned number.
        QCOMPARE(result.values[1], 65436);
        QCOMPARE(result.values[2], 4550);
        // References 5 and 6, that is registers 4 and 5, read 65535 under the fault 3 given above.
        QCOMPARE(result.values[5], 65535);
        QCOMPARE(result.values[6], 65535);
        // Register 8 was given no value and reads 0, while register 9 beside it holds the pinned
        // 1234.
        QCOMPARE(result.values[9], 0);
        QCOMPARE(result.values[10], 1234);
        // Registers 2 and 3 are not pinned, so only a range is checked for each.
        QVERIFY(result.values[3] >= 2000 && result.values[3] <= 3000);
        QVERIFY(result.values[4] >= 3000 && result.values[4] <= 7000);
    }

    void only_the_module_rate_is_answered_data()
    {
        QTest::addColumn<QString>("moduleBaud");
        QTest::addColumn<QString>("masterBaud");
        QTest::addColumn<bool>("answered");
        QTest::newRow("19200, master at 9600") << u"19200"_s << u"9600"_s << false;
        QTest::newRow("38400, master at 19200") << u"38400"_s << u"19200"_s << false;
        QTest::newRow("9600, master at 9600") << u"9600"_s << u"9600"_s << true;
        QTest::newRow("38400, master at 38400") << u"38400"_s << u"38400"_s << true;
    }
    void only_the_module_rate_is_answered()
    {
        QFETCH(QString, moduleBaud);
        QFETCH(QString, masterBaud);
        QFETCH(bool, answered);
        if (QStandardPaths::findExecutable(u"mbpoll"_s).isEmpty())
            QSKIP("mbpoll is not installed");
        // The module runs at moduleBaud while mbpoll talks at masterBaud; where the two differ, no
        // reply is expected.
        SimProcess sim({u"--baud"_s, moduleBaud, u"--value"_s, u"0=2512"_s});
        const QString device = sim.device();
        QVERIFY(!device.isEmpty());
        // The -o 0.3 timeout keeps the unanswered rows short.
        const PollResult result = mbpoll({u"-m"_s, u"rtu"_s, u"-b"_s, masterBaud, u"-P"_s, u"none"_s, u"-a"_s,
                                          u"1"_s, u"-r"_s, u"1"_s, u"-c"_s, u"1"_s, u"-1"_s, u"-o"_s, u"0.3"_s,
                                          device});
        QCOMPARE(result.exitCode == 0, answered);
        // With no reply there is no reference 1, and value() falls back to -1, so both outcomes
        // compare against one expression.
        QCOMPARE(result.values.value(1, -1), answered ? 2512 : -1);
    }

    void signal_removes_link_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signal_removes_link()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString link = dir.filePath(u"module"_s);
        // The link first points at a path that does not exist, so the simulator must replace a
        // leftover symlink rather than refuse it.
        QVERIFY(QFile::link(u"/nonexistent/old-device"_s, link));  // a stale link of an earlier run

        SimProcess sim({u"--link"_s, link});
        const QString device = sim.device();
        QVERIFY(!device.isEmpty());
        QCOMPARE(QFileInfo(link).symLinkTarget(), device);

        // The tool closing and reopening the port must not hang up the pty.
        for (int round = 0; round < 2; ++round) {
            // Each round opens the port through the link, sends kReadEight and expects the full
            // 21-byte reply. The descriptor closes as the Line leaves scope, before the next round
            // opens it again.
            Line line(link, 19200);
            QVERIFY(line.isOpen());
            QVERIFY(line.write(kReadEight));
            QCOMPARE(line.read(21, QDeadlineTimer(2000)).size(), 21);
        }

        // The signal goes straight to the child's pid. The simulator must then end with a normal
        // exit and code 0, and take its link away.
        QVERIFY(::kill(pid_t(sim.process().processId()), signal) == 0);
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    void link_never_replaces_a_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"notes"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();

        // A regular file already sits at the --link path. The simulator must quit with exit code 1
        // and leave the file's text as it was.
        SimProcess sim({u"--link"_s, path});
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.process().exitCode(), 1);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{u"--bogus"_s};
        QTest::newRow("stray argument") << QStringList{u"/dev/ttyS0"_s};
        QTest::newRow("missing value") << QStringList{u"--address"_s};
        QTest::newRow("address 0") << QStringList{u"--address"_s, u"0"_s};
        QTest::newRow("address 64") << QStringList{u"--address=64"_s};
        QTest::newRow("baud 4800") << QStringList{u"--baud"_s, u"4800"_s};
        QTest::newRow("register 24") << QStringList{u"--value"_s, u"24=1"_s};
        QTest::newRow("value 65536") << QStringList{u"--value"_s, u"3=65536"_s};
        QTest::newRow("value without register") << QStringList{u"--value"_s, u"100"_s};
        QTest::newRow("fault 5") << QStringList{u"--fault"_s, u"5"_s};
        QTest::newRow("drop 1.5") << QStringList{u"--drop"_s, u"1.5"_s};
        QTest::newRow("corrupt text") << QStringList{u"--corrupt"_s, u"often"_s};
        QTest::newRow("negative delay") << QStringList{u"--delay"_s, u"-1"_s};
        QTest::newRow("seed text") << QStringList{u"--seed"_s, u"x"_s};
        QTest::newRow("flag with value") << QStringList{u"--split=1"_s};
        QTest::newRow("master at 248") << QStringList{u"--master"_s, u"248"_s};
        QTest::newRow("read of function 6") << QStringList{u"--master=1"_s, u"--read"_s, u"6:0:1"_s};
        QTest::newRow("read of 126 registers") << QStringList{u"--master=1"_s, u"--read=3:0:126"_s};
        QTest::newRow("read without its count") << QStringList{u"--master=1"_s, u"--read=3:0"_s};
        QTest::newRow("interval without a master") << QStringList{u"--interval"_s, u"50"_s};
        QTest::newRow("latency alone") << QStringList{u"--latency"_s, u"16"_s};
        QTest::newRow("polls 0") << QStringList{u"--master=1"_s, u"--polls=0"_s};
        QTest::newRow("relay and master") << QStringList{u"--relay"_s, u"--master"_s, u"1"_s};
        QTest::newRow("master over Modbus TCP")
            << QStringList{u"--master=1"_s, u"--listen=127.0.0.1:0"_s, u"--modbus-tcp"_s};
        QTest::newRow("relay behind --listen") << QStringList{u"--relay"_s, u"--listen=127.0.0.1:0"_s};
    }
    void usage_errors()
    {
        QFETCH(QStringList, args);
        // Each row must end within five seconds in exit code 2, with the usage text in the
        // simulator's log and nothing on standard output.
        SimProcess sim(args);
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.process().exitCode(), 2);
        QVERIFY(sim.log().contains("Usage: orvane-sim"));
        QVERIFY(sim.process().readAllStandardOutput().isEmpty());
    }

    void help_names_every_option_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << u"--help"_s;
        QTest::newRow("-h") << u"-h"_s;
    }
    void help_names_every_option()
    {
        QFETCH(QString, option);
        SimProcess sim({option});
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.process().exitCode(), 0);
        const QByteArray help = sim.process().readAllStandardOutput();
        // Each name is looked for on its own, and the failure message names the option missing
        // from the help text.
        for (const char *name : {"--link", "--address", "--baud", "--seed", "--value", "--fault", "--line-timing",
                                 "--drop", "--corrupt", "--delay", "--split", "--garbage", "--verbose", "--version", "--help", "-h",
                                 "--fall-silent", "--master", "--read", "--interval", "--polls", "--relay", "--latency",
                                 "--drop-once", "--glue"})
            QVERIFY2(help.contains(name), name);
    }

    // The package's version, as orvane-tool prints it.
    void version()
    {
        SimProcess sim({u"--version"_s});
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.process().exitCode(), 0);
        // ORVANE_VERSION has to be a string literal for this concatenation to compile. The
        // expected output is the program name, a space, the version and one newline.
        QCOMPARE(sim.process().readAllStandardOutput(), QByteArray("orvane-sim " ORVANE_VERSION "\n"));
    }

    void line_timing_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("replyLength");
        // 24 registers make a 53-byte reply: address, function and byte count, 48 data bytes, and
        // the CRC. One register gives 7.
        QTest::newRow("9600, 24 registers") << 9600 << withCrc("010300000018") << 53;
        QTest::newRow("38400, 1 register") << 38400 << withCrc("010400050001") << 7;
    }
    void line_timing()
    {
        QFETCH(int, baud);
        QFETCH(QByteArray, request);
        QFETCH(int, replyLength);
        SimProcess sim({u"--line-timing"_s, u"--baud"_s, QString::number(baud)});
        const QString device = sim.device();
        QVERIFY(!device.isEmpty());
        Line line(device, baud);
        QVERIFY(line.isOpen());

        // The turnaround of 3.5 characters, then 10 bits a byte. Every reply takes at least its
        // time on the line; and a reply whose first byte is read before its last has come shows
        // that the bytes are written one by one. A reader kept off the CPU finds a short reply
        // whole, so that is looked for in a few exchanges, not in one.
        const qint64 earliestNs = qint64((3.5 + replyLength) * 10.0 * 1e9 / baud);
        // For the first row earliestNs is (3.5 + 53) * 10 * 1e9 / 9600 = 58,854,166 ns; for the
        // second it is 10.5 * 10 * 1e9 / 38400 = 2,734,375 ns. The loop stops at the first attempt
        // seen in pieces.
        bool inPieces = false;
        for (int attempt = 0; attempt < 5 && !inPieces; ++attempt) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY(line.write(request));
            // read(1) returns as soon as any byte is in. When that is fewer than replyLength, the
            // reply was seen in pieces.
            QByteArray reply = line.read(1, QDeadlineTimer(2000));
            inPieces = reply.size() < replyLength;
            reply += line.read(replyLength - reply.size(), QDeadlineTimer(2000));
            const qint64 elapsedNs = clock.nsecsElapsed();
            QCOMPARE(reply.size(), replyLength);
            QVERIFY(crcOk(reply));
            QVERIFY2(elapsedNs >= earliestNs, qPrintable(u"%1 ns < %2 ns"_s.arg(elapsedNs).arg(earliestNs)));
            // The upper bound allows half a second beyond the line time for a slow machine.
            QVERIFY2(elapsedNs < earliestNs + 500'000'000, qPrintable(u"%1 ns"_s.arg(elapsedNs)));
            // The module's silence before the next request.
            QTest::qWait(20);
        }
        // Fails only when all five exchanges came whole, so no attempt showed the bytes going out
        // one by one.
        QVERIFY2(inPieces, "each reply came in one piece");
    }

    void faults_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        QTest::newRow("drop") << u"--drop"_s << u"1"_s;
        QTest::newRow("corrupt") << u"--corrupt"_s << u"1"_s;
        QTest::newRow("delay") << u"--delay"_s << u"150"_s;
        QTest::newRow("split") << u"--split"_s << QString();
        QTest::newRow("garbage") << u"--garbage"_s << QString();
    }
    void faults()
    {
        QFETCH(QString, option);
        QFETCH(QString, value);
        // --split and --garbage take no value; an empty value column leaves the option alone in
        // the argument list.
        QStringList args{u"--seed"_s, u"5"_s, u"--verbose"_s, option};
        if (!value.isEmpty())
            args << value;
        SimProcess sim(args);
        const QString device = sim.device();
        QVERIFY(!device.isEmpty());
        Line line(device, 19200);
        QVERIFY(line.isOpen());

        QElapsedTimer clock;
        clock.start();
        QVERIFY(line.write(kReadEight));
        if (option == u"--drop") {
            // Once the module says it dropped the reply, nothing of it is on its way.
            QVERIFY(sim.waitForLog("dropped"));
            // A zero deadline makes read look once at what is already waiting and return without
            // waiting for more.
            QCOMPARE(line.read(1, QDeadlineTimer(0)), QByteArray());
            return;
        }
        // firstMs is the time from writing the request to the first byte, which --delay must push
        // to 150 ms or more.
        const QByteArray first = line.read(1, QDeadlineTimer(2000));
        const qint64 firstMs = clock.elapsed();
        // The reply may hold more than 21 bytes when noise came with it. Only the first 21 are
        // judged here, and the rest is carried into the check below.
        const QByteArray reply = first + line.read(21 - first.size(), QDeadlineTimer(2000));
        QCOMPARE(reply.left(21).size(), 21);
        // Every option but --corrupt must leave the CRC valid; --corrupt must break it.
        QCOMPARE(crcOk(reply.left(21)), option != u"--corrupt");
        if (option == u"--delay")
            QVERIFY2(firstMs >= 150, qPrintable(QString::number(firstMs)));
        if (option == u"--split") {
            // The module's own stamps: a reader held up by a busy machine may find both halves
            // waiting at once.
            QVERIFY(sim.waitForLog("tx (2/2)"));
            // Captures the bracketed time stamp and the piece number of each "tx (n/2)" line the
            // simulator logs under --verbose.
            static const QRegularExpression piece(uR"(\[\s*([0-9.]+)\] tx \((\d)/2\))"_s);
            QList<double> at;
            for (const auto &m : piece.globalMatch(QString::fromUtf8(sim.log())))
                at << m.captured(1).toDouble();
            QCOMPARE(at.size(), 2);
            // The two pieces must be at least 0.009 apart in the log's own time unit.
            QVERIFY2(at[1] - at[0] >= 0.009, qPrintable(QString::number(at[1] - at[0])));
        }

        // The module answers in order, so whatever it puts on the line after this reply comes
        // before its answer to the address query.
        const QByteArray queryReply = withCrc("01250101");
        QVERIFY(line.write(QByteArray::fromHex("FA250200000199FE")));
        // Bytes that came behind the 21-byte reply are kept, since they come before the query's
        // answer.
        QByteArray after = reply.mid(21);
        // A reader held up by a busy machine may find the noise behind the answer too.
        const auto answered = [&] {
            if (option == u"--corrupt")  // one byte of every reply is changed
                return after.size() >= queryReply.size();
            return after.contains(queryReply);
        };
        const QDeadlineTimer deadline(5000);
        // Reads one byte at a time against one shared five-second deadline until the answer is in.
        while (!answered() && !deadline.hasExpired())
            after += line.read(1, deadline);
        QVERIFY(answered());
        // Removing the answer leaves in `after` only what the module put on the line between the
        // reply and its answer.
        if (option == u"--corrupt")
            after.chop(queryReply.size());
        else
            after.truncate(after.indexOf(queryReply));
        // --garbage must add between one and four stray bytes, and every other option must add
        // none. A failure shows those bytes in hex.
        if (option == u"--garbage")
            QVERIFY2(after.size() >= 1 && after.size() <= 4, after.toHex(' ').constData());
        else
            QVERIFY2(after.isEmpty(), after.toHex(' ').constData());
    }
};

// The test's main runs without a GUI.
QTEST_GUILESS_MAIN(TstSimProgram)
#include "tst_sim_program.moc"
