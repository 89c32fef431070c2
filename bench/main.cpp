// orvane-bench: how well the tool polls, against the line's limit and against mbpoll on the
// same simulated module. It prints figures and judges them against the targets; it asserts
// nothing.

#include "bench/clock.h"
#include "bench/event_profile.h"
#include "bench/mbpoll_run.h"
#include "bench/sim_line.h"
#include "bench/startup_run.h"
#include "bench/stats.h"
#include "bench/tool_run.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <unistd.h>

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

const char *mark(bool met) { return met ? "met" : "MISSED"; }

double mebibytes(long long bytes) { return double(bytes) / (1024.0 * 1024.0); }

// What one poll costs the line: 10 bits a byte, 3.5 characters of turnaround before the reply
// and 3.5 of silence before the next request.
struct LineBudget
{
    int requestBytes = 8;
    int replyBytes = 0;
    double charMs = 0;
    double exchangeMs() const { return (requestBytes + 3.5 + replyBytes) * charMs; }
    double cycleMs() const { return exchangeMs() + 3.5 * charMs; }
    // The simulator is handed the request at once by its pty: it times turnaround and reply.
    double simulatedMs() const { return (3.5 + replyBytes) * charMs; }
};

// Per rate, what the summary needs.
struct RateResult
{
    int rate = 0;
    int lost = 0;
    double periodMeanMs = 0;
    double periodP99ErrorMs = 0;
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
    double cpuPerPollMs = 0;
    double mbpollCpuPerPollMs = 0;  // 0: not run
    long long memoryGrowth = 0;
    int polls = 0;
};

// Other work on the machine shows in every timing here; the load says how much there was.
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

// CPU time the host took from this virtual machine so far (the steal column), in ms.
long long stolenMs()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    return fields.size() > 8 ? fields[8].toLongLong() * 1000 / ::sysconf(_SC_CLK_TCK) : 0;
}

Summary periodsOf(const std::vector<std::int64_t> &stamps)
{
    std::vector<double> ms;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        ms.push_back(toMs(stamps[i] - stamps[i - 1]));
    return summarise(ms);
}

Summary periodErrors(const std::vector<std::int64_t> &stamps, double intervalMs)
{
    std::vector<double> ms;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        ms.push_back(std::abs(toMs(stamps[i] - stamps[i - 1]) - intervalMs));
    return summarise(ms);
}

// Each reply's last byte on the line paired with the first handled reply after it; a reply
// that was not decoded before the next one's last byte counts as not paired.
std::vector<double> latencies(const std::vector<Exchange> &seen, const std::vector<std::int64_t> &handled)
{
    std::vector<double> ms;
    std::size_t h = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i].lastReplyByteNs)
            continue;
        while (h < handled.size() && handled[h] < seen[i].lastReplyByteNs)
            ++h;
        if (h == handled.size())
            break;
        const bool beforeNext = i + 1 >= seen.size() || !seen[i + 1].lastReplyByteNs
            || handled[h] < seen[i + 1].lastReplyByteNs;
        if (beforeNext)
            ms.push_back(toMs(handled[h] - seen[i].lastReplyByteNs));
    }
    return ms;
}

void printPeriod(const char *label, const std::vector<std::int64_t> &stamps, double intervalMs)
{
    const Summary p = periodsOf(stamps);
    const Summary e = periodErrors(stamps, intervalMs);
    std::printf("           %-27s mean %.3f ms (%+.3f %%), sd %.3f ms; |error| p99 %.3f ms, max %.3f ms\n", label,
                p.mean, (p.mean - intervalMs) / intervalMs * 100, p.sd, e.p99, e.max);
}

RateResult benchRate(const Options &o, int rate)
{
    RateResult result;
    result.rate = rate;
    PollSetup setup = o.poll;
    setup.rate = rate;
    const LineBudget line{8, 2 * setup.registers + 5, 10'000.0 / rate};

    std::printf("\n== %d bit/s: %d registers every %d ms, %d polls ==\n", rate, setup.registers, setup.intervalMs,
                setup.polls);
    std::printf("line       one poll: request %d B + 3.5 ch turnaround + reply %d B = %.2f ms; with 3.5 ch before the\n"
                "           next request %.2f ms: at most %.1f polls/s; at %d ms the line is busy %.0f %%\n",
                line.requestBytes, line.replyBytes, line.exchangeMs(), line.cycleMs(), 1000.0 / line.cycleMs(),
                setup.intervalMs, line.exchangeMs() / setup.intervalMs * 100);

    std::printf("           load average before: %s\n", loadAverage().constData());
    const long long stolenBefore = stolenMs();
    QTemporaryDir folder;
    SimLine sim(o.programs, folder.path(), rate, setup.address);
    if (!sim.isReady()) {
        std::printf("           the simulated module did not start (%s)\n", qPrintable(o.programs.sim));
        return result;
    }
    const ToolRun tool = runTool(setup, sim.link(), folder.path());
    std::optional<MbpollRun> mb;
    if (o.mbpoll)
        mb = runMbpoll(o.programs.mbpoll, setup, sim.link());
    const std::vector<ProbeRecord> records = sim.stop();

    const std::vector<Exchange> toolSeen = exchanges(between(records, tool.startNs, tool.endNs));
    std::vector<double> turnarounds;
    std::vector<std::int64_t> requestsAtModule;
    int answered = 0;
    int heldUp = 0;
    for (const Exchange &x : toolSeen) {
        heldUp += x.lastWriteTookNs > 500'000;
        requestsAtModule.push_back(x.requestNs);
        if (x.lastReplyByteNs) {
            ++answered;
            turnarounds.push_back(toMs(x.lastReplyByteNs - x.requestNs));
        }
    }
    std::printf("           the simulator times turnaround and reply (its pty hands it the request at once): %.2f ms;\n"
                "           measured request taken -> last reply byte written: median %.2f ms; writes of a last byte\n"
                "           held up over 0.5 ms (the module's process kept off the CPU): %d\n",
                line.simulatedMs(), summarise(turnarounds).median, heldUp);

    result.polls = tool.requestsSent;
    result.lost = tool.requestsSent - tool.repliesDecoded;
    std::printf("tool       requests sent %d, replies decoded %d, replies lost %d   [target 0: %s]\n", tool.requestsSent,
                tool.repliesDecoded, result.lost, mark(result.lost == 0));
    std::printf("           at the module: %zu requests, %d answered; receive events %d, message boxes %d\n",
                toolSeen.size(), answered, tool.receiveEvents, tool.messageBoxes);
    printPeriod("poll period at the module:", requestsAtModule, setup.intervalMs);
    printPeriod("period of the ticks:", tool.tickNs, setup.intervalMs);
    const Summary period = periodsOf(requestsAtModule);
    const Summary error = periodErrors(requestsAtModule, setup.intervalMs);
    result.periodMeanMs = period.mean;
    result.periodP99ErrorMs = error.p99;
    std::printf("           [target: mean within 0.5 %% of %d ms: %s; p99 of |error| under 2 ms: %s]\n", setup.intervalMs,
                mark(std::abs(period.mean - setup.intervalMs) <= 0.005 * setup.intervalMs), mark(error.p99 < 2.0));

    const Summary latency = summarise(latencies(toolSeen, tool.decodedNs));
    std::vector<std::int64_t> painted;
    for (std::size_t i = 0; i < tool.paintedNs.size(); ++i)
        if (tool.paintedNs[i])
            painted.push_back(tool.paintedNs[i]);
    const Summary paint = summarise(latencies(toolSeen, painted));
    result.latencyMedianMs = latency.median;
    result.latencyP99Ms = latency.p99;
    std::printf("           latency from the reply's last byte on the line (written by the module)\n"
                "             to the values in the boxes (the reply handler returned): median %.3f ms, p99 %.3f ms, max %.3f ms (%zu)\n"
                "             to the last value's box painted:                       median %.3f ms, p99 %.3f ms, max %.3f ms (%zu)\n"
                "           [target: median under 1 ms: %s; p99 under 5 ms: %s]\n",
                latency.median, latency.p99, latency.max, latency.count, paint.median, paint.p99, paint.max,
                paint.count, mark(latency.median < 1.0), mark(latency.p99 < 5.0));

    const double cpuMs = (tool.cpuSeconds - tool.observerSeconds) * 1000.0 / std::max(1, tool.requestsSent);
    result.cpuPerPollMs = cpuMs;
    std::printf("           CPU %.4f ms per poll (%.3f s over %d polls; the harness's own observers, %.3f s, taken off)\n",
                cpuMs, tool.cpuSeconds - tool.observerSeconds, tool.requestsSent, tool.observerSeconds);
    if (!tool.profile.empty()) {
        std::printf("           CPU by event delivered from the event loop, per poll:\n");
        std::int64_t delivered = 0;
        for (const ProfileEntry &e : tool.profile)
            if (!e.what.starts_with(' '))
                delivered += e.ns;
        for (std::size_t i = 0; i < std::min<std::size_t>(tool.profile.size(), 40); ++i) {
            const ProfileEntry &e = tool.profile[i];
            std::printf("             %8.1f µs  %6.2f a poll  %s\n", double(e.ns) / 1e3 / tool.requestsSent,
                        double(e.count) / tool.requestsSent, e.what.c_str());
        }
        std::printf("             %8.1f µs  outside any event: waiting for and dispatching them\n",
                    (tool.cpuSeconds * 1e9 - double(delivered)) / 1e3 / tool.requestsSent);
    }
    if (!tool.memory.empty()) {
        const MemorySample &first = tool.memory.front();
        const MemorySample &last = tool.memory.back();
        result.memoryGrowth = last.residentBytes - first.residentBytes;
        std::printf("           resident memory at poll %d: %.2f MB, at poll %d: %.2f MB (%+.1f kB); heap in use %+.1f kB\n",
                    first.poll, mebibytes(first.residentBytes), last.poll, mebibytes(last.residentBytes),
                    double(result.memoryGrowth) / 1024.0, double(last.heapBytes - first.heapBytes) / 1024.0);
        if (setup.memoryEvery > 0) {
            for (const MemorySample &m : tool.memory)
                std::printf("             poll %6d: resident %.2f MB, heap in use %.1f kB\n", m.poll,
                            mebibytes(m.residentBytes), double(m.heapBytes) / 1024.0);
            std::printf("           [target: growth under 1 MB across %d polls: %s]\n", last.poll - first.poll,
                        mark(result.memoryGrowth < 1024 * 1024));
        }
    }

    if (mb) {
        if (!mb->started) {
            std::printf("mbpoll     could not be started (%s)\n", qPrintable(o.programs.mbpoll));
        } else {
            const std::vector<Exchange> mbSeen = exchanges(between(records, mb->startNs, mb->endNs));
            std::vector<std::int64_t> mbRequests;
            for (const Exchange &x : mbSeen)
                mbRequests.push_back(x.requestNs);
            const double mbCpuMs = mb->cpuSeconds * 1000.0 / std::max(1, mb->polls);
            result.mbpollCpuPerPollMs = mbCpuMs;
            std::printf("mbpoll     polls %d; its own count: %d requests, %d replies\n", mb->polls, mb->framesSent,
                        mb->framesReceived);
            printPeriod("poll period at the module:", mbRequests, setup.intervalMs);
            std::printf("           (mbpoll's -l is the pause after each poll, not the period)\n");
            std::printf("           CPU %.4f ms per poll (%.3f s over %d polls)\n", mbCpuMs, mb->cpuSeconds, mb->polls);
            std::printf("tool/mbpoll CPU per poll: %.2f   [target at most 1: %s]\n", cpuMs / mbCpuMs,
                        mark(cpuMs <= mbCpuMs));
        }
    }
    std::printf("           load average after: %s; CPU time the host took from this machine meanwhile: %lld ms\n",
                loadAverage().constData(), stolenMs() - stolenBefore);
    std::fflush(stdout);
    return result;
}

double medianMs(const std::vector<Start> &starts, std::int64_t Start::*to)
{
    std::vector<double> ms;
    for (const Start &s : starts)
        if (s.*to)
            ms.push_back(toMs(s.*to - s.launchedNs));
    return ms.empty() ? NAN : summarise(ms).median;
}

std::optional<double> benchStartup(const Options &o, int rate)
{
    std::printf("\n== start-up of orvane-tool --poll on Xvfb, %d bit/s, median of %d starts ==\n", rate, o.starts);
    QTemporaryDir folder;
    const StartupRun run = runStartups(o.programs, rate, o.starts, folder.path());
    if (!run.error.isEmpty()) {
        std::printf("           not measured: %s\n", qPrintable(run.error));
        return std::nullopt;
    }
    int seen = 0;
    for (const Start &s : run.starts)
        seen += s.valuesDrawnNs != 0;
    const double mapped = medianMs(run.starts, &Start::mappedNs);
    const double drawn = medianMs(run.starts, &Start::drawnNs);
    std::printf("start      to the window mapped by the X server:        %8.1f ms\n"
                "           to the window's first picture drawn:         %8.1f ms   [target under 300 ms: %s]\n"
                "           to the first request on the line:            %8.1f ms   (--poll: the first tick comes one\n"
                "                                                                   interval, 1000 ms, after \"循环\")\n"
                "           to the last byte of the first reply:         %8.1f ms\n"
                "           to the window drawn again after that byte:   %8.1f ms   (the first values on screen; %d of %zu starts)\n",
                mapped, drawn, mark(drawn < 300), medianMs(run.starts, &Start::firstRequestNs),
                medianMs(run.starts, &Start::replyLastByteNs), medianMs(run.starts, &Start::valuesDrawnNs), seen,
                run.starts.size());
    std::fflush(stdout);
    return drawn;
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
    std::vector<RateResult> results;
    for (int rate : options->rates)
        results.push_back(benchRate(*options, rate));
    std::optional<double> startup;
    if (options->starts > 0)
        startup = benchStartup(*options, options->rates.front());

    std::printf("\n== against the targets ==\n"
                " rate  lost  period mean   p99 |err|  latency med  latency p99  CPU/poll tool  mbpoll   ratio\n");
    for (const RateResult &r : results) {
        const double interval = options->poll.intervalMs;
        std::printf("%5d  %4d  %6.3f ms %s  %5.2f ms %s  %5.3f ms %s  %5.3f ms %s  %7.4f ms", r.rate, r.lost,
                    r.periodMeanMs, std::abs(r.periodMeanMs - interval) <= 0.005 * interval ? " " : "!",
                    r.periodP99ErrorMs, r.periodP99ErrorMs < 2 ? " " : "!", r.latencyMedianMs,
                    r.latencyMedianMs < 1 ? " " : "!", r.latencyP99Ms, r.latencyP99Ms < 5 ? " " : "!", r.cpuPerPollMs);
        if (r.mbpollCpuPerPollMs > 0)
            std::printf("  %7.4f ms  %.2f%s", r.mbpollCpuPerPollMs, r.cpuPerPollMs / r.mbpollCpuPerPollMs,
                        r.cpuPerPollMs <= r.mbpollCpuPerPollMs ? "" : " !");
        std::printf("%s\n", r.lost ? "   ! replies lost" : "");
        if (options->soak)
            std::printf("       memory growth across %d polls: %+.1f kB %s\n", r.polls, double(r.memoryGrowth) / 1024.0,
                        r.memoryGrowth < 1024 * 1024 ? "" : "!");
    }
    if (startup)
        std::printf("start-up to the window drawn: %.1f ms%s\n", *startup, *startup < 300 ? "" : " !");
    std::printf("(! marks a missed target)\n");
    return 0;
}
