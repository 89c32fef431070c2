// orvane-tool --scan and --read with several addresses: the real program without a display,
// against the simulated line of modules and against pymodbus's serial server with several
// slaves on one line.

#include "support/csv_reader.h"
#include "support/program_env.h"
#include "support/pty_pair.h"
#include "support/pymodbus_line.h"
#include "support/sim_process.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane::test;

namespace {

const QStringList kHeader{"设备地址",    "波特率",      "1#温度(℃)", "1#湿度(%RH)", "2#温度(℃)", "2#湿度(%RH)",
                          "3#温度(℃)", "3#湿度(%RH)", "4#温度(℃)", "4#湿度(%RH)", "状态"};

struct Run
{
    int exitCode = -1;
    QByteArray err;
    ParsedCsv csv;
};

Run run(const QTemporaryDir &dir, const QStringList &args, int timeoutMs = 60000)
{
    QProcess tool;
    tool.setProcessEnvironment(withoutDisplay(dir));
    tool.start(qEnvironmentVariable("ORVANE_TOOL"), QStringList{"--settings", dir.filePath("comm.set")} + args);
    Run r;
    if (!tool.waitForFinished(timeoutMs) || tool.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = tool.exitCode();
    r.err = tool.readAllStandardError();
    r.csv = readCsvBytes(tool.readAllStandardOutput());
    return r;
}

// Rows by their first column, the header left out.
QMap<QString, QStringList> byAddress(const ParsedCsv &csv)
{
    QMap<QString, QStringList> rows;
    for (const QStringList &row : csv.rows.mid(1))
        rows.insert(row.value(0), row);
    return rows;
}

} // namespace

class TstScanCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void finds_the_simulated_line()
    {
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"),
                       {"--address", "3,17,42", "--baud", "38400", "--fault", "42:1", "--value", "1=-150"});
        QVERIFY(sim.isReady());
        const Run r = run(dir, {"--scan", "--port", "COM4=" + dir.filePath("module"), "--turnaround", "20"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.csv.bom);
        QVERIFY(r.csv.crlf);
        QCOMPARE(r.csv.rows.value(0), kHeader);
        const auto rows = byAddress(r.csv);
        QCOMPARE(rows.keys(), (QStringList{"17", "3", "42"}));
        for (const QStringList &row : rows) {
            QCOMPARE(row.size(), 11);
            QCOMPARE(row[1], "38400");
            QCOMPARE(row[10], "");
        }
        QCOMPARE(rows["3"][3], "-1.50");
        QCOMPARE(rows["17"][3], "-1.50");
        // 42's channel 1 reads the fault mark: no value in either of its columns.
        QCOMPARE(rows["42"][2], "");
        QVERIFY(!rows["3"][2].isEmpty());
        // Not a terminal: no progress on stderr.
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    }

    // Through a gateway the rate means nothing: each module is found once, at the line's rate,
    // and by its address over Modbus TCP too (its unit id there), in rows whose rate is empty.
    // A gateway that holds each reply back until the next one comes is found through the second
    // tries, the transaction ids telling the late reply from the one asked for. A gateway that
    // cannot be reached is a port that did not open.
    void through_a_gateway_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("Modbus TCP") << "tcp" << QStringList{};
        QTest::newRow("RTU over TCP") << "rtu+tcp" << QStringList{};
        QTest::newRow("Modbus TCP, replies glued in pairs") << "tcp" << QStringList{"--glue", "2000"};
    }
    void through_a_gateway()
    {
        QFETCH(QString, scheme);
        QFETCH(QStringList, faults);
        QStringList args = QStringList{"--listen", "127.0.0.1:0", "--address", "3,17"} + faults;
        if (scheme == "tcp")
            args << "--modbus-tcp";
        SimProcess sim(args);
        const quint16 port = sim.listeningPort();
        QVERIFY(port != 0);
        QTemporaryDir dir;
        const QString address = QStringLiteral("COM7=%1://127.0.0.1:%2").arg(scheme).arg(port);
        const Run r = run(dir, {"--scan", "--port", address, "--addresses", "1-20", "--turnaround", "20"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.csv.rows.size(), 3);
        const auto rows = byAddress(r.csv);
        QCOMPARE(rows.keys(), (QStringList{"17", "3"}));
        // One sweep, and no rate named; each module with all of its reading.
        for (const QStringList &row : rows) {
            QCOMPARE(row.size(), 11);
            QCOMPARE(row[1], "");
            QVERIFY(!row[9].isEmpty());
            QCOMPARE(row[10], "");
        }

        const Run refused = run(dir, {"--scan", "--port", QStringLiteral("COM7=%1://127.0.0.1:1").arg(scheme)});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("连接被拒绝"), refused.err.constData());
    }

    void none_found_and_noisy_rates_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("nobody answers") << QStringList{"--address", "2", "--drop", "1"} << QStringList{};
        QTest::newRow("replies that fail their checks")
            << QStringList{"--address", "2", "--corrupt", "1"} << QStringList{",19200,,,,,,,,,误码"};
    }
    void none_found_and_noisy_rates()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, rows);
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"), simArgs);
        QVERIFY(sim.isReady());
        const Run r = run(dir, {"--scan", "--port", "COM4=" + dir.filePath("module"), "--rates", "19200",
                                "--addresses", "1-4", "--no-header"});
        QCOMPARE(r.exitCode, 3);
        QStringList got;
        for (const QStringList &row : r.csv.rows)
            got << row.join(u',');
        QCOMPARE(got, rows);
    }

    // Progress goes to stderr when it is a terminal, written over itself, and is cleared
    // before each row and at the end; stdout has the rows alone. Behind a gateway no rate is
    // named.
    void progress_on_a_terminal_data()
    {
        QTest::addColumn<bool>("gateway");
        QTest::newRow("serial line") << false;
        QTest::newRow("gateway") << true;
    }
    void progress_on_a_terminal()
    {
        QFETCH(bool, gateway);
        QTemporaryDir dir;
        std::unique_ptr<SimProcess> sim;
        QString port;
        if (gateway) {
            sim = std::make_unique<SimProcess>(QStringList{"--listen", "127.0.0.1:0", "--address", "3"});
            port = QStringLiteral("COM7=rtu+tcp://127.0.0.1:%1").arg(sim->listeningPort());
        } else {
            sim = std::make_unique<SimProcess>(dir.filePath("module"), QStringList{"--address", "3"});
            QVERIFY(sim->isReady());
            port = "COM4=" + dir.filePath("module");
        }
        PtyPair terminal;
        QVERIFY(terminal.isValid());
        QProcess tool;
        tool.setProcessEnvironment(withoutDisplay(dir));
        tool.setStandardErrorFile(terminal.device());
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), {"--settings", dir.filePath("comm.set"), "--scan", "--port", port,
                                                         "--rates", "9600,19200", "--addresses", "1-5", "--no-header"});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(readCsvBytes(tool.readAllStandardOutput()).rows.value(0).mid(0, 2),
                 (QStringList{"3", gateway ? "" : "19200"}));
        const QString shown = QString::fromUtf8(terminal.read(4000, 2000));
        const QString rate = gateway ? "" : "9600 bit/s, ";
        QVERIFY2(shown.contains("\r" + rate + "读地址"), qPrintable(shown));
        QVERIFY(shown.contains(rate + "地址 5"));
        QCOMPARE(shown.contains("bit/s"), !gateway);
        QVERIFY(shown.contains("剩余"));
        QVERIFY(shown.endsWith("\r\033[K"));
    }

    // A module that answers its probe and then falls silent: listed with "无应答" and no
    // values, and the exit status says that a module came without its reading.
    void a_module_silent_after_its_probe()
    {
        QTemporaryDir dir;
        SimProcess sim(dir.filePath("module"), {"--address", "3,17,42", "--fall-silent", "17:2"});
        QVERIFY(sim.isReady());
        const Run r = run(dir, {"--scan", "--port", "COM4=" + dir.filePath("module"), "--rates", "19200",
                                "--addresses", "1-45", "--turnaround", "20"});
        QCOMPARE(r.exitCode, 3);
        const auto rows = byAddress(r.csv);
        QCOMPARE(rows.keys(), (QStringList{"17", "3", "42"}));
        QCOMPARE(rows["17"].join(u','), "17,19200,,,,,,,,,无应答");
        QVERIFY(!rows["3"][9].isEmpty());
        QCOMPARE(rows["42"][10], "");
    }

    // Several slaves of an independent implementation on one line; pymodbus answers whatever
    // the rate of the pseudo-terminal, so one rate is tried.
    void finds_pymodbus_slaves()
    {
        QTemporaryDir dir;
        PymodbusLine line(dir.path(), QList{5, 33, 150}, {2500, 3000});
        if (!line.isReady())
            QSKIP("python3-pymodbus or socat not installed (scripts/test installs them)");
        const Run r = run(dir, {"--scan", "--port", "COM4=" + line.device(), "--rates", "19200", "--addresses",
                                "1-63,150", "--function", "4"});
        QCOMPARE(r.exitCode, 0);
        const auto rows = byAddress(r.csv);
        QCOMPARE(rows.keys(), (QStringList{"150", "33", "5"}));
        // Each slave's own values: 25.00 + unit and 30.00 + unit.
        QCOMPARE(rows["5"].mid(1, 3), (QStringList{"19200", "30.00", "35.00"}));
        QCOMPARE(rows["33"].mid(2, 2), (QStringList{"58.00", "63.00"}));
        QCOMPARE(rows["150"].mid(2, 2), (QStringList{"175.00", "180.00"}));
    }

    // --read with several addresses: each poll asks each in turn, each row its own module's.
    void reads_several_in_turn_data()
    {
        QTest::addColumn<bool>("pymodbus");
        QTest::newRow("simulator") << false;
        QTest::newRow("pymodbus") << true;
    }
    void reads_several_in_turn()
    {
        QFETCH(bool, pymodbus);
        QTemporaryDir dir;
        std::unique_ptr<SimProcess> sim;
        std::unique_ptr<PymodbusLine> line;
        QString device;
        if (pymodbus) {
            line = std::make_unique<PymodbusLine>(dir.path(), QList{3, 17, 42}, QList{1000, 2000});
            if (!line->isReady())
                QSKIP("python3-pymodbus or socat not installed (scripts/test installs them)");
            device = line->device();
        } else {
            sim = std::make_unique<SimProcess>(dir.filePath("module"),
                                               QStringList{"--address", "3,17,42", "--fall-silent", "17:1"});
            QVERIFY(sim->isReady());
            device = dir.filePath("module");
        }
        const Run r = run(dir, {"--read", "--port", "COM4=" + device, "--rate", "19200", "--address", "3,17,42",
                                "--polls", "2", "--interval", "50", "--timeout", "150", "--no-header"});
        QCOMPARE(r.csv.rows.size(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(r.csv.rows[i].value(1), (QStringList{"3", "17", "42"}[i % 3]));
        if (pymodbus) {
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.csv.rows[1].value(2), "27.00");
            QCOMPARE(r.csv.rows[5].value(3), "62.00");
        } else {
            // 17 answered once, then fell silent; the others went on.
            QCOMPARE(r.exitCode, 3);
            QCOMPARE(r.csv.rows[1].value(11), "");
            QCOMPARE(r.csv.rows[4].value(11), "无应答");
            QCOMPARE(r.csv.rows[5].value(11), "");
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("--rates without --scan") << QStringList{"--rates", "9600"} << QByteArray("--rates is an option of --scan");
        QTest::newRow("bad addresses") << QStringList{"--scan", "--addresses", "0-63"}
                                       << QByteArray("--addresses: not a range or list");
        QTest::newRow("bad rates") << QStringList{"--scan", "--rates", "fast"} << QByteArray("--rates: not a list");
        QTest::newRow("turnaround too long") << QStringList{"--scan", "--turnaround", "10001"}
                                             << QByteArray("--turnaround");
        QTest::newRow("function 6") << QStringList{"--scan", "--function", "6"} << QByteArray("function 3 or 4");
        QTest::newRow("with --read") << QStringList{"--scan", "--read"} << QByteArray("do not go together");
        QTest::newRow("--count with --scan") << QStringList{"--scan", "--count", "2"}
                                             << QByteArray("--count is an option of --read");
        QTest::newRow("a bad address in a list") << QStringList{"--read", "--address", "3,x"}
                                                 << QByteArray("你输入的设备地址格式有误!");
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        const Run r = run(dir, args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(err), r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TstScanCommand)
#include "tst_scan_command.moc"
