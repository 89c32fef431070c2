// What the trend keeps of the readings: every reading of the last minutes, the extremes and the
// gaps of older ones, a day of them in memory set aside once, and what a chart of a given width
// is given to draw.

#include "trend/trend_model.h"

#include <QStringList>
#include <QTest>

#include <malloc.h>

#include <random>

using namespace orvane::trend;
using namespace Qt::StringLiterals;

namespace {

// A whole number of ten-second buckets, so that times in the tables are offsets into them.
constexpr Millis kOrigin = 1'796'000'000'000;
constexpr Millis kMinute = 60'000;
constexpr Millis kHour = 60 * kMinute;

// Readings `step` apart from `start`, one a token of `pattern`: a number is the value of
// `channel`, "-" a reading without one. The other channels read 1.
Millis feed(TrendModel &model, Millis start, Millis step, const QString &pattern, int channel = 0)
{
    Millis t = start;
    for (const QString &token : pattern.split(u' ', Qt::SkipEmptyParts)) {
        Values values;
        values.fill(1.0);
        if (token == u"-")
            values[channel].reset();
        else
            values[channel] = token.toDouble();
        model.add(t, values, 7);
        t += step;
    }
    return t;
}

// "350=35" a value 350 ms after the origin, "100=-" a gap mark.
QString show(const std::vector<Sample> &samples, Millis origin = kOrigin)
{
    QStringList out;
    for (const Sample &s : samples)
        out << QString::number(s.time - origin) + u'=' + (s.isGap() ? u"-"_s : QString::number(s.value));
    return out.join(u' ');
}

QString repeat(const QString &token, int times)
{
    QStringList out;
    for (int i = 0; i < times; ++i)
        out << token;
    return out.join(u' ');
}

// `count` readings of 20 with `odd` at position `at`.
QString oneOdd(int count, int at, const QString &odd)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << (i == at ? odd : u"20"_s);
    return out.join(u' ');
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

} // namespace

class TstTrendModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keptAsRead_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("kept");
        QTest::newRow("values as read") << "25 25.5 -3.25 200 -455.35" << "0=25 50=25.5 100=-3.25 150=200 200=-455.35";
        QTest::newRow("a reading without a value") << "25 - 26" << "0=25 50=- 100=26";
        QTest::newRow("a run of them is one break") << "25 - - - 26" << "0=25 50=- 200=26";
        QTest::newRow("first a gap") << "- 25" << "0=- 50=25";
        QTest::newRow("only gaps") << "- - -" << "0=-";
    }
    // The last ten minutes reading by reading.
    void keptAsRead()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, kept);
        TrendModel model;
        const Millis end = feed(model, kOrigin, 50, pattern);
        QCOMPARE(show(model.samples(kOrigin, end)[0]), kept);
        // The other channels are untouched by channel 0's gaps.
        QCOMPARE(model.samples(kOrigin, end)[1].size(), std::size_t(pattern.count(u' ') + 1));
    }

    void eachValueItsChannel()
    {
        TrendModel model;
        Values values{};
        values[0] = 21.5;  // 1#温度
        values[3] = 40;    // 2#湿度
        values[7] = 0;     // 4#湿度: a value of zero is a value
        model.add(kOrigin, values, 3);
        const Channels kept = model.samples(kOrigin, kOrigin);
        for (int c = 0; c < kSeries; ++c) {
            QCOMPARE(kept[c].size(), std::size_t(1));
            QCOMPARE(kept[c][0].isGap(), !values[c].has_value());
            if (values[c]) {
                QCOMPARE(kept[c][0].value, *values[c]);
                QCOMPARE(kept[c][0].address, 3);
            }
        }
    }

    void exactValues_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("kept");
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("a hundredth") << 0.01 << 0.01;
        QTest::newRow("a temperature") << 25.12 << 25.12;
        QTest::newRow("the highest a register holds") << 200.0 << 200.0;
        QTest::newRow("a hundredth below zero") << -0.01 << -0.01;
        QTest::newRow("below zero") << -355.36 << -355.36;
        QTest::newRow("the lowest a register holds") << -455.35 << -455.35;
        QTest::newRow("above the highest: the highest") << 250.0 << 200.0;
        QTest::newRow("below the lowest: the lowest") << -600.0 << -455.35;
    }
    // Kept as the register word: what comes out is exactly what went in, as the reading
    // itself, as a bucket's minimum and maximum once thinned, and in the export.
    void exactValues()
    {
        QFETCH(double, given);
        QFETCH(double, kept);
        TrendModel model;
        Values values;
        values.fill(given);
        values[1] = 20;  // every other channel a foil, the minimum or the maximum beside it
        values[3] = -460;
        model.add(kOrigin, values, 9);
        const Channels now = model.samples(kOrigin, kOrigin);
        QCOMPARE(now[0].size(), std::size_t(1));
        QCOMPARE(now[0][0].value, kept);
        QCOMPARE(now[0][0].address, 9);
        QCOMPARE(now[3][0].value, -455.35);
        QCOMPARE(*model.rows().front().values[0], kept);

        // A bucket of it and plainer values around it: its extreme is the value given.
        Values plain;
        plain.fill(given > 0 ? 0.0 : 1.0);
        feed(model, kOrigin + 50, 50, repeat(QString::number(plain[0].value()), 19));
        for (Millis t = kOrigin + 1000; t <= kOrigin + 11 * kMinute; t += 50)
            model.add(t, Values{});
        QVERIFY(model.fineCount() > 0);
        const Channels thinned = model.samples(kOrigin, kOrigin + 999);
        QVERIFY(std::any_of(thinned[0].begin(), thinned[0].end(),
                            [&](const Sample &s) { return s.value == kept && s.time == kOrigin && s.address == 9; }));
        const std::vector<Row> rows = model.rows();
        QVERIFY(std::any_of(rows.begin(), rows.end(), [&](const Row &r) { return r.values[0] == kept; }));
    }

    // A module read seldom, one of many on a line (every 800 ms): its buckets take in seconds
    // until each stands for ten readings, and beyond the hour a minute, so that the day of it
    // costs what its readings do. Each ten seconds (one minute beyond the hour) still shows
    // its lowest and highest value at their own times, and nothing that was not read.
    void sparseReadingsShareBuckets()
    {
        TrendModel model;
        std::mt19937 noise(3);
        std::uniform_int_distribution<int> hundredths(1000, 3000);
        struct Read { Millis time; double value; };
        std::vector<Read> reads;
        const Millis end = kOrigin + 2 * kHour;
        for (Millis t = kOrigin; t <= end; t += 800) {
            Values values;
            values.fill(hundredths(noise) / 100.0);
            model.add(t, values);
            reads.push_back({t, *values[0]});
        }
        QCOMPARE_LE(model.fineCount(), std::size_t(2 * 360 + 2));
        QCOMPARE_LE(model.coarseCount(), std::size_t(60 + 2));

        const Channels kept = model.samples(kOrigin, end);
        for (const Sample &s : kept[0])
            QVERIFY(std::any_of(reads.begin(), reads.end(), [&](const Read &r) { return r.time == s.time && r.value == s.value; }));
        auto verifyExtremes = [&](Millis from, Millis to, Millis width) {
            for (Millis at = from; at < to; at += width) {
                std::optional<Read> min, max;
                for (const Read &r : reads) {
                    if (r.time < at || r.time >= at + width)
                        continue;
                    if (!min || r.value < min->value)
                        min = r;
                    if (!max || r.value > max->value)
                        max = r;
                }
                for (const std::optional<Read> &extreme : {min, max})
                    QVERIFY2(std::any_of(kept[0].begin(), kept[0].end(),
                                         [&](const Sample &s) { return s.time == extreme->time && s.value == extreme->value; }),
                             qPrintable(QString::number(at - kOrigin)));
            }
        };
        // Beyond the hour: whole minutes; within it and beyond the last ten minutes: ten seconds.
        verifyExtremes((kOrigin / kMinute + 1) * kMinute, end - kHour - kMinute, TrendModel::kCoarseWidest);
        verifyExtremes(end - kHour + kMinute, end - 11 * kMinute, TrendModel::kFineWidest);
    }

    void originMoves_data()
    {
        QTest::addColumn<Millis>("step");
        QTest::addColumn<Millis>("runFor");
        QTest::newRow("every minute for 51 days") << kMinute << 51 * 24 * kHour;
        QTest::newRow("60 days without a reading") << 60 * 24 * kHour << 120 * 24 * kHour;
    }
    // Times are kept as offsets from an origin that moves on as the days go: the last
    // readings of a run of weeks keep their own times to the millisecond.
    void originMoves()
    {
        QFETCH(Millis, step);
        QFETCH(Millis, runFor);
        TrendModel model;
        Millis t = kOrigin + 7;
        for (; t <= kOrigin + runFor; t += step)
            model.add(t, Values{{double(t % 20'000) / 100}});
        for (int i = 0; i < 3; ++i, t += 50)
            model.add(t, Values{{double(t % 20'000) / 100}});
        const Channels kept = model.samples(t - 150, t);
        QCOMPARE(kept[0].size(), std::size_t(3));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(kept[0][i].time, t - 150 + 50 * i);
            QCOMPARE(kept[0][i].value, double(kept[0][i].time % 20'000) / 100);
        }
        QCOMPARE(model.lastTime(), t - 50);
    }

    void decimated_data()
    {
        QTest::addColumn<QString>("pattern");  // readings 50 ms apart
        QTest::addColumn<Millis>("age");       // of the last of them when looked at
        QTest::addColumn<QString>("kept");
        // One-second buckets, from ten minutes to an hour of age.
        QTest::newRow("a spike at its own time") << oneOdd(20, 7, "35") << 20 * kMinute << "0=20 350=35";
        QTest::newRow("a dip at its own time") << oneOdd(20, 13, "-5") << 20 * kMinute << "0=20 650=-5";
        QTest::newRow("dip and spike") << "20 21 18 22 30 20" << 20 * kMinute << "100=18 200=30";
        QTest::newRow("one reading lost") << oneOdd(20, 4, "-") << 20 * kMinute << "0=20 200=-";
        QTest::newRow("lost and found in one bucket") << "20 - - 25 20 -" << 20 * kMinute << "0=20 50=- 150=25 250=-";
        QTest::newRow("no value all bucket long") << repeat("-", 20) << 20 * kMinute << "0=-";
        QTest::newRow("a bucket each") << oneOdd(40, 30, "30") << 20 * kMinute << "0=20 1000=20 1500=30";
        // Ten-second buckets, from an hour to a day.
        QTest::newRow("a spike after an hour") << oneOdd(200, 123, "35") << 2 * kHour << "0=20 6150=35";
        QTest::newRow("a lost reading after an hour") << oneOdd(200, 99, "-") << 2 * kHour << "0=20 4950=-";
        QTest::newRow("lost stretch after an hour") << repeat("-", 200) + u' ' + repeat("20", 200) << 2 * kHour
                                                    << "0=- 10000=20";
        QTest::newRow("a spike at 23 hours") << oneOdd(200, 1, "99") << 23 * kHour << "0=20 50=99";
    }
    void decimated()
    {
        QFETCH(QString, pattern);
        QFETCH(Millis, age);
        QFETCH(QString, kept);
        // Whole buckets, so that the readings after them do not join them.
        const int bucket = age >= kHour ? 200 : 20;
        const int count = int(pattern.count(u' ')) + 1;
        if (count % bucket)
            pattern += u' ' + repeat(u"20"_s, bucket - count % bucket);
        TrendModel model;
        const Millis end = feed(model, kOrigin, 50, pattern) - 50;
        // Time moves on in readings 50 ms apart, as it does while polling.
        for (Millis t = end + 50; t <= end + age; t += 50)
            model.add(t, Values{});
        QCOMPARE(model.fullCount(), std::size_t(12'000));
        QCOMPARE(show(model.samples(kOrigin, end)[0]), kept);
    }

    // Times between readings, and where the chart breaks: polling that stopped is not a line
    // across the time nothing was read.
    void pauses_data()
    {
        QTest::addColumn<QList<Millis>>("steps");
        QTest::addColumn<QString>("gaps");
        QTest::newRow("steady") << QList<Millis>{50, 50, 50, 50} << "";
        QTest::newRow("jitter") << QList<Millis>{50, 52, 48, 55, 47} << "";
        QTest::newRow("a stall under a second") << QList<Millis>{50, 50, 900, 50} << "";
        QTest::newRow("polling every minute") << QList<Millis>{60'000, 60'000, 60'000} << "";
        QTest::newRow("a slower interval chosen") << QList<Millis>{50, 50, 1000, 1000} << "";
        QTest::newRow("stopped for five seconds") << QList<Millis>{50, 50, 5000, 50} << "150";
        QTest::newRow("stopped twice") << QList<Millis>{50, 5000, 50, 50, 4000} << "100 5200";
        QTest::newRow("a minute poll stopped for an hour") << QList<Millis>{60'000, 60'000, kHour} << "180000";
    }
    void pauses()
    {
        QFETCH(QList<Millis>, steps);
        QFETCH(QString, gaps);
        TrendModel model;
        Millis t = kOrigin;
        model.add(t, Values{{20.0}});
        for (Millis step : steps)
            model.add(t += step, Values{{20.0}});
        QStringList got;
        const Channels kept = model.samples(kOrigin, t);
        for (const Sample &s : kept[0])
            if (s.isGap())
                got << QString::number(s.time - kOrigin);
        QCOMPARE(got.join(u' '), gaps);
    }

    void clockSetBack()
    {
        TrendModel model;
        for (Millis t : {0, 50, 100, 30, 150})
            model.add(kOrigin + t, Values{{double(t)}});
        QCOMPARE(show(model.samples(kOrigin, kOrigin + 150)[0]), "0=0 50=50 100=100 100=30 150=150");
    }

    void memoryBound_data()
    {
        QTest::addColumn<Millis>("step");
        QTest::addColumn<Millis>("runFor");
        QTest::newRow("every 50 ms for 26 hours") << Millis(50) << 26 * kHour;
        QTest::newRow("every 10 ms for 3 hours") << Millis(10) << 3 * kHour;
        QTest::newRow("every minute for 26 hours") << Millis(60'000) << 26 * kHour;
    }
    // Simulated time, no waiting: a day and more of readings, a spike and a lost reading from
    // 23 hours before the end kept through it all. Memory is taken as readings come, never
    // beyond the bound, and the heap holds no more than the model says it has taken.
    void memoryBound()
    {
        QFETCH(Millis, step);
        QFETCH(Millis, runFor);
        const std::size_t heapBefore = heapInUse();
        TrendModel model;
        QCOMPARE(model.memoryHeld(), std::size_t(0));
        model.add(kOrigin - step, Values{});
        QCOMPARE_LE(model.memoryHeld(), std::size_t(16 * 1024));
        std::size_t mostHeld = 0;
        const Millis end = kOrigin + runFor;
        const Millis spikeAt = end - 23 * kHour + 1234;
        const Millis lostAt = spikeAt + 7 * kMinute;
        std::mt19937 noise(15);
        std::uniform_real_distribution<double> wobble(-0.5, 0.5);
        std::size_t mostFull = 0, mostFine = 0, mostCoarse = 0;
        for (Millis t = kOrigin; t <= end; t += step) {
            Values values;
            for (int c = 0; c < kSeries; ++c)
                values[c] = 20 + 10 * c + wobble(noise);
            if (t >= spikeAt && t < spikeAt + step)
                values[2] = 99;
            if (t >= lostAt && t < lostAt + step)
                values = Values{};
            model.add(t, values);
            mostFull = std::max(mostFull, model.fullCount());
            mostFine = std::max(mostFine, model.fineCount());
            mostCoarse = std::max(mostCoarse, model.coarseCount());
            mostHeld = std::max(mostHeld, model.memoryHeld());
        }
        // The allocator's own few bytes a block beside what the model counts.
        QCOMPARE_LE(heapInUse(), heapBefore + model.memoryHeld() + 16 * 1024);
        QCOMPARE_LE(mostHeld, TrendModel::kMemoryBound);
        QCOMPARE_LE(mostFull, TrendModel::kFullCapacity);
        QCOMPARE_LE(mostFine, TrendModel::kFineCapacity);
        QCOMPARE_LE(mostCoarse, TrendModel::kCoarseCapacity);

        // A day back, and not much more; the oldest sample is the earliest extreme of its bucket.
        const Millis reach = std::min(runFor, 24 * kHour);
        QCOMPARE_LE(model.firstTime(), end - reach + TrendModel::kCoarseWidth);
        QCOMPARE_GE(model.firstTime(), end - 24 * kHour - TrendModel::kCoarseWidth);
        if (runFor < 23 * kHour)
            return;
        const Channels kept = model.samples(spikeAt - kMinute, lostAt + kMinute);
        QVERIFY(std::any_of(kept[2].begin(), kept[2].end(),
                            [&](const Sample &s) { return s.value == 99 && s.time >= spikeAt && s.time < spikeAt + step; }));
        for (int c = 0; c < kSeries; ++c) {
            QVERIFY(std::any_of(kept[c].begin(), kept[c].end(),
                                [&](const Sample &s) { return s.isGap() && s.time >= lostAt && s.time < lostAt + step; }));
        }
    }

    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1 column") << 1;
        QTest::newRow("7 columns") << 7;
        QTest::newRow("800 columns") << 800;
        QTest::newRow("more columns than readings") << 20'000;
    }
    // Ten minutes of noisy readings with gaps, at full resolution: each column holds the true
    // minimum and maximum of its readings, at their times, and a break where one was lost.
    void columns()
    {
        QFETCH(int, width);
        TrendModel model;
        std::mt19937 noise(7);
        std::uniform_real_distribution<double> wobble(10, 30);
        std::bernoulli_distribution lost(0.01);
        struct Read { Millis time; std::optional<double> value; };
        std::vector<Read> reads;
        for (Millis t = kOrigin; t < kOrigin + 10 * kMinute - 50; t += 50) {
            Values values;
            if (!lost(noise))
                values[0] = std::round(wobble(noise) * 100) / 100;
            model.add(t, values);
            reads.push_back({t, values[0]});
        }
        // A range inside what is held, so that there is a neighbour on either side.
        const Millis from = kOrigin + kMinute + 3, to = kOrigin + 9 * kMinute + 7;
        const std::vector<Sample> shown = model.columns(from, to, width)[0];
        QCOMPARE_LE(shown.size(), std::size_t(4 * width + 2));
        QVERIFY(shown.front().time < from);
        QVERIFY(shown.back().time > to);

        const Millis span = to - from;
        for (int column = 0; column < width; ++column) {
            std::optional<double> min, max;
            bool gap = false;
            for (const Read &r : reads) {
                if (r.time < from || r.time > to || std::min<Millis>((r.time - from) * width / span, width - 1) != column)
                    continue;
                if (!r.value) {
                    gap = true;
                    continue;
                }
                min = std::min(min.value_or(*r.value), *r.value);
                max = std::max(max.value_or(*r.value), *r.value);
            }
            std::optional<double> shownMin, shownMax;
            bool shownGap = false;
            for (const Sample &s : shown) {
                if (s.time < from || s.time > to || std::min<Millis>((s.time - from) * width / span, width - 1) != column)
                    continue;
                if (s.isGap()) {
                    shownGap = true;
                    continue;
                }
                shownMin = std::min(shownMin.value_or(s.value), s.value);
                shownMax = std::max(shownMax.value_or(s.value), s.value);
                // A value shown is one that was read at that time.
                QVERIFY(std::any_of(reads.begin(), reads.end(),
                                    [&](const Read &r) { return r.time == s.time && r.value == s.value; }));
            }
            QCOMPARE(shownMin, min);
            QCOMPARE(shownMax, max);
            // A run of gaps is shown once, so a gap may be carried by the column before.
            if (gap && !shownGap)
                QVERIFY(column > 0);
            QVERIFY(!shownGap || gap);
        }
        // With a column a reading, nothing is left out.
        if (width >= 20'000)
            QCOMPARE(show({shown.begin() + 1, shown.end() - 1}), show(model.samples(from, to)[0]));
    }

    void spikesAtAnyWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("10") << 10;
        QTest::newRow("333") << 333;
        QTest::newRow("1920") << 1920;
    }
    // Two hours of steady readings, one spike and one lost reading in the decimated part: both
    // still there in a chart of the two hours however narrow.
    void spikesAtAnyWidth()
    {
        QFETCH(int, width);
        TrendModel model;
        const Millis end = kOrigin + 2 * kHour;
        for (Millis t = kOrigin; t <= end; t += 50) {
            Values values;
            values.fill(20.0);
            if (t == kOrigin + 40 * kMinute)
                values[5] = 80;
            if (t == kOrigin + 50 * kMinute)
                values[5].reset();
            model.add(t, values);
        }
        const std::vector<Sample> shown = model.columns(kOrigin, end, width)[5];
        QCOMPARE_LE(shown.size(), std::size_t(4 * width + 2));
        QVERIFY(std::any_of(shown.begin(), shown.end(),
                            [&](const Sample &s) { return s.value == 80 && s.time == kOrigin + 40 * kMinute; }));
        QVERIFY(std::any_of(shown.begin(), shown.end(),
                            [&](const Sample &s) { return s.isGap() && s.time == kOrigin + 50 * kMinute; }));
        QCOMPARE(std::count_if(shown.begin(), shown.end(), [](const Sample &s) { return s.isGap(); }), 1);
    }

    // The export: a row per time that holds a value, the reading's own at full resolution,
    // the kept extremes, each at its time, once decimated.
    void rows()
    {
        TrendModel model;
        Values first{};
        first[0] = 20;
        first[1] = 50;
        Values second{};
        second[0] = 25;  // channel 0's maximum
        second[1] = 40;  // channel 1's minimum
        Values third{};
        third[0] = 18;  // channel 0's minimum
        third[1] = 60;  // channel 1's maximum
        model.add(kOrigin, first, 1);
        model.add(kOrigin + 100, second, 1);
        model.add(kOrigin + 200, third, 2);
        model.add(kOrigin + 300, Values{}, 1);  // no reply: no row
        model.add(kOrigin + 400, first, 1);
        auto text = [](const std::vector<Row> &rows, int count) {
            QStringList out;
            for (const Row &r : rows) {
                QStringList values;
                for (int c = 0; c < count; ++c)
                    values << (r.values[c] ? QString::number(*r.values[c]) : QString());
                out << QString::number(r.time - kOrigin) + u'@' + QString::number(r.address) + u':' + values.join(u',');
            }
            return out.join(u' ');
        };
        QCOMPARE(text(model.rows(), 3), "0@1:20,50, 100@1:25,40, 200@2:18,60, 400@1:20,50,");
        for (Millis t = kOrigin + 450; t < kOrigin + 15 * kMinute; t += 50)
            model.add(t, Values{});
        // The first second is a bucket now: each channel's extremes at their own times.
        QCOMPARE(text(model.rows(), 3), "100@1:25,40, 200@2:18,60,");
    }
};

QTEST_APPLESS_MAIN(TstTrendModel)
#include "tst_trend_model.moc"
