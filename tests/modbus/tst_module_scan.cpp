// The scan of a line against the simulated line of modules, over a real pseudo-terminal.

#include "modbus/exchange_client.h"
#include "modbus/module_scan.h"
#include "serial/serial_comm.h"
#include "support/sim_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// A client on COM1, which stands for the simulator's line; the port left as `open` says, at
// `settings`.
std::unique_ptr<ExchangeClient> clientOn(const QString &device, bool open, const QString &settings = "9600,N,8,1")
{
    PortMap ports;
    ports.map(1, device);
    auto line = std::make_unique<SerialCommControl>(ports);
    line->setCommPort(1);
    line->setSettings(settings);
    if (open)
        line->setPortOpen(true);
    return std::make_unique<ExchangeClient>(std::move(line));
}

QList<int> addressesOf(const QList<FoundModule> &found)
{
    QList<int> list;
    for (const FoundModule &f : found)
        list << f.address;
    std::sort(list.begin(), list.end());
    return list;
}

ScanResult runScan(ModuleScan &scan, int timeoutMs = 60000)
{
    QSignalSpy finished(&scan, &ModuleScan::finished);
    scan.start();
    if (finished.isEmpty() && !finished.wait(timeoutMs))
        return {.failure = "did not finish"};
    return scan.result();
}

} // namespace

class TstModuleScan : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString link() const { return m_dir.filePath("line"); }

private Q_SLOTS:
    void time_limits_data()
    {
        QTest::addColumn<int>("registers");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("turnaround");
        QTest::addColumn<int>("limit");
        // (8 + 7) bytes of 10 bits: 15.6 ms at 9600, 7.8 at 19200, 3.9 at 38400, rounded up.
        QTest::newRow("probe at 9600") << 1 << 9600 << 50 << 66;
        QTest::newRow("probe at 19200") << 1 << 19200 << 50 << 58;
        QTest::newRow("probe at 38400") << 1 << 38400 << 50 << 54;
        QTest::newRow("eight registers at 9600, no turnaround") << 8 << 9600 << 0 << 31;
    }
    void time_limits()
    {
        QFETCH(int, registers);
        QFETCH(int, rate);
        QFETCH(int, turnaround);
        QFETCH(int, limit);
        ScanPlan plan;
        plan.turnaround = std::chrono::milliseconds(turnaround);
        QCOMPARE(int(plan.read(1, registers).timeLimitAt(rate).count()), limit);
    }

    // The default plan: 63 addresses at three rates, and what it takes when nothing answers.
    void default_plan()
    {
        const ScanPlan plan;
        QCOMPARE(plan.rates, (QList<std::int32_t>{9600, 19200, 38400}));
        QCOMPARE(plan.addresses.size(), 63);
        QCOMPARE(plan.addresses.front(), 1);
        QCOMPARE(plan.addresses.back(), 63);
        // Query (14 bytes) and 63 probes, each tried twice, at each rate: 65 + 2 * 63 * 66,
        // 58 + 2 * 63 * 58, 54 + 2 * 63 * 54.
        QCOMPARE(int(plan.longest().count()), 65 + 2 * 63 * 66 + 58 + 2 * 63 * 58 + 54 + 2 * 63 * 54);
    }

    void address_lists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("list");
        QTest::addColumn<bool>("ok");
        QTest::newRow("range") << "1-5" << QList{1, 2, 3, 4, 5} << true;
        QTest::newRow("list") << "3,17,42" << QList{3, 17, 42} << true;
        QTest::newRow("both, blanks, once each") << " 9, 1-3 ,2" << QList{9, 1, 2, 3} << true;
        QTest::newRow("one") << "247" << QList{247} << true;
        QTest::newRow("248") << "1-248" << QList<int>{} << false;
        QTest::newRow("0") << "0" << QList<int>{} << false;
        QTest::newRow("backwards") << "9-3" << QList<int>{} << false;
        QTest::newRow("empty entry") << "3,,4" << QList<int>{} << false;
        QTest::newRow("words") << "all" << QList<int>{} << false;
        QTest::newRow("two dashes") << "1-2-3" << QList<int>{} << false;
    }
    void address_lists()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, list);
        QFETCH(bool, ok);
        const auto parsed = parseAddressList(text);
        QCOMPARE(parsed.has_value(), ok);
        if (ok)
            QCOMPARE(*parsed, list);
    }

    // Three modules at 19200: found there and nowhere else, each with its own first reading,
    // and the line left closed at 9600 as it was found.
    void finds_a_line_of_modules()
    {
        SimProcess sim(link(), {"--address", "3,17,42", "--baud", "19200", "--fault", "17:2", "--value", "0=1234"});
        QVERIFY(sim.isReady());
        auto client = clientOn(link(), false);
        ScanPlan plan;
        plan.turnaround = 20ms;
        ModuleScan scan(*client, plan);
        QSignalSpy progress(&scan, &ModuleScan::progress);
        const ScanResult result = runScan(scan);
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        QCOMPARE(addressesOf(result.found), (QList{3, 17, 42}));
        for (const FoundModule &f : result.found) {
            QCOMPARE(f.rate, 19200);
            QCOMPARE(int(f.reading.address), f.address);
            QCOMPARE(f.reading.values[0], std::optional(12.34));
            // 17's channel 2 reads the fault mark in both its registers.
            QCOMPARE(f.reading.faultMarks, f.address == 17 ? 2 : 0);
            QCOMPARE(f.reading.values[2].has_value(), f.address != 17);
        }
        // The collision of the three answers to the query is no fault of the line.
        QVERIFY(result.noisy.isEmpty());
        QVERIFY(!result.cancelled);
        QCOMPARE(client->line().portOpen(), std::optional(false));
        QCOMPARE(client->line().settings(), "9600,N,8,1");
        // Progress came for every request, with the time left going down to nothing.
        QVERIFY(progress.size() >= 3 * 64);
        const auto last = progress.last().at(0).value<ScanProgress>();
        QCOMPARE(last.rate, 38400);
        QVERIFY(last.left <= 54ms);
    }

    // Module 17 loses replies on the way, or falls silent after its probe: a probe is tried
    // twice before its address is called empty, a first reading three times before the module
    // is listed without values and with "无应答". The others are found as ever.
    void a_module_that_misses_replies_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("reads");  // that reached 17
        // 17's replies in turn: the address query's (in the collision), the probe's, the rest.
        QTest::newRow("the probe's reply lost") << QStringList{"--drop-once", "17:2"} << true << "" << 3;
        QTest::newRow("both tries of the probe lost")
            << QStringList{"--drop-once", "17:2", "--drop-once", "17:3"} << false << "" << 2;
        QTest::newRow("the first reading's reply lost") << QStringList{"--drop-once", "17:3"} << true << "" << 3;
        QTest::newRow("the first reading lost twice")
            << QStringList{"--drop-once", "17:3", "--drop-once", "17:4"} << true << "" << 4;
        QTest::newRow("silent after its probe") << QStringList{"--fall-silent", "17:2"} << true << "无应答" << 4;
    }
    void a_module_that_misses_replies()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, listed);
        QFETCH(QString, status);
        QFETCH(int, reads);
        SimProcess sim(link(), QStringList{"--address", "3,17,42", "--verbose"} + simArgs);
        QVERIFY(sim.isReady());
        auto client = clientOn(link(), true, "19200,N,8,1");
        ScanPlan plan;
        plan.rates = {19200};
        plan.addresses = {3, 17, 42};
        ModuleScan scan(*client, plan);
        const ScanResult result = runScan(scan);
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        QCOMPARE(addressesOf(result.found), listed ? (QList{3, 17, 42}) : (QList{3, 42}));
        for (const FoundModule &f : result.found) {
            const bool seventeen = f.address == 17;
            QCOMPARE(recordedStatusText(f.reading.status), seventeen ? status : QString());
            // All eight values, or none at all: never a reading that looks like fault marks.
            for (const auto &value : f.reading.values)
                QCOMPARE(value.has_value(), f.reading.answered());
        }
        QCOMPARE(result.silent(), int(!status.isEmpty()));
        QCOMPARE(result.withoutReading(), int(!status.isEmpty()));
        QVERIFY(result.noisy.isEmpty());
        QCOMPARE(int(sim.log().count("rx 11 03 00 00 00")), reads);
    }

    // A lone module answers the address query, and is read at once, before the sweep.
    void a_lone_module_is_found_by_the_query()
    {
        SimProcess sim(link(), {"--address", "40", "--baud", "38400"});
        QVERIFY(sim.isReady());
        auto client = clientOn(link(), true, "38400,N,8,1");
        ScanPlan plan;
        plan.rates = {38400};
        ModuleScan scan(*client, plan);
        int doneWhenFound = -1;
        connect(&scan, &ModuleScan::found, this, [&] { doneWhenFound = scan.result().found.size(); });
        QSignalSpy progress(&scan, &ModuleScan::progress);
        QSignalSpy found(&scan, &ModuleScan::found);
        scan.start();
        QVERIFY(found.wait(5000));
        // The query, the read of its answer and the first reading: nothing of the sweep yet.
        QVERIFY(progress.last().at(0).value<ScanProgress>().done <= 3);
        QCOMPARE(found.first().at(0).value<FoundModule>().address, 40);
        QSignalSpy finished(&scan, &ModuleScan::finished);
        QVERIFY(finished.wait(20000));
        // Not found a second time by the sweep.
        QCOMPARE(scan.result().found.size(), 1);
        QCOMPARE(doneWhenFound, 1);
        QCOMPARE(client->line().portOpen(), std::optional(true));
    }

    // Cancelled in the middle: the line as it was found, open at 38400, and nothing more sent.
    void cancel_leaves_the_line_as_found()
    {
        SimProcess sim(link(), {"--address", "60", "--baud", "9600", "--verbose"});
        QVERIFY(sim.isReady());
        auto client = clientOn(link(), true, "38400,N,8,1");
        ModuleScan scan(*client, ScanPlan{});
        QSignalSpy finished(&scan, &ModuleScan::finished);
        QSignalSpy progress(&scan, &ModuleScan::progress);
        scan.start();
        QVERIFY(QTest::qWaitFor([&] { return progress.size() >= 5; }, 10000));
        scan.cancel();
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().at(0).value<ScanResult>().cancelled);
        QVERIFY(!scan.running());
        QCOMPARE(client->line().settings(), "38400,N,8,1");
        QCOMPARE(client->line().portOpen(), std::optional(true));
        QVERIFY(!client->busy());
        // What was already under way has reached the simulator's log by then.
        QTest::qWait(200);
        const int sent = sim.log().count("rx ");
        QTest::qWait(300);
        QCOMPARE(sim.log().count("rx "), sent);
    }

    // Replies that fail their checks: the rate is listed as noisy and no module is made of
    // them, neither the one asked nor the one the reply names.
    void broken_replies_make_a_noisy_rate_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("corrupted") << QStringList{"--corrupt", "1"};
        QTest::newRow("from another address") << QStringList{"--answer-as", "4"};
    }
    void broken_replies_make_a_noisy_rate()
    {
        QFETCH(QStringList, simArgs);
        SimProcess sim(link(), QStringList{"--address", "2", "--baud", "19200"} + simArgs);
        QVERIFY(sim.isReady());
        auto client = clientOn(link(), true, "19200,N,8,1");
        ScanPlan plan;
        plan.rates = {19200};
        plan.addresses = {1, 2, 3, 4};
        ModuleScan scan(*client, plan);
        const ScanResult result = runScan(scan);
        QVERIFY(result.found.isEmpty());
        QCOMPARE(result.noisy.size(), 1);
        QCOMPARE(result.noisy[0].rate, 19200);
        // The probe and its one retry; a corrupted answer to the query may add one.
        QVERIFY(result.noisy[0].brokenReplies >= 2);
        QVERIFY(result.noisy[0].brokenReplies <= 3);
    }

    void a_port_that_does_not_open()
    {
        auto client = clientOn(m_dir.filePath("nothing-here"), false);
        ModuleScan scan(*client, ScanPlan{});
        const ScanResult result = runScan(scan, 5000);
        QVERIFY(!result.failure.isEmpty());
        QVERIFY(result.found.isEmpty());
        QCOMPARE(client->line().portOpen(), std::optional(false));
    }
};

QTEST_GUILESS_MAIN(TstModuleScan)
#include "tst_module_scan.moc"
