// orvane-bench-record: what recording a reading costs the poll path. Feeds readings through the
// window's own path (the feed's completed signal, the recorder, the file) into a file on the
// disk the benchmark runs from, and prints the time each row took on the poll's thread, with
// the file synced by its own thread meanwhile as in the tool.

#include "modbus/readings.h"
#include "recording/recorder.h"
#include "support/clocks.h"
#include "support/machine_load.h"
#include "support/stats.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace orvane;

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
    // What the recorder would tell the user is printed at the end, and the run counts as failed.
    QStringList problems;
    Recorder recorder(feed);
    QObject::connect(&recorder, &Recorder::problem, [&](const QString &text) { problems << text; });
    if (!recorder.start(path))
        return 1;

    std::array<std::optional<double>, protocol::kValueCount> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 20.0 + double(i) * 3.25;
    std::vector<double> micros;
    micros.reserve(std::size_t(rows));
    const QByteArray loadBefore = test::loadAverage();
    for (int i = 0; i < rows; ++i) {
        const Reading reading{readingTime(), 1, values, i % 10 == 0 ? 1 : 0, {}};
        const std::int64_t start = test::nowNs();
        // The exchange's last step: the reading goes to whoever records it.
        feed.publish(reading);
        micros.push_back(double(test::nowNs() - start) / 1e3);
        QCoreApplication::processEvents();
        if (pauseMs > 0)
            QThread::msleep(pauseMs);
    }
    recorder.finish();

    const test::Summary row = test::summarise(micros);
    std::printf("orvane-bench-record: %d rows, %d ms apart, into %s (synced at most once a second); load %s\n", rows,
                pauseMs, qPrintable(dir.path()), loadBefore.constData());
    std::printf("time on the poll's thread a row: mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us   "
                "[target at most 50 us: %s]\n",
                row.mean, row.median, row.p99, row.max, row.p99 <= 50.0 ? "met" : "MISSED");
    for (const QString &text : problems)
        std::fprintf(stderr, "orvane-bench-record: the recorder said: %s\n", qPrintable(text));
    return problems.isEmpty() ? 0 : 1;
}
