// orvane-bench-record: what recording a reading costs the poll path. Feeds readings through the
// window's own path (the feed's completed signal, the recorder, the file) into a file on the
// disk the benchmark runs from, and prints the time each row took on the poll's thread, with
// the file synced by its own thread meanwhile as in the tool.

#include "modbus/readings.h"
#include "recording/recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace orvane;

namespace {

double percentile(std::vector<double> sorted, double p)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (rows <= 0 || pauseMs < 0) {
        std::fprintf(stderr, "usage: orvane-bench-record [ROWS [PAUSE_MS]]\n");
        return 2;
    }
    QTemporaryDir dir(QStringLiteral("orvane-bench-record-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("readings.csv"));

    ReadingFeed feed;
    Recorder recorder(feed);
    QObject::connect(&recorder, &Recorder::problem, [](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    if (!recorder.start(path))
        return 1;

    std::array<std::optional<double>, protocol::kValueCount> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 20.0 + double(i) * 3.25;
    std::vector<double> micros;
    micros.reserve(std::size_t(rows));
    QElapsedTimer clock;
    for (int i = 0; i < rows; ++i) {
        Reading reading{readingTime(), 1, values, i % 10 == 0 ? 1 : 0, {}};
        clock.start();
        // The exchange's last step: the reading goes to whoever records it.
        feed.publish(reading);
        micros.push_back(double(clock.nsecsElapsed()) / 1e3);
        QCoreApplication::processEvents();
        if (pauseMs > 0)
            QThread::msleep(pauseMs);
    }
    recorder.finish();

    double sum = 0;
    for (double m : micros)
        sum += m;
    std::printf("orvane-bench-record: %d rows, %d ms apart, into %s (synced at most once a second)\n", rows,
                pauseMs, qPrintable(dir.path()));
    std::printf("time on the poll's thread a row: mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us   "
                "[target at most 50 us: %s]\n",
                sum / rows, percentile(micros, 0.5), percentile(micros, 0.99), percentile(micros, 1.0),
                percentile(micros, 0.99) <= 50.0 ? "met" : "MISSED");
    return 0;
}
