// orvane-bench: how well the tool polls, against the line's limit and against mbpoll on the
// same simulated module. It prints figures and judges them against the targets; it asserts
// nothing.

#include "bench/event_profile.h"
#include "bench/figures.h"
#include "bench/report.h"
#include "bench/xvfb_server.h"

#include <cstdio>
#include <optional>

using namespace orvane::bench;

namespace {

struct Options
{
    PollSetup poll;
    std::vector<int> rates{9600, 19200, 38400};
    int starts = 10;
    int runs = 1;
    int mbpollRuns = 3;  // 0: no mbpoll
    bool soak = false;
    bool xcb = false;
    Programs programs{QStringLiteral(ORVANE_BENCH_SIM), QStringLiteral(ORVANE_BENCH_PROBE),
                      QStringLiteral(ORVANE_BENCH_TOOL), QStringLiteral("mbpoll")};
};

constexpr const char *kUsage =
    "Usage: orvane-bench [OPTION]...\n"
    "  --polls N        polls per rate (default 1200; 10000 with --soak)\n"
    "  --rates LIST     rates in bit/s, comma-separated (default 9600,19200,38400;\n"
    "                   19200 with --soak)\n"
    "  --registers N    registers per request, 1 to 24 (default 8)\n"
    "  --interval MS    poll interval, 50 to 60000 (default 50)\n"
    "  --starts N       starts of orvane-tool for the start-up time, 0 for none (default 10;\n"
    "                   0 with --soak)\n"
    "  --runs N         measure each rate N times, and print the median and the spread of\n"
    "                   the CPU figures (default 1)\n"
    "  --platform P     offscreen (default): the window is drawn into memory only;\n"
    "                   xcb: on an Xvfb display that the benchmark starts and stops, the\n"
    "                   X server's CPU printed beside the tool's\n"
    "  --mbpoll-runs N  runs of mbpoll a rate on the module with line timing, and as many\n"
    "                   on one without (default 3)\n"
    "  --no-mbpoll      leave out the runs of mbpoll\n"
    "  --soak           memory over many polls: the tool alone, memory every 1000 polls\n"
    "  --idle MS        before the polls, the CPU of this long with the port open and\n"
    "                   nothing polled, 0 for none (default 5000; 0 with --soak)\n"
    "  --hidden         the tool's window is not shown: polling without painting\n"
    "  --no-line-timing the tool polls a module that writes each reply at once, not byte\n"
    "                   by byte as a line delivers it (mbpoll runs on both all the same)\n"
    "  --profile        where the tool's CPU time goes, by event (adds its own cost)\n"
    "  --sim PATH, --tool PATH, --probe PATH, --mbpoll PATH   the programs to use\n";

std::optional<Options> parse(const QStringList &args)
{
    Options o;
    bool pollsGiven = false;
    bool ratesGiven = false;
    bool startsGiven = false;
    bool idleGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const auto number = [&](int low, int high) -> std::optional<int> {
            bool ok = false;
            const int n = i + 1 < args.size() ? args[++i].toInt(&ok) : 0;
            return ok && n >= low && n <= high ? std::optional(n) : std::nullopt;
        };
        const auto text = [&]() -> std::optional<QString> {
            return i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt;
        };
        std::optional<int> n;
        std::optional<QString> t;
        if (a == u"--polls" && (n = number(2, 10'000'000))) {
            o.poll.polls = *n;
            pollsGiven = true;
        } else if (a == u"--registers" && (n = number(1, 24))) {
            o.poll.registers = *n;
        } else if (a == u"--interval" && (n = number(50, 60000))) {
            o.poll.intervalMs = *n;
        } else if (a == u"--starts" && (n = number(0, 1000))) {
            o.starts = *n;
            startsGiven = true;
        } else if (a == u"--rates" && (t = text())) {
            o.rates.clear();
            for (const QString &r : t->split(u',', Qt::SkipEmptyParts)) {
                const int rate = r.toInt();
                if (rate != 9600 && rate != 19200 && rate != 38400)
                    return std::nullopt;
                o.rates.push_back(rate);
            }
            if (o.rates.empty())
                return std::nullopt;
            ratesGiven = true;
        } else if (a == u"--no-mbpoll") {
            o.mbpollRuns = 0;
        } else if (a == u"--mbpoll-runs" && (n = number(0, 100))) {
            o.mbpollRuns = *n;
        } else if (a == u"--runs" && (n = number(1, 100))) {
            o.runs = *n;
        } else if (a == u"--platform" && (t = text()) && (*t == u"xcb" || *t == u"offscreen")) {
            o.xcb = *t == u"xcb";
        } else if (a == u"--idle" && (n = number(0, 600000))) {
            o.poll.idleMs = *n;
            idleGiven = true;
        } else if (a == u"--no-line-timing") {
            o.poll.lineTiming = false;
        } else if (a == u"--hidden") {
            o.poll.hidden = true;
        } else if (a == u"--profile") {
            o.poll.profile = true;
        } else if (a == u"--soak") {
            o.soak = true;
        } else if (a == u"--sim" && (t = text())) {
            o.programs.sim = *t;
        } else if (a == u"--tool" && (t = text())) {
            o.programs.tool = *t;
        } else if (a == u"--probe" && (t = text())) {
            o.programs.probe = *t;
        } else if (a == u"--mbpoll" && (t = text())) {
            o.programs.mbpoll = *t;
        } else {
            return std::nullopt;
        }
    }
    if (o.soak) {
        o.mbpollRuns = 0;
        o.poll.memoryEvery = 1000;
        if (!idleGiven)
            o.poll.idleMs = 0;
        if (!pollsGiven)
            o.poll.polls = 10000;
        if (!ratesGiven)
            o.rates = {19200};
        if (!startsGiven)
            o.starts = 0;
    }
    return o;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::optional<Options> options = parse(arguments);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The tool's window runs in this process: headless, or on an X server of its own, which has
    // to be there before the application connects to it. orvane-tool's own starts get another.
    XvfbServer server;
    if (options->xcb) {
        if (const QString error = server.start(); !error.isEmpty()) {
            std::fprintf(stderr, "orvane-bench: %s\n", qPrintable(error));
            return 1;
        }
        qputenv("DISPLAY", server.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        options->poll.serverPid = server.pid();
        std::printf("the window on Xvfb %s (pid %d), platform xcb\n", qPrintable(server.display()), int(server.pid()));
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ProfilingApplication app(argc, argv);
    std::vector<RateFigures> rates;
    std::vector<RateSpread> spreads;
    for (int rate : options->rates) {
        PollSetup setup = options->poll;
        setup.rate = rate;
        std::vector<RateFigures> runs;
        for (int run = 0; run < options->runs; ++run) {
            if (options->runs > 1)
                std::printf("\n-- run %d of %d --", run + 1, options->runs);
            printRateHeading(setup);
            runs.push_back(measureRate(options->programs, setup, options->mbpollRuns));
            printRate(runs.back(), options->programs);
        }
        spreads.push_back(spreadOfRuns(runs));
        printRuns(spreads.back(), options->runs);
        rates.insert(rates.end(), runs.begin(), runs.end());
    }
    std::optional<StartupFigures> startup;
    if (options->starts > 0) {
        printStartupHeading(options->rates.front(), options->starts);
        startup = measureStartup(options->programs, options->rates.front(), options->starts);
        printStartup(*startup);
    }
    printSummary(rates, startup, options->poll.intervalMs, options->soak);
    return 0;
}
