// "趋势图": what it draws (a picture of it saved beside the test, gaps left empty), when it
// draws, how the view moves, and the picture and CSV files it writes.

#include "trend/trend_window.h"

#include "modbus/readings.h"
#include "recording/csv_format.h"
#include "support/modal_boxes.h"
#include "trend/trend_chart.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QWheelEvent>

#include <sys/stat.h>

#include <cmath>
#include <ctime>

using namespace orvane;
using namespace orvane::trend;
using namespace Qt::StringLiterals;

namespace {

const Millis kStart = QDateTime(QDate(2026, 12, 16), QTime(14, 0), QTimeZone(8 * 3600)).toMSecsSinceEpoch();
constexpr Millis kMinute = 60'000;

Reading reading(Millis time, const Values &values, ReadingStatus status = {})
{
    Reading r;
    r.time = QDateTime::fromMSecsSinceEpoch(time, Qt::UTC);
    r.address = 1;
    r.values = values;
    r.status = status;
    return r;
}

// Slow waves, each channel on its own level, in hundredths as the module sends them.
Values wave(Millis time)
{
    Values v;
    for (int c = 0; c < kSeries; ++c) {
        const double level = c % 2 == 0 ? 18 + 3 * c : 35 + 6 * c;
        v[c] = std::round((level + 2 * std::sin(double(time - kStart) / kMinute + c)) * 100) / 100;
    }
    return v;
}

// Ten minutes, a reading every 500 ms: 2#温度 reads the fault mark from minute 3 to 4, no
// good reply comes from 6:00 to 6:30, one request at 8:00 gets none.
void feedTenMinutes(TrendWindow &window)
{
    for (Millis t = kStart; t <= kStart + 10 * kMinute; t += 500) {
        Values v = wave(t);
        ReadingStatus status;
        if (t >= kStart + 3 * kMinute && t < kStart + 4 * kMinute)
            v[2].reset();
        if (t >= kStart + 6 * kMinute && t < kStart + 6 * kMinute + 30'000) {
            v = {};
            status = replyStatus({protocol::ReplyFault::BadCrc});
        }
        if (t == kStart + 8 * kMinute) {
            v = {};
            status = kNoReply;
        }
        window.addReading(reading(t, v, status));
    }
}

// The plot in the window's coordinates, and where a time falls in it.
QRect plotInWindow(TrendWindow &window)
{
    const QRect plot = window.chart()->plotRect();
    return QRect(window.chart()->mapTo(&window, plot.topLeft()), plot.size());
}

int windowX(TrendWindow &window, Millis time)
{
    return window.chart()->mapTo(&window, QPoint(int(std::lround(window.chart()->xOf(time))), 0)).x();
}

// Lines are smoothed, so a pixel of a line is near its colour rather than exactly it.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
}

// Pixels of `colour` in `area` between two x.
int pixelsOf(const QImage &image, const QRect &area, int fromX, int toX, QColor colour)
{
    int count = 0;
    for (int x = std::max(fromX, area.left()); x <= std::min(toX, area.right()); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            count += near(image.pixelColor(x, y), colour);
    return count;
}

// Shown, drawn, and its layout done.
void shown(TrendWindow &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.redraws() > 0 && !window.redrawPending());
    QCoreApplication::sendPostedEvents();
    QTRY_VERIFY(!window.redrawPending());
}

void wheel(TrendWindow &window, int eighths, double at)
{
    TrendChart *chart = window.chart();
    const QRect plot = chart->plotRect();
    const QPointF pos(plot.left() + at * plot.width(), plot.center().y());
    QWheelEvent event(pos, chart->mapToGlobal(pos), QPoint(), QPoint(0, eighths), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(chart, &event);
}

void drag(TrendWindow &window, int pixels)
{
    TrendChart *chart = window.chart();
    const QPoint from = chart->plotRect().center();
    QTest::mousePress(chart, Qt::LeftButton, {}, from);
    QTest::mouseMove(chart, from + QPoint(pixels / 2, 0));
    QTest::mouseMove(chart, from + QPoint(pixels, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, from + QPoint(pixels, 0));
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstTrendWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The export's times in a zone of our choosing.
        qputenv("TZ", "Asia/Shanghai");
        ::tzset();
    }

    // The picture, saved into the build folder to be looked at: the eight lines, the axes,
    // the legend, and nothing drawn where a channel had no value.
    void screenshot()
    {
        TrendWindow window;
        feedTenMinutes(window);
        shown(window);
        const QImage image = window.grab().toImage();
        const QString path = QDir::current().filePath(u"trend-window-%1.png"_s.arg(QGuiApplication::platformName()));
        QVERIFY(image.save(path));
        qInfo("screenshot: %s", qPrintable(path));

        const QRect plot = plotInWindow(window);
        QVERIFY(plot.width() > 400 && plot.height() > 200);
        // The legend, below the plot and its time labels: an entry of each colour.
        const QRect legend(0, plot.bottom() + 1, window.width(), window.height() - plot.bottom() - 1);
        auto x = [&](double minutes) { return windowX(window, kStart + Millis(minutes * kMinute)); };
        for (int c = 0; c < kSeries; ++c) {
            const QColor colour = TrendChart::colour(c);
            const QString name = TrendChart::channelName(c);
            QVERIFY2(pixelsOf(image, legend, 0, window.width(), colour) > 20, qPrintable(name));
            QVERIFY2(pixelsOf(image, plot, x(0.5), x(2.5), colour) > 50, qPrintable(name));
            // No good reply: a gap in every line, not a drop to zero.
            QVERIFY2(pixelsOf(image, plot, x(6.05), x(6.45), colour) == 0, qPrintable(name));
        }
        // The fault mark of 2#温度 is a gap of its own; its neighbour reads on.
        QCOMPARE(pixelsOf(image, plot, x(3.05), x(3.95), TrendChart::colour(2)), 0);
        QVERIFY(pixelsOf(image, plot, x(3.05), x(3.95), TrendChart::colour(3)) > 20);
        // Each axis holds its values.
        QVERIFY(window.chart()->temperatureAxis().min <= 16 && window.chart()->temperatureAxis().max >= 35);
        QVERIFY(window.chart()->humidityAxis().min <= 35 && window.chart()->humidityAxis().max >= 73);
    }

    // A value alone between two gaps is drawn as a dot, not lost for want of a neighbour.
    void loneValues()
    {
        TrendWindow window;
        for (Millis t = kStart; t <= kStart + 10 * kMinute; t += 500) {
            Values v = wave(t);
            if ((t - kStart) / 500 % 4 != 0)
                v[4].reset();
            window.addReading(reading(t, v));
        }
        shown(window);
        const QImage image = window.grab().toImage();
        const QRect plot = plotInWindow(window);
        for (int minute = 0; minute < 10; ++minute) {
            QVERIFY2(pixelsOf(image, plot, windowX(window, kStart + minute * kMinute) + 2,
                              windowX(window, kStart + (minute + 1) * kMinute) - 2, TrendChart::colour(4)) > 10,
                     qPrintable(QString::number(minute)));
        }
    }

    // Drawing happens while shown, at most a few times a second when readings come, and not
    // at all when they stop.
    void drawsOnlyWhenNeeded()
    {
        TrendWindow window;
        for (Millis t = kStart; t < kStart + kMinute; t += 50)
            window.addReading(reading(t, wave(t)));
        QCOMPARE(window.redraws(), 0);
        QVERIFY(!window.redrawPending());

        shown(window);
        const int afterShow = window.redraws();
        // A burst of readings is one drawing, not one each.
        for (Millis t = kStart + kMinute; t < kStart + 2 * kMinute; t += 50)
            window.addReading(reading(t, wave(t)));
        QVERIFY(window.redrawPending());
        // Drawing waits until it would take no more than its share of the time: a few
        // seconds at most, on a slow build.
        QTRY_VERIFY_WITH_TIMEOUT(!window.redrawPending(), TrendWindow::kSlowestRedrawMs * 3);
        QCOMPARE(window.redraws(), afterShow + 1);
        // Nothing arrives: no timer of its own is left running.
        for (QTimer *timer : window.findChildren<QTimer *>())
            QVERIFY(!timer->isActive());

        window.hide();
        const int paints = window.chart()->paints();
        window.addReading(reading(kStart + 3 * kMinute, wave(kStart + 3 * kMinute)));
        QVERIFY(!window.redrawPending());
        QCOMPARE(window.redraws(), afterShow + 1);
        QCOMPARE(window.chart()->paints(), paints);
        // Shown again, it draws what came meanwhile.
        window.show();
        QTRY_COMPARE(window.redraws(), afterShow + 2);
        QCOMPARE(window.viewTo(), kStart + 3 * kMinute);
    }

    void view_data()
    {
        // w: wheel a notch up (+) or down (-) at the plot's middle, d: drag 100 px to the
        // right, h: Home, b: the "跟随最新" button.
        QTest::addColumn<QString>("moves");
        QTest::addColumn<bool>("following");
        QTest::addColumn<double>("spanMinutes");
        QTest::addColumn<double>("backMinutes");  // the right edge before the newest reading
        QTest::newRow("at first") << "" << true << 10.0 << 0.0;
        QTest::newRow("wheel up shows less") << "w+" << true << 8.0 << 0.0;
        QTest::newRow("wheel down shows more") << "w-" << true << 12.5 << 0.0;
        QTest::newRow("drag pauses") << "d" << false << 10.0 << -1.0;
        QTest::newRow("drag twice") << "dd" << false << 10.0 << -2.0;
        QTest::newRow("Home follows again") << "dh" << true << 10.0 << 0.0;
        QTest::newRow("the button follows again") << "db" << true << 10.0 << 0.0;
        QTest::newRow("no shorter than ten seconds") << u"w+"_s.repeated(20) << true << 10.0 / 60 << 0.0;
        QTest::newRow("no longer than a day") << u"w-"_s.repeated(30) << true << 24.0 * 60 << 0.0;
    }
    // backMinutes -1: by as far as the drag went across the plot.
    void view()
    {
        QFETCH(QString, moves);
        QFETCH(bool, following);
        QFETCH(double, spanMinutes);
        QFETCH(double, backMinutes);
        TrendWindow window;
        feedTenMinutes(window);
        shown(window);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const double plotWidth = window.chart()->plotRect().width();
        for (qsizetype i = 0; i < moves.size(); ++i) {
            const QChar m = moves[i];
            if (m == u'w')
                wheel(window, moves[++i] == u'+' ? 120 : -120, 0.5);
            else if (m == u'd')
                drag(window, 100);
            else if (m == u'h')
                QTest::keyClick(&window, Qt::Key_Home);
            else if (m == u'b')
                QTest::mouseClick(window.findChild<QPushButton *>(u"cmdFollow"_s), Qt::LeftButton);
            QTRY_VERIFY(!window.redrawPending());
        }
        QCOMPARE(window.following(), following);
        QCOMPARE(window.viewSpan(), Millis(std::llround(spanMinutes * kMinute)));
        QCOMPARE(window.findChild<QPushButton *>(u"cmdFollow"_s)->isEnabled(), !following);
        const Millis newest = window.model().lastTime();
        const Millis back = backMinutes >= 0 ? Millis(backMinutes * kMinute)
                                             : Millis(-backMinutes * 100 / plotWidth * window.viewSpan());
        QVERIFY2(std::abs(newest - window.viewTo() - back) <= window.viewSpan() / plotWidth,
                 qPrintable(u"%1 ms back, not %2"_s.arg(newest - window.viewTo()).arg(back)));
    }

    // Zooming while paused keeps the time under the pointer where it is.
    void zoomAboutThePointer()
    {
        TrendWindow window;
        feedTenMinutes(window);
        shown(window);
        drag(window, 100);
        QTRY_VERIFY(!window.redrawPending());
        const double at = 0.25;
        const double before = window.viewFrom() + at * window.viewSpan();
        wheel(window, 120, at);
        QTRY_VERIFY(!window.redrawPending());
        QCOMPARE(window.viewSpan(), Millis(8 * kMinute));
        // Within the pixel the pointer is on.
        QVERIFY(std::abs(window.viewFrom() + at * window.viewSpan() - before) <= 10 * kMinute / window.chart()->plotRect().width());
    }

    void collectsFromTheFeed()
    {
        ReadingFeed feed;
        TrendWindow window;
        window.collectFrom(feed);
        Values values{};
        values[1] = 55.5;
        feed.publish(reading(kStart, values));
        feed.publish(reading(kStart + 1000, {}, kNoReply));
        const Channels kept = window.model().samples(0, window.model().lastTime());
        QCOMPARE(kept[1].size(), std::size_t(2));
        QCOMPARE(kept[1][0].value, 55.5);
        QVERIFY(kept[1][1].isGap());
    }

    // Several modules on the line: each module's readings apart, the one shown chosen by its
    // address, the first that came at first.
    void aModuleByItsAddress()
    {
        ReadingFeed feed;
        TrendWindow window;
        window.collectFrom(feed);
        QCOMPARE(window.modules(), QList<int>{});
        for (int i = 0; i < 5; ++i) {
            for (int address : {17, 3, 42}) {
                Reading r = reading(kStart + i * 1000 + address, {});
                r.address = std::uint8_t(address);
                r.values[0] = address + i / 100.0;
                feed.publish(r);
            }
        }
        QCOMPARE(window.modules(), (QList<int>{3, 17, 42}));
        QCOMPARE(window.shownModule(), 17);
        auto *list = window.findChild<QComboBox *>(u"cboModule"_s);
        QVERIFY(list);
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentText(), "17");
        const auto valuesShown = [&] {
            QSet<int> whole;
            const Channels kept = window.model().samples(0, window.model().lastTime());
            for (const Sample &s : kept[0])
                if (!s.isGap())
                    whole.insert(int(s.value));
            return whole;
        };
        QCOMPARE(valuesShown(), QSet<int>{17});
        list->setCurrentIndex(2);
        Q_EMIT list->activated(2);
        QCOMPARE(window.shownModule(), 42);
        QCOMPARE(valuesShown(), QSet<int>{42});
    }

    void savePicture()
    {
        QTemporaryDir dir;
        TrendWindow window;
        feedTenMinutes(window);
        shown(window);
        const QString path = dir.filePath(u"trend.png"_s);
        QVERIFY(window.savePicture(path));
        QImageReader png(path);
        QCOMPARE(png.format(), QByteArray("png"));
        QCOMPARE(png.size(), window.chart()->grab().size());
        QVERIFY(window.findChild<QLabel *>(u"lblStatus"_s)->text().contains(path));
    }

    void unwritable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no such folder") << u"%1/missing/trend"_s;
        QTest::newRow("a full disk") << u"/dev/full"_s;
        QTest::newRow("a folder") << u"%1"_s;
    }
    // One box that names the file and the reason, a failure reported as one, and nothing lost.
    void unwritable()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        path.replace(u"%1"_s, dir.path());
        // With nobody listening to its problems the window shows them in boxes of its own.
        test::ModalBoxes sink;
        TrendWindow window;
        window.setMessageTitle(u"应用标题"_s);
        feedTenMinutes(window);
        shown(window);
        const std::size_t rowsBefore = window.model().rows().size();

        QVERIFY(!window.savePicture(path));
        QSignalSpy exported(&window, &TrendWindow::csvExported);
        window.exportCsv(path);
        QVERIFY(exported.wait());
        QCOMPARE(exported.front().at(1).toBool(), false);

        QCOMPARE(sink.boxes.size(), 2);
        QVERIFY2(sink.boxes[0].text.startsWith(u"图片保存失败\n"_s + path), qPrintable(sink.boxes[0].text));
        QVERIFY2(sink.boxes[1].text.startsWith(u"CSV导出失败\n"_s + path), qPrintable(sink.boxes[1].text));
        for (const auto &box : sink.boxes) {
            QCOMPARE(box.title, u"应用标题"_s);
            QCOMPARE(box.icon, MessageSink::Icon::Exclamation);
            // The reason follows the name.
            QVERIFY(box.text.section(u'：', -1).size() > 3);
        }
        QCOMPARE(window.model().rows().size(), rowsBefore);
        QVERIFY(window.findChild<QPushButton *>(u"cmdExportCsv"_s)->isEnabled());
        if (path == u"/dev/full") {
            struct stat st{};
            QCOMPARE(::stat("/dev/full", &st), 0);
            QVERIFY(S_ISCHR(st.st_mode));
        }
    }

    // The export: the log's header behind its byte-order mark, then a row per kept time with
    // the values kept at it, empty cells where there were none.
    void exportCsv()
    {
        QTemporaryDir dir;
        TrendWindow window;
        const Millis t0 = kStart + 7'512;
        Values first{};
        first[0] = 25;
        first[1] = -1;
        first[5] = 200;
        window.addReading(reading(t0, first));
        window.addReading(reading(t0 + 500, {}, kNoReply));
        Values second{};
        second[7] = 12.34;
        window.addReading(reading(t0 + 1000, second));
        const QString path = dir.filePath(u"trend.csv"_s);
        QSignalSpy exported(&window, &TrendWindow::csvExported);
        window.exportCsv(path);
        QVERIFY(exported.wait());
        QCOMPARE(exported.front().at(1).toBool(), true);
        QCOMPARE(contentOf(path), QByteArray("\xEF\xBB\xBF") + csv::headerLine()
                                      + "2026-12-16T14:00:07.512+08:00,1,25.00,-1.00,,,,200.00,,,0,\r\n"
                                        "2026-12-16T14:00:08.512+08:00,1,,,,,,,,12.34,0,\r\n");
    }

    // A day of readings goes out whole, kept extremes and all, while the window goes on.
    void exportADay()
    {
        QTemporaryDir dir;
        TrendWindow window;
        for (Millis t = kStart; t <= kStart + 24 * 60 * kMinute; t += 50)
            window.addReading(reading(t, wave(t)));
        const std::vector<Row> rows = window.model().rows();
        const QString path = dir.filePath(u"day.csv"_s);
        QSignalSpy exported(&window, &TrendWindow::csvExported);
        window.exportCsv(path);
        QVERIFY(!window.findChild<QPushButton *>(u"cmdExportCsv"_s)->isEnabled());
        window.addReading(reading(kStart + 24 * 60 * kMinute + 50, wave(0)));
        QVERIFY(exported.wait(30'000));
        QCOMPARE(exported.front().at(1).toBool(), true);
        const QByteArray content = contentOf(path);
        QCOMPARE(content.count("\r\n"), qsizetype(rows.size() + 1));
        Reading last;
        last.time = QDateTime::fromMSecsSinceEpoch(rows.back().time);
        last.address = 1;
        last.values = rows.back().values;
        QVERIFY(content.endsWith(csv::row(last)));
    }
};

QTEST_MAIN(TstTrendWindow)
#include "tst_trend_window.moc"
