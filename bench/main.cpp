// orvane-bench: how well the tool polls, against the line's limit and against mbpoll on the
// same simulated module. It prints figures and judges them against the targets; it asserts
// nothing.

#include "bench/event_profile.h"
#include "bench/figures.h"
#include "bench/report.h"

#include <cstdio>
#include <optional>

using namespace orvane::bench;

namespace {

struct Options
{
    PollSetup poll;
    std::vector<int> rates{9600, 19200, 38400};
    int starts = 10;
    bool mbpoll = true;
    bool soak = false;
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
    "  --no-mbpoll      leave out the run of mbpoll\n"
    "  --soak           memory over many polls: the tool alone, memory every 1000 polls\n"
    "  --hidden         the tool's window is not shown: polling without painting\n"
    "  --profile        where the tool's CPU time goes, by event (adds its own cost)\n"
    "  --sim PATH, --tool PATH, --probe PATH, --mbpoll PATH   the programs to use\n";

std::optional<Options> parse(const QStringList &args)
{
    Options o;
    bool pollsGiven = false;
    bool ratesGiven = false;
    bool startsGiven = false;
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
            o.mbpoll = false;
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
        o.mbpoll = false;
        o.poll.memoryEvery = 1000;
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
    // The tool's window runs in this process, headless; orvane-tool's own starts get Xvfb.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ProfilingApplication app(argc, argv);
    const std::optional<Options> options = parse(app.arguments().mid(1));
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<RateFigures> rates;
    for (int rate : options->rates) {
        PollSetup setup = options->poll;
        setup.rate = rate;
        printRateHeading(setup);
        rates.push_back(measureRate(options->programs, setup, options->mbpoll));
        printRate(rates.back(), options->programs);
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
