// orvane-bench-listen: the frame finder on a line that another master polls back to back, heard
// through a USB adapter's bursts, against the frames that went on that line. It prints figures
// with their spread over the runs and asserts nothing.
//
//   orvane-bench-listen [--runs N] [--seconds S] [--rate R] [--registers N] [--latency MS] [--tool]
//
// Each run starts orvane-sim with a master of its own reading N registers of one module as fast
// as the line allows (--master 1 --interval 0) for about S seconds' worth of polls, and listens
// at the third end: a plain poll() and read() loop that feeds each read to the frame finder, as
// a listening program's reader would, with nothing else in the way. Figures: the frames heard
// against the frames the simulator says went on the line (and bytes skipped, replies unpaired),
// the polls a second against what the line carries, and the listening loop's CPU time a second
// (this thread's, from poll() to the finder), with the finder's own share and the reads it took.
//
// With --tool the listener is the whole program instead, `orvane-tool --listen --frames` on
// the third end: its frames against those the simulator logged since the first it heard, and
// its CPU time (user and system, from /proc) a second of listening.

#include "protocol/frame_finder.h"
#include "support/clocks.h"
#include "support/csv_reader.h"
#include "support/line_log.h"
#include "support/machine_load.h"
#include "support/raw_device.h"
#include "support/sim_process.h"
#include "support/stats.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

struct Setup
{
    int rate = 38400;
    int registers = 24;
    int latencyMs = 16;
    int seconds = 10;
};

// A poll on the line: the request, the module's 3.5 characters of turnaround, its reply, and
// the master's 3.5 characters before the next request; ten bits a character.
double lineCapacity(const Setup &s)
{
    const double characters = double(protocol::kRequestLength) + 3.5 + protocol::readReplyLength(s.registers) + 3.5;
    return s.rate / 10.0 / characters;
}

struct Run
{
    bool ok = false;
    std::uint64_t sent = 0;  // frames on the line, as the simulator counted them (--tool: since
                             // the first one the tool heard)
    protocol::HeardCounts heard;
    double seconds = 0;
    std::uint64_t reads = 0; // reads that brought bytes: the bursts as they came
    double loopCpuMs = 0;    // the listening loop: poll(), read() and the finder
    double finderCpuMs = 0;  // the finder alone
};

Run listen(const Setup &s)
{
    Run run;
    const int polls = int(std::ceil(lineCapacity(s) * s.seconds));
    SimProcess sim({u"--baud"_s, QString::number(s.rate), u"--master"_s, u"1"_s, u"--read"_s,
                    u"3:0:%1"_s.arg(s.registers), u"--interval"_s, u"0"_s, u"--polls"_s, QString::number(polls),
                    u"--latency"_s, QString::number(s.latencyMs), u"--seed"_s, u"1"_s});
    const QString device = sim.device();
    const int fd = device.isEmpty() ? -1 : openRawDevice(device, s.rate);
    if (fd < 0) {
        std::fprintf(stderr, "orvane-bench-listen: no simulator's line to listen to\n");
        return run;
    }
    protocol::FrameFinder finder;
    std::uint8_t buffer[4096];
    const auto drain = [&] {
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            ++run.reads;
            const std::int64_t before = threadCpuNs();
            finder.feed(std::span(buffer, std::size_t(n)));
            run.finderCpuMs += toMs(threadCpuNs() - before);
        }
    };
    static const QRegularExpression done(uR"(master done: (\d+) requests, (\d+) replies)"_s);
    QRegularExpressionMatch match;
    const std::int64_t start = nowNs();
    const std::int64_t deadline = start + (std::int64_t(s.seconds) * 4 + 30) * 1'000'000'000;
    std::int64_t nextLook = start;
    while (nowNs() < deadline) {
        const std::int64_t before = threadCpuNs();
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        drain();
        run.loopCpuMs += toMs(threadCpuNs() - before);
        // The simulator's stderr, outside the listening loop's time, a few times a second.
        if (nowNs() < nextLook)
            continue;
        nextLook = nowNs() + 200'000'000;
        QCoreApplication::processEvents();
        if ((match = done.match(QString::fromLatin1(sim.log()))).hasMatch())
            break;
    }
    run.seconds = (nowNs() - start) / 1e9;
    // The simulator wrote all it counted before it said so.
    const std::int64_t before = threadCpuNs();
    drain();
    finder.flush();
    run.loopCpuMs += toMs(threadCpuNs() - before);
    ::close(fd);
    run.heard = finder.counts();
    run.ok = match.hasMatch();
    run.sent = match.captured(1).toULongLong() + match.captured(2).toULongLong();
    return run;
}

// The CPU time, user and system, that a process has used so far.
double processCpuMs(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // After the command's name in parentheses: state is field 3, utime 14, stime 15.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

Run listenWithTool(const Setup &s)
{
    Run run;
    const int polls = int(std::ceil(lineCapacity(s) * s.seconds));
    SimProcess sim({u"--baud"_s, QString::number(s.rate), u"--master"_s, u"1"_s, u"--read"_s,
                    u"3:0:%1"_s.arg(s.registers), u"--interval"_s, u"0"_s, u"--polls"_s, QString::number(polls),
                    u"--latency"_s, QString::number(s.latencyMs), u"--seed"_s, u"1"_s, u"--verbose"_s});
    const QString device = sim.device();
    QTemporaryDir dir;
    if (device.isEmpty() || !dir.isValid()) {
        std::fprintf(stderr, "orvane-bench-listen: no simulator's line to listen to\n");
        return run;
    }
    QProcess tool;
    tool.start(qEnvironmentVariable("ORVANE_TOOL"),
               {u"--listen"_s, u"--frames"_s, u"--settings"_s, dir.filePath(u"comm.set"_s), u"--port"_s,
                u"COM4="_s + device, u"--rate"_s, QString::number(s.rate)});
    // Listening once its header is out.
    QByteArray out;
    const std::int64_t deadline = nowNs() + (std::int64_t(s.seconds) * 4 + 30) * 1'000'000'000;
    while (!out.contains("\r\n") && nowNs() < deadline && tool.state() != QProcess::NotRunning) {
        tool.waitForReadyRead(100);
        out += tool.readAllStandardOutput();
    }
    const std::int64_t start = nowNs();
    const double cpuAtStart = processCpuMs(tool.processId());
    while (!sim.waitForLog("master done", 1, 200) && nowNs() < deadline && tool.state() != QProcess::NotRunning)
        out += tool.readAllStandardOutput();
    run.seconds = (nowNs() - start) / 1e9;
    // The last frames are at the tool's end once the simulator says so: what it prints of them
    // comes before it falls quiet.
    while (tool.waitForReadyRead(s.latencyMs * 3 + 100))
        out += tool.readAllStandardOutput();
    run.loopCpuMs = processCpuMs(tool.processId()) - cpuAtStart;
    ::kill(pid_t(tool.processId()), SIGTERM);
    tool.waitForFinished(10000);
    out += tool.readAllStandardOutput();
    run.ok = sim.log().contains("master done");

    QStringList heard;
    for (const QStringList &row : readCsvBytes(out).rows.mid(1)) {
        if (row.value(5) == u"正确"_s)
            heard << (row[1] == u"请求"_s ? u"request "_s : u"reply "_s)
                    + QString::fromLatin1(QByteArray::fromHex(row[4].toLatin1()).toHex(' '));
        else if (!heard.isEmpty())  // not the frame it came in the middle of
            run.heard.skipped += 1;
    }
    const QStringList sent = onTheLine(sim.log()).described();
    // Where the tool came in: the first reply it heard is unique by its values' noise.
    qsizetype first = heard.isEmpty() ? sent.size() : sent.indexOf(heard.value(heard.front().startsWith(u"reply"_s) ? 0 : 1));
    if (first > 0 && !heard.front().startsWith(u"reply"_s))
        --first;
    const QStringList since = first < 0 ? QStringList() : sent.mid(first);
    run.sent = std::uint64_t(since.size());
    // Frames heard: those the tool printed that are the line's own, in order.
    qsizetype at = 0;
    for (const QString &frame : heard) {
        const qsizetype found = since.indexOf(frame, at);
        if (found < 0)
            continue;
        at = found + 1;
        frame.startsWith(u"request"_s) ? ++run.heard.requests : ++run.heard.replies;
    }
    return run;
}

void print(const char *what, const Summary &s, const char *unit)
{
    std::printf("  %-46s median %10.3f %s  (min %.3f, max %.3f, n %zu)\n", what, s.median, unit, s.min, s.max, s.count);
}

} // namespace

int main(int argc, char **argv)
{
    // The simulator of this build, unless the environment names another.
    if (qEnvironmentVariableIsEmpty("ORVANE_SIM"))
        qputenv("ORVANE_SIM", ORVANE_BENCH_SIM);
    if (qEnvironmentVariableIsEmpty("ORVANE_TOOL"))
        qputenv("ORVANE_TOOL", ORVANE_BENCH_TOOL);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"The frame finder on a line polled back to back by another master."_s);
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Runs (default 3)."_s, u"N"_s, u"3"_s);
    const QCommandLineOption secondsOption(u"seconds"_s, u"Seconds of polls a run (default 10; 3600: an hour)."_s,
                                           u"S"_s, u"10"_s);
    const QCommandLineOption rateOption(u"rate"_s, u"The line's rate: 9600, 19200 or 38400 (default 38400)."_s, u"R"_s,
                                        u"38400"_s);
    const QCommandLineOption registersOption(u"registers"_s, u"Registers a poll reads, 1 to 125 (default 24)."_s,
                                             u"N"_s, u"24"_s);
    const QCommandLineOption latencyOption(u"latency"_s, u"The listener's adapter's latency timer, 0 to 1000 (default 16)."_s,
                                           u"MS"_s, u"16"_s);
    const QCommandLineOption toolOption(u"tool"_s, u"Listen with orvane-tool --listen --frames, not the finder alone."_s);
    parser.addOptions({runsOption, secondsOption, rateOption, registersOption, latencyOption, toolOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    Setup setup{parser.value(rateOption).toInt(), parser.value(registersOption).toInt(),
                parser.value(latencyOption).toInt(), std::max(1, parser.value(secondsOption).toInt())};
    if ((setup.rate != 9600 && setup.rate != 19200 && setup.rate != 38400) || setup.registers < 1
        || setup.registers > 125 || setup.latencyMs < 0 || setup.latencyMs > 1000) {
        std::fprintf(stderr, "orvane-bench-listen: --rate is 9600, 19200 or 38400, --registers 1 to 125, "
                             "--latency 0 to 1000\n");
        return 2;
    }

    const bool withTool = parser.isSet(toolOption);
    std::printf("orvane-bench-listen%s: %d registers a poll, back to back at %d bit/s, latency %d ms, %d s a run, "
                "%d runs; load %s\n",
                withTool ? " --tool (orvane-tool --listen --frames)" : "", setup.registers, setup.rate, setup.latencyMs, setup.seconds, runs, loadAverage().trimmed().constData());
    std::vector<double> seconds, polls, share, reads, loopCpu, finderCpu;
    std::uint64_t sent = 0, heard = 0, skipped = 0, unpaired = 0;
    int failed = 0;
    for (int r = 0; r < runs; ++r) {
        const Run run = withTool ? listenWithTool(setup) : listen(setup);
        if (!run.ok) {
            ++failed;
            continue;
        }
        sent += run.sent;
        heard += run.heard.frames();
        skipped += run.heard.skipped;
        unpaired += run.heard.unpairedReplies;
        seconds.push_back(run.seconds);
        polls.push_back(double(run.heard.requests) / run.seconds);
        share.push_back(polls.back() / lineCapacity(setup) * 100);
        if (!withTool)
            reads.push_back(double(run.reads) / run.seconds);
        loopCpu.push_back(run.loopCpuMs / run.seconds);
        finderCpu.push_back(run.finderCpuMs / run.seconds);
    }
    std::printf("frames heard / frames on the line%s: %llu / %llu (target: all); %s %llu, replies "
                "unpaired %llu; runs without the simulator's count: %d\n",
                withTool ? " since the first heard" : "",
                static_cast<unsigned long long>(heard), static_cast<unsigned long long>(sent),
                withTool ? "rows of bytes that made no frame" : "bytes skipped", static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(unpaired), failed);
    print("run length", summarise(seconds), "s");
    print("polls a second heard", summarise(polls), "/s");
    std::printf("  (the line carries %.1f polls a second)\n", lineCapacity(setup));
    print("share of the line's capacity", summarise(share), "%");
    if (withTool) {
        print("orvane-tool's CPU a second of listening", summarise(loopCpu), "ms");
    } else {
        print("reads a second that brought bytes", summarise(reads), "/s");
        print("listening loop's CPU a second of listening", summarise(loopCpu), "ms");
        print("of it the frame finder's", summarise(finderCpu), "ms");
    }
    std::printf("load after: %s\n", loadAverage().trimmed().constData());
    return failed == 0 && heard == sent ? 0 : 1;
}
