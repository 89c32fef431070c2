/*
 * Measures where a poll's cost goes, in two halves. measureInstructions runs this program again
 * under callgrind with --callgrind-window, which reaches runCallgrindWindow in that inner process;
 * the inner run prints one summary line. measureInstructions parses that line, then sorts the
 * profile's costs into the kinds of pollKinds and lists the functions that namedFunctions matches.
 * measureThreads launches orvane-tool against a probed simulator and samples every thread's /proc
 * counters before and after a span. It then attaches strace for a second span of the same length,
 * and divides each difference by the polls the simulator recorded in the matching span.
 */
#include "bench/breakdown.h"

#include "bench/callgrind_profile.h"
#include "bench/probed_sim.h"
#include "bench/program_run.h"
#include "bench/window_run.h"
#include "support/clocks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>

namespace orvane::bench {

using test::nowNs;

namespace {

// This text is both the first kind's name and the key measureInstructions reads back from
// costsByKind to fill observers, so the two must stay identical.
const char *const kObservers = "the benchmark's own observers (not the tool's)";

// The kinds of work of a poll, each known by its functions; a function goes to the first kind
// that knows it, and whatever a function of no kind does goes to its callers' kinds.
const std::vector<CostKind> &pollKinds()
{
    // Each entry holds a name, patterns on function names, library names and source path
    // fragments, judging by what the entries hold. The observers come first so that the
    // benchmark's slots, instantiated in Qt's headers, are not taken by a Qt kind.
    static const std::vector<CostKind> kinds = {
        // Its slots are instantiated in Qt's headers: known by their names too.
        {kObservers, {"(QtPrivate::Q\\w*SlotObject<)?orvane::bench::"}, {}, {"/bench/", "/tests/support/"}},
        {"text shaping and line layout",
         {"QTextEngine::", "QTextLine::(layout_helper|setLineWidth|setNumColumns)",
          "QTextLayout::(beginLayout|endLayout|createLine)", "QFontMetrics", "QStaticText"},
         {"libharfbuzz"},
         {}},
        {"palette changes",
         {"QWidget::setPalette", "QWidgetPrivate::(setPalette_helper|propagatePaletteChange|resolvePalette)",
          "QPalette::(setBrush|setColor|resolve|detach)"},
         {},
         {}},
        {"the X server: the picture sent, its events read", {"QXcb"}, {"libxcb", "libX11"}, {}},
        {"painting",
         {"QWidgetRepaintManager::", "QWidgetPrivate::(drawWidget|paintSiblingsRecursive|sendPaintEvent|paintBackground|syncBackingStore)",
          "QBackingStore::", "QPlatformBackingStore", "QPainter::", "QPaintEngine", "QRasterPaintEngine", "QPaintEngineEx::",
          "[\\w:]*Style\\w*::draw", "[\\w:<>]*::paintEvent\\(", "QWidgetLineControl::draw", "QFrame::drawFrame"},
         {},
         {}},
        {"the serial path", {"QSerialPort"}, {"libQt6SerialPort"}, {"/serial/"}},
        {"the record", {}, {}, {"/recording/"}},
        {"the trend", {}, {}, {"/trend/"}},
        {"the exchange: requests, replies, their checks and handlers", {}, {}, {"/modbus/", "/protocol/", "/polling/"}},
        {"the window's controls given texts, colours and the lamp",
         {"QLineEdit::", "QWidgetLineControl::", "QLabel::", "QPlainTextEdit::", "QWidgetTextControl::", "QTextDocument",
          "QTextCursor", "QAbstractScrollArea", "QWidget::(update|raise|setVisible)"},
         {},
         {"/app/", "/ui/"}},
        {"event dispatch, signals and timers",
         {"QEventLoop::", "QEventDispatcher", "QPAEventDispatcher", "g_main_", "g_poll", "QCoreApplication", "QGuiApplication",
          "QApplication", "QObject::event", "QMetaObject::activate", "QMetaCallEvent", "QTimerInfoList", "QSocketNotifier",
          "QTimer"},
         {"libglib"},
         {}},
    };
    // Built once, so costsByKind and the loop that fills f.kinds walk the same kinds in the same
    // order.
    return kinds;
}

// Functions named with everything below them: the repaints, each kind of widget's paint, and
// the setters that a poll calls.
const std::regex &namedFunctions()
{
    // Anchored by ^, so each alternative must match from the start of the demangled name. Those
    // ending in $ match one exact signature, such as "QWidgetRepaintManager::sync()"; those ending
    // in \\( take every overload; and malloc$ matches only "malloc" itself.
    static const std::regex pattern(
        "^(QWidgetRepaintManager::sync\\(\\)$|[\\w:]+::paintEvent\\(QPaintEvent\\*\\)$|QLineEdit::setText\\(|QLabel::setText\\("
        "|QPlainTextEdit::(setPlainText|clear)\\(|QTextCursor::insertText\\(QString const&\\)$|QWidget::setPalette\\("
        "|QTextEngine::shapeText\\(|malloc$)");
    return pattern;
}

// Each matching function with its inclusive cost, that is its own cost and its callees'. Functions
// never called in the collected span are dropped, and the result is sorted most instructions
// first.
std::vector<InstructionFigures::Function> namedIn(const CallgrindProfile &profile)
{
    std::vector<InstructionFigures::Function> named;
    for (const CallgrindProfile::Function &f : profile.functions) {
        if (!std::regex_search(f.name, namedFunctions()))
            continue;
        // The check on calls > 0 also skips a name that the profile lists without an inclusive
        // figure.
        if (const auto in = profile.inclusive(f.name); in && in->calls > 0)
            named.push_back({f.name, in->instructions, in->calls});
    }
    std::sort(named.begin(), named.end(), [](const auto &a, const auto &b) { return a.instructions > b.instructions; });
    return named;
}

// Every failure returns early with error set and the figures so far left at zero, which the header
// reads as not measured.
InstructionFigures measureInstructions(const PollSetup &setup, const QString &self, const QStringList &innerArgs)
{
    InstructionFigures f;
    QTemporaryDir folder;
    const QString out = QDir(folder.path()).filePath(QStringLiteral("callgrind.out"));
    // With --collect-atstart=no, callgrind counts nothing until collection is switched on during
    // the run, and -q keeps valgrind's own chatter out of the output parsed below.
    QStringList args{QStringLiteral("--tool=callgrind"), QStringLiteral("--collect-atstart=no"),
                     QStringLiteral("--callgrind-out-file=") + out, QStringLiteral("-q"), self,
                     QStringLiteral("--callgrind-window"),
                     QStringLiteral("--rates"), QString::number(setup.rate),
                     QStringLiteral("--lines"), setup.lineTiming ? QStringLiteral("bytes") : QStringLiteral("whole"),
                     QStringLiteral("--polls"), QString::number(setup.polls),
                     QStringLiteral("--registers"), QString::number(setup.registers),
                     QStringLiteral("--interval"), QString::number(kCallgrindIntervalMs)};
    // The inner run's programs and platform, after the poll options.
    args << innerArgs;
    QProcess valgrind;
    valgrind.setProcessChannelMode(QProcess::MergedChannels);
    valgrind.start(QStringLiteral("valgrind"), args);
    // When valgrind is not installed the start fails, and the message names the package to
    // install.
    if (!valgrind.waitForStarted(10000)) {
        f.error = QStringLiteral("valgrind did not start (Debian package valgrind)");
        return f;
    }
    // Its start-up under valgrind takes a minute or so on a loaded machine; then the polls.
    const int limitMs = 300'000 + setup.polls * kCallgrindIntervalMs * 4;
    if (!valgrind.waitForFinished(limitMs)) {
        // Killed, then waited for, so that it is reaped before the temporary folder is removed on
        // return.
        valgrind.kill();
        valgrind.waitForFinished(5000);
        f.error = QStringLiteral("the window under callgrind did not finish within %1 s").arg(limitMs / 1000);
        return f;
    }
    const QString output = QString::fromLocal8Bit(valgrind.readAll());
    static const QRegularExpression done(QStringLiteral("callgrind-window requests=(\\d+) decoded=(\\d+) paints=(\\d+)"));
    const QRegularExpressionMatch m = done.match(output);
    // A missing summary line or zero requests means the window never polled; the last 400
    // characters of the merged output are kept to show why.
    if (!m.hasMatch() || m.captured(1).toInt() == 0) {
        f.error = QStringLiteral("the window under callgrind did not poll: %1").arg(output.right(400).trimmed());
        return f;
    }
    f.polls = m.captured(1).toInt();
    f.decoded = m.captured(2).toInt();
    // The earlier check guarantees polls is not zero here, so the division is sound.
    f.boxPaintsPerPoll = m.captured(3).toDouble() / f.polls;
    // readCallgrind reports failure only through f.error, hence the check of the text rather than
    // of the profile.
    const CallgrindProfile profile = readCallgrind(out, &f.error);
    if (!f.error.isEmpty())
        return f;
    f.total = profile.total;
    // Relies on costsByKind holding an entry for every kind's name and for "other", which at()
    // requires.
    const std::map<std::string, std::int64_t> byKind = costsByKind(profile, pollKinds());
    f.observers = byKind.at(kObservers);
    for (const CostKind &kind : pollKinds())
        f.kinds.emplace_back(kind.name, byKind.at(kind.name));
    f.kinds.emplace_back("other", byKind.at("other"));
    f.functions = namedIn(profile);
    return f;
}

// One thread's counters at one moment; only the differences between two samples are used.
struct ThreadSample
{
    std::string name;
    long voluntary = 0;
    long involuntary = 0;
    std::int64_t runNs = 0;
    long userTicks = 0;    // clock ticks (sysconf _SC_CLK_TCK) in user and in kernel mode
    long systemTicks = 0;
};

// An empty array when the file cannot be opened, for instance for a thread that ended after the
// listing; its fields then parse as 0.
QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the value after the first line that starts with field, for example
// "voluntary_ctxt_switches:\t42" gives 42. It returns 0 when the field is absent or not a number.
long statusField(const QByteArray &status, const char *field)
{
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().toLong();
    return 0;
}

// Every thread of a process as /proc has it now: its name, how often it was switched out
// asleep (woken later) and while it could run on, and its time on the CPU (schedstat).
std::map<int, ThreadSample> sampleThreads(qint64 pid)
{
    std::map<int, ThreadSample> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString at = tasks + u'/' + tid;
        ThreadSample s;
        s.name = readProc(at + QStringLiteral("/comm")).trimmed().toStdString();
        const QByteArray status = readProc(at + QStringLiteral("/status"));
        s.voluntary = statusField(status, "voluntary_ctxt_switches:");
        s.involuntary = statusField(status, "nonvoluntary_ctxt_switches:");
        // schedstat's first field is the thread's time on the CPU in nanoseconds.
        s.runNs = readProc(at + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        // stat's fields after the name in brackets, which may hold blanks: utime and stime are
        // the 12th and 13th.
        const QByteArray stat = readProc(at + QStringLiteral("/stat"));
        // The last ')' is used, so a ')' inside the name cannot cut the line early; the + 2 skips
        // ") ". A missing field comes back empty from value() and parses as 0.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        s.userTicks = fields.value(11).toLong();
        s.systemTicks = fields.value(12).toLong();
        // Keyed by thread id, so that a thread's before and after samples can be paired.
        threads[tid.toInt()] = s;
    }
    return threads;
}

// True only when every thread shows a tracer; false as well when the listing is empty, for
// instance once the process has gone.
bool everyThreadTraced(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tids)
        if (statusField(readProc(tasks + u'/' + tid + QStringLiteral("/status")), "TracerPid:") == 0)
            return false;
    return !tids.isEmpty();
}

// strace's lines for one thread (-ff): each call where it starts, "name(...". A call that
// blocked shows again as "<... name resumed>", signals as "---", the end as "+++".
std::map<std::string, long> systemCallsIn(const QString &path)
{
    // A missing file gives an empty map, so the thread shows no calls.
    std::map<std::string, long> calls;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const int paren = line.indexOf('(');
        // paren <= 0 also drops lines with no call at all, and lines that begin with a
        // parenthesis.
        if (paren <= 0 || line.startsWith('<') || line.startsWith('-') || line.startsWith('+'))
            continue;
        const QByteArray name = line.left(paren);
        // Only lower-case letters, digits and '_' make a name, so "read(3, …" counts once as read.
        if (std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }))
            ++calls[name.toStdString()];
    }
    return calls;
}

ThreadBreakdown measureThreads(const Programs &programs, const PollSetup &setup)
{
    ThreadBreakdown t;
    QTemporaryDir folder;
    ProbedSim sim(programs, folder.path(), setup.rate, setup.address, setup.lineTiming);
    if (!sim.isReady()) {
        t.error = QStringLiteral("the simulated module did not start");
        return t;
    }
    // The tool's output and errors both go to tool.out, so that its tail can be shown when it does
    // not poll.
    const ProgramLaunch launch = toolLaunch(programs, programs.tool, setup, sim.link(), folder.path());
    QProcess tool;
    tool.setProcessEnvironment(launch.environment);
    tool.setStandardOutputFile(QDir(folder.path()).filePath(QStringLiteral("tool.out")));
    tool.setStandardErrorFile(QDir(folder.path()).filePath(QStringLiteral("tool.out")), QIODevice::Append);
    const std::int64_t launched = nowNs();
    tool.start(launch.program, launch.args);
    if (!tool.waitForStarted(5000)) {
        t.error = QStringLiteral("orvane-tool did not start");
        return t;
    }
    const qint64 pid = tool.processId();

    // First the threads untraced, for their wake-ups and CPU as they are; then traced, for
    // their system calls, which the tracing itself makes dearer.
    sleepUntil(launched + launch.warmUpNs);
    const std::int64_t from = nowNs();
    const std::map<int, ThreadSample> before = sampleThreads(pid);
    sleepUntil(from + launch.spanNs);
    const std::int64_t to = nowNs();
    const std::map<int, ThreadSample> after = sampleThreads(pid);

    const QString prefix = QDir(folder.path()).filePath(QStringLiteral("strace"));
    QProcess strace;
    strace.setProcessChannelMode(QProcess::MergedChannels);
    // -f follows every thread, -ff writes one file per thread as prefix.TID, -qq drops the attach
    // messages, and -p attaches to the running tool.
    strace.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-ff"),
                                            QStringLiteral("-o"), prefix, QStringLiteral("-p"), QString::number(pid)});
    std::int64_t tracedFrom = 0;
    std::int64_t tracedTo = 0;
    if (strace.waitForStarted(5000)) {
        // Waits up to 5 s, checking every 10 ms. If some thread stays untraced, the traced span
        // stays empty, tracedPolls stays 0 and traceError is set.
        const std::int64_t deadline = nowNs() + 5'000'000'000;
        while (!everyThreadTraced(pid) && nowNs() < deadline)
            sleepUntil(nowNs() + 10'000'000);
        if (everyThreadTraced(pid)) {
            tracedFrom = nowNs();
            sleepUntil(tracedFrom + launch.spanNs);
            tracedTo = nowNs();
        }
        ::kill(pid_t(strace.processId()), SIGINT);
        strace.waitForFinished(10000);
    }
    ::kill(pid_t(pid), SIGTERM);
    if (!tool.waitForFinished(5000)) {
        tool.kill();
        tool.waitForFinished(2000);
    }
    const std::vector<ProbeRecord> records = sim.stop();
    t.polls = int(exchanges(between(records, from, to)).size());
    // Besides reporting the failure, this keeps the per-poll divisions below from dividing by
    // zero.
    if (t.polls == 0) {
        t.error = QStringLiteral("orvane-tool did not poll: %1")
                      .arg(QString::fromLocal8Bit(readProc(QDir(folder.path()).filePath(QStringLiteral("tool.out")))).right(300));
        return t;
    }
    if (tracedTo > tracedFrom)
        t.tracedPolls = int(exchanges(between(records, tracedFrom, tracedTo)).size());

    // Only threads present in both samples are kept; a thread started or ended within the span is
    // left out.
    for (const auto &[tid, end] : after) {
        const auto start = before.find(tid);
        if (start == before.end())
            continue;
        ThreadFigures f;
        f.name = end.name;
        f.tid = tid;
        // For example, 50 ms of CPU over 100 polls gives 0.5 ms a poll.
        f.cpuMsPerPoll = test::toMs(end.runNs - start->second.runNs) / t.polls;
        const long ticks = (end.userTicks - start->second.userTicks) + (end.systemTicks - start->second.systemTicks);
        // With no ticks in the span, systemShare keeps its -1, too little to tell.
        if (ticks > 0)
            f.systemShare = double(end.systemTicks - start->second.systemTicks) / double(ticks);
        f.wakeUpsPerPoll = double(end.voluntary - start->second.voluntary) / t.polls;
        f.preemptedPerPoll = double(end.involuntary - start->second.involuntary) / t.polls;
        // Calls are divided by the traced span's polls, not the untraced one's, because the two
        // spans took different numbers of polls.
        if (t.tracedPolls > 0) {
            const std::map<std::string, long> calls = systemCallsIn(prefix + u'.' + QString::number(tid));
            long all = 0;
            for (const auto &[name, count] : calls) {
                all += count;
                f.systemCalls.emplace_back(name, double(count) / t.tracedPolls);
            }
            std::sort(f.systemCalls.begin(), f.systemCalls.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
            f.systemCallsPerPoll = double(all) / t.tracedPolls;
        }
        t.threads.push_back(std::move(f));
    }
    // The main thread first, then the busiest.
    std::sort(t.threads.begin(), t.threads.end(), [pid](const ThreadFigures &a, const ThreadFigures &b) {
        if ((a.tid == pid) != (b.tid == pid))
            return a.tid == pid;
        return a.cpuMsPerPoll > b.cpuMsPerPoll;
    });
    if (t.tracedPolls == 0)
        t.traceError = QStringLiteral("strace did not trace every thread (Debian package strace; ptrace allowed?)");
    return t;
}

} // namespace

// The halves run one after the other, each with a temporary folder and simulator of its own.
Breakdown measureBreakdown(const Programs &programs, const PollSetup &setup, const QString &self, const QStringList &innerArgs)
{
    Breakdown b;
    b.setup = setup;
    b.instructions = measureInstructions(setup, self, innerArgs);
    b.threads = measureThreads(programs, setup);
    return b;
}

// The code that runs inside valgrind. If the simulator does not start it returns 1 without
// printing the summary line, which measureInstructions then reports as the window not polling.
int runCallgrindWindow(const Programs &programs, const PollSetup &setup)
{
    QTemporaryDir folder;
    ProbedSim sim(programs, folder.path(), setup.rate, setup.address, setup.lineTiming);
    if (!sim.isReady()) {
        std::printf("callgrind-window: the simulated module did not start\n");
        return 1;
    }
    const WindowRun run = runWindow(setup, sim.link(), folder.path());
    sim.stop();
    // The format must match the pattern that measureInstructions searches for in valgrind's
    // output.
    std::printf("callgrind-window requests=%d decoded=%d paints=%d\n", run.requestsSent, run.repliesDecoded, run.boxPaints);
    return 0;
}

} // namespace orvane::bench
