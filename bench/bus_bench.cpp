// orvane-bus-bench: the scan and the overview against the line's own limit, on the simulated
// line of modules with line timing (each reply byte when a real line would deliver it). It
// prints figures with their spread over the runs and asserts nothing.
//
//   orvane-bus-bench [--runs N] [--seconds S] [--rate R]
//
// - the default sweep (63 addresses at 9600, 19200 and 38400) on a line of three modules at
//   --rate: its time against the sum of the time limits of the requests it sent (each the
//   request's and the reply's time on the line plus the turnaround), target at most 1.2 times
//   that and at most 15 s;
// - a lone module at --rate found by the address query: target within 1 s;
// - the overview polling the three modules as fast as the line allows for S seconds: polls
//   a second against what the line can carry (request, the module's 3.5 characters of
//   turnaround and reply, ten bits a byte), target at least 80 %, and no reply lost.

#include "modbus/exchange_client.h"
#include "modbus/module_scan.h"
#include "polling/bus_poller.h"
#include "serial/serial_comm.h"
#include "support/clocks.h"
#include "support/sim_process.h"
#include "support/stats.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<ExchangeClient> clientOn(const QString &device, int rate)
{
    PortMap ports;
    ports.map(1, device);
    auto line = std::make_unique<SerialCommControl>(ports);
    line->setCommPort(1);
    line->setSettings(u"%1,N,8,1"_s.arg(rate));
    line->setPortOpen(true);
    return std::make_unique<ExchangeClient>(std::move(line));
}

void print(const char *what, const Summary &s, const char *unit)
{
    std::printf("  %-44s median %8.3f %s  (min %.3f, max %.3f, n %zu)\n", what, s.median, unit, s.min, s.max, s.count);
}

// Counts every request the scan sends and adds up their time limits, from its progress.
struct SweepRun
{
    double seconds = 0;
    double limitsSeconds = 0;
    int found = 0;
};

SweepRun sweep(const QString &link, int rate)
{
    auto client = clientOn(link, rate);
    ScanPlan plan;
    ModuleScan scan(*client, plan);
    SweepRun run;
    // Each progress report announces one request; its limit follows from what it is.
    QObject::connect(&scan, &ModuleScan::progress, &scan, [&](const ScanProgress &p) {
        const ExchangeRequest request = p.address ? plan.probe(*p.address) : plan.query();
        run.limitsSeconds += request.timeLimitAt(p.rate).count() / 1000.0;
    });
    QSignalSpy finished(&scan, &ModuleScan::finished);
    const std::int64_t start = nowNs();
    scan.start();
    finished.wait(120000);
    run.seconds = (nowNs() - start) / 1e9;
    run.found = int(scan.result().found.size());
    return run;
}

double findLone(const QString &link, int rate)
{
    auto client = clientOn(link, rate);
    ScanPlan plan;
    plan.rates = {rate};
    ModuleScan scan(*client, plan);
    QSignalSpy found(&scan, &ModuleScan::found);
    const std::int64_t start = nowNs();
    scan.start();
    if (!found.wait(10000))
        return -1;
    const double seconds = (nowNs() - start) / 1e9;
    scan.cancel();
    return seconds;
}

struct OverviewRun
{
    double pollsPerSecond = 0;
    long long failures = 0;
};

OverviewRun overview(const QString &link, int rate, int seconds)
{
    auto client = clientOn(link, rate);
    BusPoller poller(*client);
    poller.setModules({3, 17, 42});
    poller.setRoundInterval(0ms);
    poller.start();
    // A plain event loop: QTest::qWait sleeps between its rounds of events.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    OverviewRun run{poller.pollsPerSecond(), 0};
    for (const ModuleStatus &m : poller.modules())
        run.failures += m.failures;
    poller.stop();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    // The simulator of this build, unless the environment names another.
    if (qEnvironmentVariableIsEmpty("ORVANE_SIM"))
        qputenv("ORVANE_SIM", ORVANE_BENCH_SIM);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Runs of each figure (default 3)."_s, u"N"_s, u"3"_s);
    const QCommandLineOption secondsOption(u"seconds"_s, u"Seconds of overview polling a run (default 10)."_s, u"S"_s,
                                           u"10"_s);
    const QCommandLineOption rateOption(u"rate"_s, u"The modules' rate: 9600, 19200 or 38400 (default 19200)."_s,
                                        u"R"_s, u"19200"_s);
    parser.addOptions({runsOption, secondsOption, rateOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const int rate = parser.value(rateOption).toInt();
    if (rate != 9600 && rate != 19200 && rate != 38400) {
        std::fprintf(stderr, "orvane-bus-bench: --rate is one of 9600, 19200, 38400\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString rateText = QString::number(rate);
    std::printf("orvane-bus-bench: modules at %d bit/s with line timing, %d runs\n", rate, runs);

    {
        SimProcess line(dir.filePath(u"three"_s), {u"--address"_s, u"3,17,42"_s, u"--baud"_s, rateText, u"--line-timing"_s});
        std::vector<double> times, ratios;
        int wrong = 0;
        for (int r = 0; r < runs; ++r) {
            const SweepRun run = sweep(line.link(), rate);
            times.push_back(run.seconds);
            ratios.push_back(run.seconds / run.limitsSeconds);
            wrong += run.found != 3;
        }
        std::printf("sweep of 1-63 at 9600,19200,38400, three modules (target: <= 1.2 x limits, <= 15 s)\n");
        print("time", summarise(times), "s");
        print("time / sum of the requests' limits", summarise(ratios), "x");
        std::printf("  runs that did not find exactly 3, 17, 42: %d\n", wrong);
    }
    {
        SimProcess lone(dir.filePath(u"lone"_s), {u"--address"_s, u"40"_s, u"--baud"_s, rateText, u"--line-timing"_s});
        std::vector<double> times;
        for (int r = 0; r < runs; ++r)
            times.push_back(findLone(lone.link(), rate));
        std::printf("a lone module found by the address query (target: <= 1 s)\n");
        print("time to found", summarise(times), "s");
    }
    {
        SimProcess line(dir.filePath(u"poll"_s), {u"--address"_s, u"3,17,42"_s, u"--baud"_s, rateText, u"--line-timing"_s});
        // A poll on the line: the request, the module's 3.5 characters, the reply of 8 registers.
        const double charsPerPoll = protocol::kRequestLength + 3.5 + protocol::readReplyLength(8);
        const double capacity = rate / 10.0 / charsPerPoll;
        std::vector<double> rates, shares;
        long long failures = 0;
        for (int r = 0; r < runs; ++r) {
            const OverviewRun run = overview(line.link(), rate, seconds);
            rates.push_back(run.pollsPerSecond);
            shares.push_back(run.pollsPerSecond / capacity * 100);
            failures += run.failures;
        }
        std::printf("overview of three modules, 8 registers, as fast as the line allows, %d s a run\n", seconds);
        std::printf("  (target: >= 80 %% of %.1f polls/s the line carries, no reply lost)\n", capacity);
        print("polls a second", summarise(rates), "/s");
        print("share of the line's capacity", summarise(shares), "%");
        std::printf("  replies lost (failed or missing): %lld\n", failures);
    }
    return 0;
}
