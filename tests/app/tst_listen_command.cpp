// orvane-tool --listen: the real program without a display, listening to a line that another
// master polls (the simulator's own, and mbpoll polling pymodbus through the simulator's relay);
// its rows against what the master received, its frames, its exit status.

#include "support/csv_reader.h"
#include "support/line_log.h"
#include "support/mbpoll_relay.h"
#include "support/program_env.h"
#include "support/pty_pair.h"
#include "support/pymodbus_line.h"
#include "support/sim_process.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QStringList kHeader{"时间", "设备地址", "1#温度(℃)", "1#湿度(%RH)", "2#温度(℃)", "2#湿度(%RH)",
                          "3#温度(℃)", "3#湿度(%RH)", "4#温度(℃)", "4#湿度(%RH)", "故障数", "状态"};

// The tool's rows without their time.
QList<QStringList> untimed(const ParsedCsv &csv)
{
    QList<QStringList> rows;
    for (const QStringList &row : csv.rows.mid(1))
        rows << row.mid(1);
    return rows;
}

// orvane-tool --listen as a user starts it in a terminal with no display, its settings in `dir`.
class Listening
{
public:
    Listening(const QTemporaryDir &dir, const QStringList &args)
    {
        m_tool.setProcessEnvironment(withoutDisplay(dir));
        m_tool.start(qEnvironmentVariable("ORVANE_TOOL"),
                     QStringList{"--listen", "--settings", dir.filePath("comm.set")} + args);
    }
    ~Listening()
    {
        m_tool.kill();
        m_tool.waitForFinished();
    }
    // The header is out: the tool listens.
    bool listening()
    {
        return QTest::qWaitFor([&] { return (m_out += m_tool.readAllStandardOutput()).contains("\r\n"); }, 10000);
    }
    // Waits until this many rows are out after the header.
    bool printed(int rows)
    {
        return QTest::qWaitFor([&] { return (m_out += m_tool.readAllStandardOutput()).count("\r\n") >= rows + 1; }, 10000);
    }
    // Ends it as Ctrl+C or SIGTERM would, or waits for it to end by itself; its exit status.
    int end(int signal = 0)
    {
        if (signal)
            ::kill(pid_t(m_tool.processId()), signal);
        if (!m_tool.waitForFinished(20000) || m_tool.exitStatus() != QProcess::NormalExit)
            return -1;
        m_out += m_tool.readAllStandardOutput();
        m_err = m_tool.readAllStandardError();
        m_csv = readCsvBytes(m_out);
        return m_tool.exitCode();
    }
    const QByteArray &err() const { return m_err; }
    const ParsedCsv &csv() const { return m_csv; }

private:
    QProcess m_tool;
    QByteArray m_out;
    QByteArray m_err;
    ParsedCsv m_csv;
};

// The simulator's line polled by its own master, and the entry that stands for it.
struct MasterLine
{
    explicit MasterLine(const QStringList &args) : sim(args + QStringList{"--verbose", "--seed", "5"})
    {
        if (args.contains("--listen"))
            entry = u"COM8=rtu+tcp://127.0.0.1:%1"_s.arg(sim.listeningPort());
        else if (const QString device = sim.device(); !device.isEmpty())
            entry = "COM4=" + device;
    }
    SimProcess sim;
    QString entry;
};

} // namespace

class TstListenCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ORVANE_SIM") || qEnvironmentVariableIsEmpty("ORVANE_TOOL"))
            QSKIP("ORVANE_SIM and ORVANE_TOOL do not name the programs; run through CTest");
    }

    // Every reading heard is the master's: the same module, the same values as the reply it
    // received, from the moment the tool listens; status 0.
    void hears_what_the_master_received_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        const QStringList polls{"--interval", "40", "--polls", "80"};
        QTest::newRow("two modules, a faulty channel, a negative value")
            << QStringList{"--address", "3,17", "--fault", "17:2", "--value", "1=-1250", "--master", "3,17"} + polls;
        QTest::newRow("24 registers at 38400, back to back")
            << QStringList{"--baud", "38400", "--master", "1", "--read", "4:0:24", "--interval", "0", "--polls", "300"};
        QTest::newRow("reads from start 2, broken replies and noise between")
            << QStringList{"--master", "1", "--read", "3:2:5", "--garbage", "--corrupt", "0.2"} + polls;
        QTest::newRow("through a serial device server (RTU over TCP)")
            << QStringList{"--listen", "127.0.0.1:0", "--address", "3,17", "--master", "3,17"} + polls;
    }
    void hears_what_the_master_received()
    {
        QFETCH(QStringList, simArgs);
        QTemporaryDir dir;
        MasterLine line(simArgs);
        QVERIFY(!line.entry.isEmpty());
        const int rate = simArgs.contains("--baud") ? 38400 : 19200;
        Listening tool(dir, {"--port", line.entry, "--rate", QString::number(rate)});
        QVERIFY(tool.listening());
        QVERIFY(line.sim.waitForLog("master done", 1, 60000));
        QCOMPARE(tool.end(SIGTERM), 0);
        QVERIFY2(tool.err().isEmpty(), tool.err().constData());
        QVERIFY(tool.csv().bom && tool.csv().crlf);
        QCOMPARE(tool.csv().rows.value(0), kHeader);
        for (const QStringList &row : tool.csv().rows.mid(1))
            QVERIFY2(isRecordTime(row.value(0)), qPrintable(row.value(0)));

        // What the tool heard is what went on the line since it listens: the last of the master's
        // exchanges, the broken ones with their reason.
        QList<QStringList> heard;
        for (const QStringList &row : untimed(tool.csv()))
            if (row.last().isEmpty())
                heard << row;
            else
                QCOMPARE(row.last(), "CRC错误");
        const QList<QStringList> sent = rowsOnTheLine(line.sim.log());
        QVERIFY2(heard.size() >= sent.size() / 2, qPrintable(u"%1 of %2"_s.arg(heard.size()).arg(sent.size())));
        QCOMPARE(heard, sent.mid(sent.size() - heard.size()));
    }

    // --frames: every frame with its direction, each a frame that went on the line, and the
    // broken replies between them as bytes whose CRC failed, in the reply's place.
    void every_frame()
    {
        QTemporaryDir dir;
        MasterLine line({"--master", "1", "--corrupt", "0.3", "--interval", "30", "--polls", "60"});
        Listening tool(dir, {"--port", line.entry, "--rate", "19200", "--frames", "--no-header"});
        QVERIFY(tool.listening());
        QVERIFY(line.sim.waitForLog("master done", 1, 60000));
        QCOMPARE(tool.end(SIGINT), 0);
        QStringList frames;
        int broken = 0;
        for (const QStringList &row : tool.csv().rows) {
            QCOMPARE(row.size(), 6);
            QVERIFY(isRecordTime(row[0]));
            if (row[5] == "错误") {
                // Before any frame: the tool came in in the middle of one.
                if (row[1].isEmpty() && frames.isEmpty())
                    continue;
                QCOMPARE(row[1], "应答");
                ++broken;
                continue;
            }
            QCOMPARE(row[5], "正确");
            const QByteArray bytes = QByteArray::fromHex(row[4].toLatin1());
            QCOMPARE(row[2], QString::number(std::uint8_t(bytes[0])));
            QCOMPARE(row[3], QString::fromLatin1(bytes.mid(1, 1).toHex().toUpper()));
            frames << (row[1] == "请求" ? "request " : "reply ") + QString::fromLatin1(bytes.toHex(' '));
        }
        const QStringList sent = onTheLine(line.sim.log()).described();
        QVERIFY(frames.size() > 20);
        QCOMPARE(frames, sent.mid(sent.size() - frames.size()));
        QVERIFY(broken > 0);
    }

    // mbpoll, a master we did not write, polls pymodbus's slaves through the relay: each read it
    // made is a row with the values it printed.
    void hears_mbpoll_and_pymodbus()
    {
        if (QStandardPaths::findExecutable("mbpoll").isEmpty())
            QSKIP("mbpoll is missing (scripts/test installs it)");
        MbpollRelay line;
        QVERIFY(line.hasEnds());
        QVERIFY2(line.slave.isReady(), "Debian's pymodbus is missing (scripts/test installs it)");
        QTemporaryDir dir;
        Listening tool(dir, {"--port", "COM4=" + line.device, "--rate", "19200"});
        QVERIFY(tool.listening());

        struct Poll
        {
            int unit, function, start, count;
        };
        const QList<Poll> polls{{3, 3, 0, 8}, {17, 4, 2, 4}, {3, 4, 0, 24}, {17, 3, 6, 2}};
        QList<QStringList> printed;
        for (const Poll &p : polls) {
            const PollResult r = line.read(p.unit, p.function, p.start, p.count);
            QCOMPARE(r.exitCode, 0);
            QStringList row{QString::number(p.unit)};
            int faults = 0;
            for (int reg = 0; reg < 8; ++reg)
                row << (r.values.contains(reg + 1) ? cellOf(r.values[reg + 1]) : QString());
            for (int j = 0; j < p.count; ++j)
                faults += r.values.value(p.start + j + 1) == 65535;
            printed << (row << QString::number(faults) << QString());
        }
        // The relay hands the listener's end its bytes in an adapter's bursts: the last reply may
        // reach it after mbpoll has had it.
        QVERIFY(tool.printed(int(polls.size())));
        QCOMPARE(tool.end(SIGINT), 0);
        QCOMPARE(untimed(tool.csv()), printed);
    }

    // Bytes that never make a frame at the rate chosen, and a line where nothing comes: status 3,
    // and what came on stderr.
    void nothing_heard_data()
    {
        QTest::addColumn<bool>("master");
        QTest::addColumn<QStringList>("err");
        QTest::newRow("the wrong rate")
            << true << QStringList{"收到数据但无有效帧：波特率是否正确？", "no whole frame heard in", "of them skipped"};
        QTest::newRow("a silent line") << false << QStringList{"nothing heard in", "not one byte came"};
    }
    void nothing_heard()
    {
        QFETCH(bool, master);
        QFETCH(QStringList, err);
        QTemporaryDir dir;
        PtyPair silent;
        std::unique_ptr<MasterLine> line;
        QString entry = "COM4=" + silent.device();
        if (master) {
            line = std::make_unique<MasterLine>(QStringList{"--master", "1", "--interval", "20"});
            entry = line->entry;
        }
        Listening tool(dir, {"--port", entry, "--rate", "9600", "--seconds", "5"});
        QCOMPARE(tool.end(), 3);
        for (const QString &text : err)
            QVERIFY2(tool.err().contains(text.toUtf8()), tool.err().constData());
        QCOMPARE(tool.csv().rows, QList<QStringList>{kHeader});
    }

    // A port that does not open or cannot be listened to, and bad options.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("no such device") << QStringList{"--port", "COM4=/nonexistent/ttyUSB9"} << 1
                                        << QByteArray("orvane-tool: COM4: 设备 /nonexistent/ttyUSB9 不存在");
        // Refused before any connection is tried: nothing listens at port 1.
        QTest::newRow("a Modbus TCP entry") << QStringList{"--port", "COM7=tcp://127.0.0.1:1"} << 1
                                            << QByteArray("cannot listen to a Modbus TCP gateway");
        QTest::newRow("seconds 0") << QStringList{"--seconds", "0"} << 2 << QByteArray("--seconds needs a whole number");
        QTest::newRow("a request's option") << QStringList{"--count", "4"} << 2
                                            << QByteArray("--count is an option of --read: --listen sends no request");
        QTest::newRow("with --read") << QStringList{"--read"} << 2 << QByteArray("--listen does not go with --read");
        QTest::newRow("with a window option") << QStringList{"--poll"} << 2 << QByteArray("do not go with it");
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        Listening tool(dir, args);
        QCOMPARE(tool.end(), exitCode);
        QVERIFY2(tool.err().contains(err), tool.err().constData());
        QVERIFY(tool.csv().rows.isEmpty());
    }

    void optionsOfListenNeedIt()
    {
        QProcess tool;
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), {"--read", "--frames"});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().contains("--frames is an option of --listen"));
    }
};

QTEST_GUILESS_MAIN(TstListenCommand)
#include "tst_listen_command.moc"
