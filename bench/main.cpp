// orvane-bench: how well the tool polls, against the line's limit and against mbpoll on the
// same simulated module. It prints figures and judges them against the targets; it asserts
// nothing, but with --check it ends with 1 when a figure it should have measured is missing.

#include "bench/breakdown.h"
#include "bench/event_profile.h"
#include "bench/figures.h"
#include "bench/read_cost.h"
#include "bench/report.h"
#include "bench/xvfb_server.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <optional>

using namespace orvane::bench;

namespace {

// Everything one invocation settles: the poll setup and run plan handed to the measuring
// functions, the rates to walk, which mode runs, and the programs' paths, whose defaults are
// build-time paths with mbpoll given by its bare name.
struct Options
{
    PollSetup poll;
    RunPlan plan;
    // Each mode walks these rates in this order; --soak and --read-cost cut the list to 19200, and
    // --rates replaces it.
    std::vector<int> rates{9600, 19200, 38400};
    // orvane-tool is started this many times after the rate runs to time its start-up; 0 skips
    // that, which --soak, --breakdown and the inner callgrind run set.
    int starts = 10;
    // Each rate is measured this many times and the spread of the runs is printed; --read-cost
    // makes the default 3.
    int runs = 1;
    bool soak = false;
    // With xcb, main starts an Xvfb and points DISPLAY and QT_QPA_PLATFORM at it before the
    // application object exists.
    bool xcb = false;
    // With check, main ends with 1 when missingFigures or the start-up measurement reports
    // something missing.
    bool check = false;
    bool breakdown = false;
    bool callgrindWindow = false;  // the inner run of --breakdown, under valgrind
    // Read cost is a mode of its own: main measures it and returns before any platform or window
    // is set up.
    bool readCost = false;
    Programs programs{QStringLiteral(ORVANE_BENCH_SIM), QStringLiteral(ORVANE_BENCH_PROBE),
                      QStringLiteral(ORVANE_BENCH_TOOL), QStringLiteral(ORVANE_BENCH_DRIVE), QStringLiteral("mbpoll"),
                      QString()};
};

// The outcome of parse: options on success, or none, with error telling main whether to end with 0
// (help was printed) or 2.
struct Parsed
{
    std::optional<Options> options;
    QString error;  // with no options: what was wrong; empty for --help
};

// The parser's generated text followed by a paragraph on what each run compares; parse prints it
// to stdout for --help.
QString helpText(QCommandLineParser &parser)
{
    return parser.helpText()
        + QStringLiteral("\nEach run of a rate polls two kinds of line, each program on a module of its own: the\n"
                         "window in this process, watched from inside; orvane-tool (and the tool given with\n"
                         "--compare) and mbpoll, each in its own process, measured from outside alike. The\n"
                         "headline is the tool's CPU a poll over mbpoll's where every reply arrives whole.\n");
}

// A whole number in a range, or nothing.
std::optional<int> number(const QString &text, int low, int high)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    // toInt's flag rejects text that is not a whole number, such as "12ms", before the range is
    // checked: with 50 to 60000, "50" gives 50 and "49" gives nothing.
    return ok && n >= low && n <= high ? std::optional(n) : std::nullopt;
}

// Another build of the tool: the program itself, or a folder with it in it, or a build folder
// with app/orvane-tool.
QString toolIn(const QString &path)
{
    const QFileInfo info(path);
    // A folder is tried at its top first and then under app; a plain path is taken as the program
    // itself.
    const QStringList candidates = info.isDir()
        ? QStringList{info.absoluteFilePath() + QStringLiteral("/orvane-tool"), info.absoluteFilePath() + QStringLiteral("/app/orvane-tool")}
        : QStringList{info.absoluteFilePath()};
    // The first candidate that is an executable file wins; none gives an empty string, which parse
    // turns into a --compare error.
    for (const QString &c : candidates)
        if (QFileInfo(c).isFile() && QFileInfo(c).isExecutable())
            return c;
    return {};
}

// Mode flags set their defaults first and the explicit options are read after them, so --soak
// --polls 500 polls 500 times, not 10000; the first bad value ends parsing with its message.
Parsed parse(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("How well the tool polls, against the line's limit and against mbpoll."));
    // Help is an ordinary option, so parse prints the text itself and returns without an error,
    // which main turns into exit 0.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This text."));
    const QCommandLineOption polls(QStringLiteral("polls"), QStringLiteral("Polls a program and line (default 1200; 10000 with --soak)."), QStringLiteral("N"));
    const QCommandLineOption rates(QStringLiteral("rates"), QStringLiteral("Rates in bit/s, comma-separated: 9600, 19200, 38400 (default all three; 19200 with --soak)."), QStringLiteral("LIST"));
    const QCommandLineOption registers(QStringLiteral("registers"), QStringLiteral("Registers a request, 1 to 24 (default 8)."), QStringLiteral("N"));
    const QCommandLineOption interval(QStringLiteral("interval"), QStringLiteral("Poll interval, 50 to 60000 (default 50)."), QStringLiteral("MS"));
    const QCommandLineOption starts(QStringLiteral("starts"), QStringLiteral("Starts of orvane-tool for the start-up time, 0 for none (default 10; 0 with --soak)."), QStringLiteral("N"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Runs of each rate; the median and the spread of the runs are printed (default 1)."), QStringLiteral("N"));
    const QCommandLineOption platform(QStringLiteral("platform"), QStringLiteral("offscreen (default): the windows are drawn into memory only; xcb: on an Xvfb that the benchmark starts and stops, its CPU printed beside theirs."), QStringLiteral("P"));
    const QCommandLineOption lines(QStringLiteral("lines"), QStringLiteral("The kinds of line, in turn: whole (each reply in one write), bytes (orvane-sim --line-timing); default whole,bytes."), QStringLiteral("LIST"));
    const QCommandLineOption compare(QStringLiteral("compare"), QStringLiteral("Another build of orvane-tool, the program or a folder with it (or app/orvane-tool) in it, measured beside this build's in the same runs, the two in turn."), QStringLiteral("PATH"));
    const QCommandLineOption noMbpoll(QStringLiteral("no-mbpoll"), QStringLiteral("Leave out mbpoll."));
    const QCommandLineOption noTool(QStringLiteral("no-tool"), QStringLiteral("Leave out orvane-tool in its own process (and --compare): the window in this process only."));
    const QCommandLineOption soak(QStringLiteral("soak"), QStringLiteral("Memory over many polls: the window alone, byte by byte, memory every 1000 polls."));
    const QCommandLineOption idle(QStringLiteral("idle"), QStringLiteral("Before the first line's polls, the window's CPU for this long with the port open and nothing polled, 0 for none (default 5000; 0 with --soak)."), QStringLiteral("MS"));
    const QCommandLineOption warmUp(QStringLiteral("warm-up"), QStringLiteral("A program's start-up and first polls before it is measured (default 1000, or ten intervals when longer); a sanitized build starts slower."), QStringLiteral("MS"));
    const QCommandLineOption hidden(QStringLiteral("hidden"), QStringLiteral("The window in this process is not shown: polling without painting."));
    const QCommandLineOption profile(QStringLiteral("profile"), QStringLiteral("Where the window's CPU time goes, by event (adds its own cost)."));
    const QCommandLineOption breakdown(QStringLiteral("breakdown"), QStringLiteral("Where a poll's cost goes instead of the runs: instructions by kind of work (callgrind over the window in this process; Debian package valgrind) and system calls, wake-ups and CPU by thread (orvane-tool in its own process; strace), for each rate and line (default 200 polls)."));
    // Left non-const so its flag can be set; it stays out of the help text.
    QCommandLineOption callgrindWindow(QStringLiteral("callgrind-window"), QStringLiteral("The window's polls alone, for --breakdown under valgrind."));
    callgrindWindow.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption check(QStringLiteral("check"), QStringLiteral("End with 1 when a figure that should have been measured is missing or zero."));
    const QCommandLineOption readCost(QStringLiteral("read-cost"), QStringLiteral("orvane-tool --read beside mbpoll only: CPU, system calls, wake-ups a poll and their ratios (--polls default 300, --rates default 19200, --runs default 3)."));
    const QCommandLineOption sim(QStringLiteral("sim"), QStringLiteral("orvane-sim to use."), QStringLiteral("PATH"));
    const QCommandLineOption tool(QStringLiteral("tool"), QStringLiteral("orvane-tool to use as this build's."), QStringLiteral("PATH"));
    const QCommandLineOption probe(QStringLiteral("probe"), QStringLiteral("The probe library loaded into orvane-sim."), QStringLiteral("PATH"));
    const QCommandLineOption drive(QStringLiteral("drive"), QStringLiteral("The library loaded into orvane-tool to set it polling."), QStringLiteral("PATH"));
    const QCommandLineOption mbpoll(QStringLiteral("mbpoll"), QStringLiteral("mbpoll to use."), QStringLiteral("PATH"));
    parser.addOptions({help, polls, rates, registers, interval, starts, runs, platform, lines, compare, noMbpoll, noTool,
                       soak, idle, warmUp, hidden, profile, breakdown, callgrindWindow, check, readCost, sim, tool, probe, drive, mbpoll});
    // parse, not process, so that errors come back as text for main to print instead of the parser
    // ending the program.
    if (!parser.parse(args))
        return {std::nullopt, parser.errorText()};
    if (!parser.positionalArguments().isEmpty())
        return {std::nullopt, QStringLiteral("unexpected argument: ") + parser.positionalArguments().front()};
    if (parser.isSet(help)) {
        std::fputs(qPrintable(helpText(parser)), stdout);
        return {};
    }

    Options o;
    // An unset option keeps its default and counts as good; a set one must be a whole number
    // within low to high, else the target is left unchanged and false comes back, e.g. --interval
    // 40 against 50 to 60000.
    const auto value = [&](const QCommandLineOption &option, int low, int high, int &to) {
        if (!parser.isSet(option))
            return true;
        const std::optional<int> n = number(parser.value(option), low, high);
        if (n)
            to = *n;
        return n.has_value();
    };
    // Names the option by its first name with the value given, e.g. "bad value for --registers:
    // 30".
    const auto bad = [&](const QCommandLineOption &option) {
        return Parsed{std::nullopt, QStringLiteral("bad value for --%1: %2").arg(option.names().front(), parser.value(option))};
    };
    o.soak = parser.isSet(soak);
    // Soak is the window alone on byte-timed lines only (true in lines stands for bytes), 10000
    // polls at 19200 with memory taken every 1000 polls.
    if (o.soak) {
        o.poll.memoryEvery = 1000;
        o.poll.idleMs = 0;
        o.poll.polls = 10000;
        o.rates = {19200};
        o.starts = 0;
        o.plan.lines = {true};
        o.plan.tool = o.plan.mbpoll = false;
    }
    o.breakdown = parser.isSet(breakdown);
    o.callgrindWindow = parser.isSet(callgrindWindow);
    // The breakdown and its inner callgrind run share a short setup: 200 polls, no idle time, no
    // start-up timing.
    if (o.breakdown || o.callgrindWindow) {
        o.poll.polls = 200;
        o.poll.idleMs = 0;
        o.starts = 0;
    }
    o.readCost = parser.isSet(readCost);
    // Its start-up count is left as it is: main returns after measuring read cost and never
    // reaches the starts.
    if (o.readCost) {
        o.poll.polls = 300;
        o.rates = {19200};
        o.runs = 3;
    }
    // At least two polls a program and line.
    if (!value(polls, 2, 10'000'000, o.poll.polls))
        return bad(polls);
    if (!value(registers, 1, 24, o.poll.registers))
        return bad(registers);
    if (!value(interval, 50, 60000, o.poll.intervalMs))
        return bad(interval);
    if (!value(starts, 0, 1000, o.starts))
        return bad(starts);
    if (!value(runs, 1, 100, o.runs))
        return bad(runs);
    if (!value(idle, 0, 600000, o.poll.idleMs))
        return bad(idle);
    if (!value(warmUp, 0, 600000, o.poll.warmUpMs))
        return bad(warmUp);
    if (parser.isSet(rates)) {
        o.rates.clear();
        // Empty parts are skipped, so "9600,,38400" gives two rates, while "," alone gives none
        // and is refused below.
        for (const QString &r : parser.value(rates).split(u',', Qt::SkipEmptyParts)) {
            const std::optional<int> rate = number(r, 0, 1'000'000);
            if (!rate || (*rate != 9600 && *rate != 19200 && *rate != 38400))
                return bad(rates);
            o.rates.push_back(*rate);
        }
        if (o.rates.empty())
            return bad(rates);
    }
    if (parser.isSet(lines)) {
        o.plan.lines.clear();
        for (const QString &l : parser.value(lines).split(u',', Qt::SkipEmptyParts)) {
            // whole maps to false and bytes to true, in the order given; duplicates are kept.
            if (l != u"whole" && l != u"bytes")
                return bad(lines);
            o.plan.lines.push_back(l == u"bytes");
        }
        if (o.plan.lines.empty())
            return bad(lines);
    }
    if (parser.isSet(platform)) {
        const QString p = parser.value(platform);
        if (p != u"xcb" && p != u"offscreen")
            return bad(platform);
        o.xcb = p == u"xcb";
    }
    // The no- options can only turn a program off: one the plan already left out, as --soak does,
    // stays out.
    o.plan.mbpoll = o.plan.mbpoll && !parser.isSet(noMbpoll);
    o.plan.tool = o.plan.tool && !parser.isSet(noTool);
    o.poll.hidden = parser.isSet(hidden);
    o.poll.profile = parser.isSet(profile);
    o.check = parser.isSet(check);
    // Each path option overrides its build-time default only when given.
    const std::pair<const QCommandLineOption *, QString *> paths[] = {
        {&sim, &o.programs.sim}, {&tool, &o.programs.tool}, {&probe, &o.programs.probe},
        {&drive, &o.programs.drive}, {&mbpoll, &o.programs.mbpoll}};
    for (const auto &[option, path] : paths)
        if (parser.isSet(*option))
            *path = parser.value(*option);
    // Resolved here, so that a --compare path with no tool behind it is refused before anything is
    // measured.
    if (parser.isSet(compare)) {
        o.programs.compare = toolIn(parser.value(compare));
        if (o.programs.compare.isEmpty())
            return {std::nullopt, QStringLiteral("--compare %1: neither orvane-tool nor a folder with orvane-tool or app/orvane-tool in it")
                                      .arg(parser.value(compare))};
    }
    return {o, {}};
}

} // namespace

// Arguments are parsed before any application object exists, because the platform has to be chosen
// before ProfilingApplication is built; then exactly one mode runs: read cost, the inner callgrind
// run, the breakdown, or the rate runs followed by start-up times and a summary.
int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("orvane-bench"));
    QStringList arguments;
    // Taken from argv in the local 8-bit encoding, since there is no application yet to supply
    // them.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Parsed parsed = parse(arguments);
    // No options and no error means --help was printed: exit 0; any other failure exits 2.
    if (!parsed.options) {
        if (parsed.error.isEmpty())
            return 0;
        std::fprintf(stderr, "orvane-bench: %s (--help lists the options)\n", qPrintable(parsed.error));
        return 2;
    }
    Options &options = *parsed.options;
    if (options.readCost) {
        // A plain QCoreApplication: this mode needs no window, so no platform is chosen.
        QCoreApplication app(argc, argv);
        bool complete = true;
        for (int rate : options.rates) {
            PollSetup setup = options.poll;
            setup.rate = rate;
            complete &= measureReadCost(options.programs, setup, options.runs, options.plan.lines);
        }
        // With --check, any rate whose measurement came back incomplete makes the exit status 1.
        return options.check && !complete ? 1 : 0;
    }
    // The window runs in this process: headless, or on an X server of its own, which has to be
    // there before the application connects to it; the programs of their own process are drawn
    // on the same one. orvane-tool's starts get another.
    XvfbServer server;
    if (options.xcb) {
        // An Xvfb that does not start ends the program with 1 before the application tries to
        // connect.
        if (const QString error = server.start(); !error.isEmpty()) {
            std::fprintf(stderr, "orvane-bench: %s\n", qPrintable(error));
            return 1;
        }
        qputenv("DISPLAY", server.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The server's pid goes into the setup, so Xvfb's CPU can be printed beside the programs'.
        options.poll.serverPid = server.pid();
        std::printf("the windows on Xvfb %s (pid %d), platform xcb\n", qPrintable(server.display()), int(server.pid()));
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!options.programs.compare.isEmpty())
        std::printf("beside this build's orvane-tool (%s): the given one, %s\n", qPrintable(options.programs.tool),
                    qPrintable(options.programs.compare));
    // Built only after DISPLAY and QT_QPA_PLATFORM are set, since the platform is chosen when the
    // application is constructed.
    ProfilingApplication app(argc, argv);
    if (options.callgrindWindow) {
        PollSetup setup = options.poll;
        // The inner run measures a single case: the first rate and the first kind of line.
        setup.rate = options.rates.front();
        setup.lineTiming = options.plan.lines.front();
        return runCallgrindWindow(options.programs, setup);
    }
    if (options.breakdown) {
        // The inner runs get this run's platform, simulator and probe, and measureBreakdown is
        // given this program's own path to start them.
        const QStringList inner{QStringLiteral("--platform"), options.xcb ? QStringLiteral("xcb") : QStringLiteral("offscreen"),
                                QStringLiteral("--sim"), options.programs.sim, QStringLiteral("--probe"), options.programs.probe};
        // One breakdown for each rate and each kind of line: the defaults, three rates and
        // whole,bytes, give six.
        for (int rate : options.rates) {
            for (bool lineTiming : options.plan.lines) {
                PollSetup setup = options.poll;
                setup.rate = rate;
                setup.lineTiming = lineTiming;
                printBreakdown(measureBreakdown(options.programs, setup, QCoreApplication::applicationFilePath(), inner),
                               options.xcb ? "xcb" : "offscreen");
            }
        }
        return 0;
    }
    std::vector<RateFigures> rates;
    for (int rate : options.rates) {
        PollSetup setup = options.poll;
        setup.rate = rate;
        std::vector<RateFigures> runs;
        for (int run = 0; run < options.runs; ++run) {
            printRateHeading(setup, run, options.runs);
            RunPlan plan = options.plan;
            // Each run of a rate carries its index in the plan.
            plan.run = run;
            runs.push_back(measureRate(options.programs, setup, plan));
            printRate(runs.back(), options.programs);
        }
        // The spread is printed per rate, then every run is kept, so the summary sees runs times
        // rates entries.
        printRuns(spreadOfRuns(runs), setup, options.xcb ? "xcb" : "offscreen");
        rates.insert(rates.end(), runs.begin(), runs.end());
    }
    std::optional<StartupFigures> startup;
    // Start-up is timed at the first rate only.
    if (options.starts > 0) {
        printStartupHeading(options.rates.front(), options.starts);
        startup = measureStartup(options.programs, options.rates.front(), options.starts);
        printStartup(*startup);
    }
    printSummary(rates, startup, options.poll.intervalMs, options.soak, options.xcb);
    if (options.check) {
        // Missing figures from the runs, plus the start-up measurement's error if it had one; any
        // of them makes the check fail with 1.
        QStringList missing = missingFigures(rates, options.plan, !options.programs.compare.isEmpty());
        if (startup && !startup->error.isEmpty())
            missing << QStringLiteral("start-up: ") + startup->error;
        for (const QString &m : missing)
            std::printf("check: missing %s\n", qPrintable(m));
        std::printf("check: %s\n", missing.isEmpty() ? "every figure measured" : "FAILED");
        if (!missing.isEmpty())
            return 1;
    }
    return 0;
}
