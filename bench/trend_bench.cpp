// orvane-trend-bench: what the trend window costs the polling. Readings come from the tool's
// own ReadingFeed on the tool's own poll timer, every 50 ms, into a TrendWindow that already
// holds a day of them; the process's CPU time per reading is set against the same loop with
// no window at all. It prints figures and asserts nothing.
//
//   orvane-trend-bench [--seconds N] [--interval MS] [--history HOURS] [--only TEXT]
//
// Run it on the platform to measure: QT_QPA_PLATFORM=offscreen, or xcb under Xvfb (the X
// server's own time is not the tool's and is not counted).

#include "modbus/readings.h"
#include "polling/poll_timer.h"
#include "support/clocks.h"
#include "support/machine_load.h"
#include "support/stats.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace orvane;
using test::nowNs;
using test::processCpuNs;

namespace {

struct Scenario
{
    const char *name;
    bool window;
    bool shown;
    bool faults;  // 2#温度 a fault mark every 7th reading, every 13th request unanswered
    trend::Millis span;
};

struct Figures
{
    int readings = 0;
    double cpuPerReadingMs = 0;
    double meanPeriodMs = 0;
    double p99ErrorMs = 0;
    double redrawsPerSecond = 0;
};

trend::Values valuesAt(std::int64_t n, bool faults)
{
    trend::Values v;
    for (int c = 0; c < trend::kSeries; ++c) {
        const double level = c % 2 == 0 ? 20 + 2 * c : 40 + 5 * c;
        v[c] = std::round((level + 3 * std::sin(n / 2000.0 + c) + 0.2 * std::sin(n * 1.7 + c)) * 100) / 100;
    }
    if (faults && n % 7 == 0)
        v[2].reset();
    return v;
}

// A day of readings before the run, as if the tool had been polling all along.
void fillHistory(TrendWindow &window, double hours, int interval, bool faults)
{
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t count = std::int64_t(hours * 3'600'000 / interval);
    Reading r;
    r.address = 1;
    for (std::int64_t i = count; i > 0; --i) {
        r.time = QDateTime::fromMSecsSinceEpoch(now - i * interval, Qt::UTC);
        const bool lost = faults && i % 13 == 0;
        r.values = lost ? trend::Values{} : valuesAt(i, faults);
        r.status = lost ? kNoReply : ReadingStatus{};
        window.addReading(r);
    }
}

Figures run(const Scenario &s, int seconds, int interval, double history)
{
    ReadingFeed feed;
    std::unique_ptr<TrendWindow> window;
    if (s.window) {
        window = std::make_unique<TrendWindow>();
        window->resize(1280, 720);
        fillHistory(*window, history, interval, s.faults);
        window->collectFrom(feed);
        if (s.span != TrendWindow::kDefaultSpan)
            window->zoom(double(s.span) / window->viewSpan(), 1.0);
        if (s.shown) {
            window->show();
            (void)QTest::qWaitForWindowExposed(window.get());
            (void)QTest::qWaitFor([&] { return window->redraws() > 0 && !window->redrawPending(); }, 5000);
        }
    }

    const int ticks = seconds * 1000 / interval;
    std::vector<std::int64_t> at;
    at.reserve(ticks + 1);
    std::int64_t cpuStart = 0, cpuEnd = 0;
    const int redrawsBefore = window ? window->redraws() : 0;
    PollTimer timer;
    QEventLoop loop;
    std::int64_t n = 0;
    QObject::connect(&timer, &PollTimer::Timer, [&] {
        at.push_back(nowNs());
        if (at.size() == 1)
            cpuStart = processCpuNs();
        if (int(at.size()) > ticks) {
            cpuEnd = processCpuNs();
            timer.setEnabled(false);
            loop.quit();
            return;
        }
        // What a poll does to the feed: a request, then its reply handled, or none.
        ++n;
        if (s.faults && n % 13 == 0)
            feed.publish(Reading{readingTime(), 1, {}, 0, kNoReply});
        else
            feed.publish(Reading{readingTime(), 1, valuesAt(n, s.faults), 0, {}});
    });
    timer.setInterval(interval);
    loop.exec();

    Figures f;
    f.readings = ticks;
    f.cpuPerReadingMs = double(cpuEnd - cpuStart) / ticks / 1e6;
    std::vector<double> errors;
    for (std::size_t i = 1; i < at.size(); ++i)
        errors.push_back(std::abs((at[i] - at[i - 1]) / 1e6 - interval));
    f.meanPeriodMs = double(at.back() - at.front()) / (at.size() - 1) / 1e6;
    f.p99ErrorMs = test::summarise(errors).p99;
    if (window)
        f.redrawsPerSecond = double(window->redraws() - redrawsBefore) * 1000 / (ticks * interval);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({QStringLiteral("seconds"), QStringLiteral("Length of each run."), QStringLiteral("N"), QStringLiteral("60")});
    options.addOption({QStringLiteral("interval"), QStringLiteral("Poll interval in ms."), QStringLiteral("MS"), QStringLiteral("50")});
    options.addOption({QStringLiteral("history"), QStringLiteral("Hours of readings held before each run."), QStringLiteral("HOURS"), QStringLiteral("24")});
    options.addOption({QStringLiteral("only"), QStringLiteral("Run only the scenarios whose name holds TEXT."), QStringLiteral("TEXT")});
    options.process(app);
    const QString only = options.value(QStringLiteral("only"));
    const int seconds = options.value(QStringLiteral("seconds")).toInt();
    const int interval = options.value(QStringLiteral("interval")).toInt();
    const double history = options.value(QStringLiteral("history")).toDouble();

    const Scenario scenarios[] = {
        {"no trend window", false, false, false, 0},
        {"hidden, collecting", true, false, false, TrendWindow::kDefaultSpan},
        {"shown, last 10 min", true, true, false, TrendWindow::kDefaultSpan},
        {"shown, 10 min, faults and lost replies", true, true, true, TrendWindow::kDefaultSpan},
        {"shown, 24 h in view", true, true, false, TrendWindow::kLongestSpan},
        {"shown, 24 h, faults and lost replies", true, true, true, TrendWindow::kLongestSpan},
    };
    std::printf("orvane-trend-bench: platform %s, %d s a run, a reading every %d ms, %.0f h held before; load %s\n",
                qPrintable(QGuiApplication::platformName()), seconds, interval, history, test::loadAverage().constData());
    std::printf("%-40s %8s %12s %10s %9s %13s %10s %11s\n", "", "readings", "mean period", "p99 error", "redraws/s",
                "CPU/reading", "growth", "CPU/redraw");
    double baseline = 0;
    for (const Scenario &s : scenarios) {
        if (s.window && !QString::fromUtf8(s.name).contains(only))
            continue;
        const Figures f = run(s, seconds, interval, history);
        if (!s.window)
            baseline = f.cpuPerReadingMs;
        const double growth = f.cpuPerReadingMs - baseline;
        const double perRedraw = f.redrawsPerSecond > 0 ? growth * 1000 / interval / f.redrawsPerSecond : 0;
        std::printf("%-40s %8d %9.3f ms %7.3f ms %9.2f %10.3f ms %7.3f ms %8.2f ms%s\n", s.name, f.readings,
                    f.meanPeriodMs, f.p99ErrorMs, f.redrawsPerSecond, f.cpuPerReadingMs, growth, perRedraw,
                    !s.window ? "" : growth <= 0.3 ? "  (target 0.3 ms: met)" : "  (target 0.3 ms: missed)");
        std::fflush(stdout);
    }
    return 0;
}
