// orvane-tool --read: the real program without a display, reading the simulated module and an
// independent slave; its rows as a CSV reader reads them, and its exit status.

#include "support/csv_reader.h"
#include "support/program_env.h"
#include "support/pymodbus_line.h"
#include "support/sim_process.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace orvane::test;

namespace {

// The twelve columns the tool writes first unless --no-header is given; outcomes reads the status
// from index 11, the fault count from index 10 and register values from index 2 up.
const QStringList kHeader{"时间", "设备地址", "1#温度(℃)", "1#湿度(%RH)", "2#温度(℃)", "2#湿度(%RH)",
                          "3#温度(℃)", "3#湿度(%RH)", "4#温度(℃)", "4#湿度(%RH)", "故障数", "状态"};

// The tool run as a user would from a terminal with no display, its settings in `dir`.
struct Run
{
    // Stays -1 when the tool did not end within 20 s or did not exit normally, so any comparison
    // with an expected status then fails.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    ParsedCsv csv;
};


// Starts the tool without waiting, so a caller can read its output while it runs or signal it; the
// program comes from ORVANE_TOOL, and --read plus the comm.set of `dir` always come before the
// caller's arguments.
void startTool(QProcess &tool, const QTemporaryDir &dir, const QStringList &args)
{
    tool.setProcessEnvironment(withoutDisplay(dir));
    tool.start(qEnvironmentVariable("ORVANE_TOOL"),
               QStringList{"--read", "--settings", dir.filePath("comm.set")} + args);
}

// Waits up to 20 s; on a timeout or an abnormal exit the Run keeps its defaults: exit code -1,
// empty output and no rows.
Run finish(QProcess &tool)
{
    Run r;
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = tool.exitCode();
    // Holds only what the caller has not already read, so a caller that drained stdout while the
    // tool ran must append this to its own bytes.
    r.out = tool.readAllStandardOutput();
    r.err = tool.readAllStandardError();
    r.csv = readCsvBytes(r.out);
    return r;
}

// Start and wait in one call, for the tests that need nothing from the tool while it runs.
Run run(const QTemporaryDir &dir, const QStringList &args)
{
    QProcess tool;
    startTool(tool, dir, args);
    return finish(tool);
}

} // namespace

class TstReadCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What each outcome looks like in the rows and the exit status.
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("toolArgs");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("statuses");
        // Simulator flags: registers 0, 1 and 5 get fixed values and channel 2 is made faulty;
        // each value shows divided by 100, so 2512 reads 25.12 and 4000 reads 40.00.
        const QStringList pinned{"--value", "0=2512", "--value", "1=-100", "--value", "5=4000", "--fault", "2"};
        // Two polls 50 ms apart give two rows with an empty status, and exit status 0.
        QTest::newRow("good") << pinned << QStringList{"--polls", "2", "--interval", "50"} << 0 << QStringList{"", ""};
        QTest::newRow("another device") << QStringList{"--answer-as", "9"} << QStringList{} << 3 << QStringList{"地址不符"};
        QTest::newRow("an exception") << QStringList{"--exception", "2", "--pad", "16"} << QStringList{} << 3
                                      << QStringList{"异常码02"};
        QTest::newRow("no reply") << QStringList{"--drop", "1"} << QStringList{"--timeout", "150"} << 3
                                  << QStringList{"无应答"};
        // Only the first reply is corrupted, yet the exit status is still 3: one failed row in the
        // run is enough.
        QTest::newRow("a bad reply, then good ones") << QStringList{"--corrupt", "1", "--bad-replies", "1"}
                                                     << QStringList{"--polls", "3", "--interval", "50"} << 3
                                                     << QStringList{"CRC错误", "", ""};
        // The --rate 9600 here follows the 19200 that outcomes puts first, and the row expects no
        // reply, so it is the later --rate that the tool uses.
        QTest::newRow("the wrong rate") << QStringList{} << QStringList{"--rate", "9600", "--timeout", "150"} << 3
                                        << QStringList{"无应答"};
    }
    void outcomes()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, toolArgs);
        QFETCH(int, exitCode);
        QFETCH(QStringList, statuses);
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"), simArgs);
        QVERIFY(sim.isReady());
        // COM4 is mapped straight to the simulator's device, so no ports.map is needed.
        const Run r = run(dir, QStringList{"--port", "COM4=" + dir.filePath("module"), "--rate", "19200"} + toolArgs);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(r.csv.bom);
        QVERIFY(r.csv.crlf);
        QCOMPARE(r.csv.rows.value(0), kHeader);
        // One row per poll after the header, so the status list also fixes how many polls ran.
        QCOMPARE(r.csv.rows.size(), statuses.size() + 1);
        for (int i = 0; i < statuses.size(); ++i) {
            const QStringList &row = r.csv.rows[i + 1];
            QVERIFY2(isRecordTime(row.value(0)), qPrintable(row.value(0)));
            // With no --address the rows carry address 1.
            QCOMPARE(row.value(1), "1");
            QCOMPARE(row.value(11), statuses[i]);
            // Values only where the reply was good.
            QCOMPARE(row.value(2).isEmpty(), !statuses[i].isEmpty());
        }
        if (QTest::currentDataTag() == QLatin1String("good")) {
            // Registers 0, 1 and 5 pinned, channel 2 (registers 2 and 3) faulty.
            const QStringList &row = r.csv.rows[1];
            // Register 1 was pinned to -100, so its column reads -1.00.
            QCOMPARE(row.value(2), "25.12");
            QCOMPARE(row.value(3), "-1.00");
            // Channel 2's faulty registers leave both of its columns empty.
            QCOMPARE(row.value(4), "");
            QCOMPARE(row.value(5), "");
            QCOMPARE(row.value(7), "40.00");
            QCOMPARE(row.value(10), "2");
        }
        // Failed replies show in the status column only; stderr stays empty for every row of the
        // table.
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    }

    // The values stand in the columns of the registers the request asked for.
    void startAndCount()
    {
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"), {"--value", "2=1111", "--value", "3=2222", "--value", "4=3333"});
        QVERIFY(sim.isReady());
        // --start 2 with --count 3 asks for registers 2 to 4; --no-header also drops the BOM,
        // which the next check expects.
        const Run r = run(dir, {"--port", "COM4=" + dir.filePath("module"), "--rate", "19200", "--start", "2",
                                "--count", "3", "--no-header"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!r.csv.bom);
        QCOMPARE(r.csv.rows.size(), 1);
        // mid(1) skips the time; each value lands at its register number plus 2, so 1111 from
        // register 2 reads 11.11 in column 4, and the columns of registers not asked for stay
        // empty.
        QCOMPARE(r.csv.rows[0].mid(1), (QStringList{"1", "", "", "11.11", "22.22", "33.33", "", "", "", "0", ""}));
    }

    // The port and rate of comm.set when no --port and --rate are given.
    void portAndRateOfCommSet()
    {
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"), {"--baud", "38400"});
        QVERIFY(sim.isReady());
        QFile set(dir.filePath("comm.set"));
        QVERIFY(set.open(QIODevice::WriteOnly));
        // Port number, then rate: COM3 at 38400, matching the simulator's rate.
        set.write("3,38400\r\n");
        set.close();
        QFile map(dir.filePath("orvane/ports.map"));
        QVERIFY(QDir().mkpath(dir.filePath("orvane")));
        QVERIFY(map.open(QIODevice::WriteOnly));
        map.write("COM3=" + dir.filePath("module").toLocal8Bit() + "\n");
        map.close();
        const Run r = run(dir, {});
        QCOMPARE(r.exitCode, 0);
        // No --polls gives a single poll: the header and one row.
        QCOMPARE(r.csv.rows.size(), 2);
    }

    // --port COMn alone: the entry as ports.map numbers it, over the port of comm.set.
    void portChosenAlone()
    {
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"), {});
        QVERIFY(sim.isReady());
        QFile set(dir.filePath("comm.set"));
        QVERIFY(set.open(QIODevice::WriteOnly));
        // comm.set names port 9, yet --port COM3 wins through the ports.map entry below; the rate
        // still comes from comm.set.
        set.write("9,19200\r\n");
        set.close();
        QVERIFY(QDir().mkpath(dir.filePath("orvane")));
        QFile map(dir.filePath("orvane/ports.map"));
        QVERIFY(map.open(QIODevice::WriteOnly));
        map.write("COM3=" + dir.filePath("module").toLocal8Bit() + "\n");
        map.close();
        const Run r = run(dir, {"--port", "COM3"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.csv.rows.size(), 2);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    }

    // A port that does not open, and values the window's boxes would refuse.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("no such device") << QStringList{"--port", "COM4=/nonexistent/ttyUSB9"} << 1
                                        << QByteArray("orvane-tool: COM4: 设备 /nonexistent/ttyUSB9 不存在");
        QTest::newRow("no port at all") << QStringList{} << 1 << QByteArray("orvane-tool: no port to read from");
        // COM16 stands for /dev/ttyS15 when nothing numbers it, which no machine here has.
        QTest::newRow("an entry that ports.map numbers none")
            << QStringList{"--port", "COM16"} << 1 << QByteArray("/orvane/ports.map numbers no device COM16");
        QTest::newRow("count 25") << QStringList{"--count", "25"} << 2
                                  << QByteArray("orvane-tool: 你输入的数据长度格式有误,正确的值应该为1-24!\n");
        // Both values are bad, but only the address message is required.
        QTest::newRow("address abc") << QStringList{"--address", "abc", "--count", "x"} << 2
                                     << QByteArray("orvane-tool: 你输入的设备地址格式有误!\n");
        QTest::newRow("interval 49") << QStringList{"--interval", "49"} << 2
                                     << QByteArray("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
        QTest::newRow("rate 0") << QStringList{"--rate", "0"} << 2 << QByteArray("--rate needs a whole number");
        QTest::newRow("with a window option") << QStringList{"--trend"} << 2 << QByteArray("do not go with it");
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        // An empty folder with no comm.set and no simulator: each refusal comes from the arguments
        // alone.
        const Run r = run(dir, args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(err), r.err.constData());
        // A refusal writes nothing to stdout, not even the header.
        QVERIFY(r.out.isEmpty());
    }

    void optionsOfReadNeedIt()
    {
        QProcess tool;
        // Neither --read nor --settings is given, and --count alone is refused with status 2.
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), {"--count", "4"});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().contains("--count is an option of --read"));
    }

    // SIGINT and SIGTERM end an endless run after the row in flight: every row is whole.
    void aSignalEndsItAfterTheRow_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void aSignalEndsItAfterTheRow()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"), {"--line-timing"});
        QVERIFY(sim.isReady());
        QProcess tool;
        // --polls 0 makes the run endless, so only the signal ends it.
        startTool(tool, dir, {"--port", "COM4=" + dir.filePath("module"), "--rate", "19200", "--polls", "0",
                              "--interval", "50"});
        QByteArray out;
        // Reads stdout while the tool runs until four CRLFs have come: the header and three rows.
        QVERIFY(QTest::qWaitFor([&] { return (out += tool.readAllStandardOutput()).count("\r\n") >= 4; }, 10000));
        ::kill(pid_t(tool.processId()), signal);
        const Run r = finish(tool);
        // The signal still gives a normal exit with status 0.
        QCOMPARE(r.exitCode, 0);
        out += r.out;
        // The last byte closes a row, so the signal did not cut a row short.
        QVERIFY(out.endsWith("\r\n"));
        const ParsedCsv csv = readCsvBytes(out);
        QVERIFY(csv.rows.size() >= 4);
        for (const QStringList &row : csv.rows.mid(1))
            QCOMPARE(row.size(), 12);
    }

    // An independent slave on the far end.
    void readsPymodbus()
    {
        QTemporaryDir dir;
        // 65436 is -100 as a signed 16-bit register, so its column reads -1.00; the 65535 register
        // leaves its column empty and the fault count at 1.
        PymodbusLine slave(dir.path(), 7, {2512, 65436, 4875, 1, 0, 20000, 65535, 30000});
        QVERIFY2(slave.isReady(), "socat or Debian's pymodbus is missing (scripts/test installs them)");
        // The slave opens its side a moment after it says it is ready: a few polls, and the last
        // one must be good.
        const Run r = run(dir, {"--port", "COM2=" + slave.device(), "--rate", "19200", "--address", "7",
                                "--polls", "20", "--interval", "100", "--timeout", "300"});
        // Twenty polls and the header; the earlier polls may fail while the slave opens its side,
        // so neither they nor the exit status are checked.
        QVERIFY(r.csv.rows.size() == 21);
        QCOMPARE(r.csv.rows.last().mid(1),
                 (QStringList{"7", "25.12", "-1.00", "48.75", "0.01", "0.00", "200.00", "", "-355.36", "1", ""}));
    }
};

// No display is opened for the test itself, as for the tool it starts.
QTEST_GUILESS_MAIN(TstReadCommand)
#include "tst_read_command.moc"
