// "模块总览"'s table: its columns measured once for the widest text each may show, left as they
// are by whatever is written into them, measured again for another font; old values in grey.

#include "ui/overview_window.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QTest>

using orvane::OverviewWindow;

namespace {

QList<int> sectionSizes(const OverviewWindow &w)
{
    QList<int> sizes;
    for (int c = 0; c < OverviewWindow::Columns; ++c)
        sizes << w.table->horizontalHeader()->sectionSize(c);
    return sizes;
}

// Each column's widest texts, written into a cell, are drawn whole: the view's own size hint
// of that cell (and its grid line) is within the column.
void verifyWidestFit(OverviewWindow &w)
{
    const QList<QStringList> widest = OverviewWindow::widestTexts();
    for (int c = 0; c < OverviewWindow::Columns; ++c) {
        for (const QString &text : widest[c]) {
            w.setCell(0, c, text);
            const int needed = w.table->sizeHintForIndex(w.table->model()->index(0, c)).width() + 1;
            QVERIFY2(needed <= w.table->horizontalHeader()->sectionSize(c),
                     qPrintable(QStringLiteral("%1 in column %2: %3 > %4")
                                    .arg(text)
                                    .arg(c)
                                    .arg(needed)
                                    .arg(w.table->horizontalHeader()->sectionSize(c))));
        }
        QVERIFY(w.table->horizontalHeader()->sectionSizeHint(c) <= w.table->horizontalHeader()->sectionSize(c));
    }
}

// What a widget is asked to paint.
class PaintedRegions : public QObject
{
public:
    explicit PaintedRegions(QWidget *widget) { widget->installEventFilter(this); }
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        return false;
    }
};

QColor textColour(const OverviewWindow &w, int row, int column)
{
    const QBrush brush = w.table->item(row, column)->foreground();
    return brush.style() == Qt::NoBrush ? QColor(Qt::black) : brush.color();
}

} // namespace

class TstOverviewWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A burst of values, counters, times and reasons of every width, alarms on and off and
    // rows going stale and back: not one column moves, none measures its cells for it, and
    // the width left over goes to "最近失败原因" alone.
    void layoutStaysPut()
    {
        OverviewWindow w;
        w.resize(1600, 400);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setRows({1, 17, 247});
        verifyWidestFit(w);
        const QList<int> before = sectionSizes(w);
        QHeaderView *header = w.table->horizontalHeader();
        for (int c = 0; c < OverviewWindow::Columns; ++c)
            QVERIFY(header->sectionResizeMode(c) != QHeaderView::ResizeToContents);
        const QStringList values{"1.00 ℃", "-455.35 %RH", "200.00 ℃", "故障", "0.00 %RH", ""};
        const QStringList reasons{"", "无应答", "CRC错误", "连接断开", "异常码02"};
        for (int i = 0; i < 300; ++i) {
            const int row = i % 3;
            for (int c = OverviewWindow::FirstValue; c < OverviewWindow::Faults; ++c)
                w.setCell(row, c, values[(i + c) % values.size()], (i + c) % 4 == 0);
            w.setCell(row, OverviewWindow::Faults, QString::number(i % 9), i % 9 > 0);
            w.setCell(row, OverviewWindow::Failure, reasons[i % reasons.size()], i % 2);
            w.setCell(row, OverviewWindow::LastGood, QStringLiteral("23:59:%1.%2").arg(i % 60, 2, 10, QChar('0')).arg(i, 3, 10, QChar('0')));
            for (int c = OverviewWindow::Requests; c < OverviewWindow::Columns; ++c)
                w.setCell(row, c, QString::number(qint64(i) * 3'333'333), c == OverviewWindow::Failures);
            w.setStale(row, i % 5 == 0);
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        QCOMPARE(sectionSizes(w), before);
        const QList<int> measured = w.table->measuredWidths();
        QCOMPARE(header->sectionSize(OverviewWindow::Failures), measured[OverviewWindow::Failures]);
        QVERIFY(header->sectionSize(OverviewWindow::Failure) > measured[OverviewWindow::Failure]);
        QCOMPARE(header->length(), w.table->viewport()->width());

        // Narrower than its columns: none is squeezed, the table scrolls.
        w.resize(600, 400);
        QCoreApplication::processEvents();
        QCOMPARE(header->sectionSize(OverviewWindow::Failure), measured[OverviewWindow::Failure]);
        QCOMPARE(header->sectionSize(OverviewWindow::Failures), measured[OverviewWindow::Failures]);
    }

    // A row's new values, its colours and its counters repaint that row's cells and nothing
    // else of the table.
    void aRowRedrawsItsOwnCells()
    {
        OverviewWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setRows({1, 2, 3, 4});
        QTest::qWait(50);
        PaintedRegions regions(w.table->viewport());
        w.setCell(2, OverviewWindow::FirstValue, "21.00 ℃");
        w.setCell(2, OverviewWindow::LastGood, "12:00:00.000");
        w.setCell(2, OverviewWindow::Failures, "3", true);
        w.setStale(2, true);
        QTRY_VERIFY(regions.paints > 0);
        QTest::qWait(50);
        QRect row;
        for (int c = 0; c < OverviewWindow::Columns; ++c)
            row |= w.table->visualRect(w.table->model()->index(2, c));
        QVERIFY2((regions.painted - QRegion(row)).isEmpty(), "painted beyond the row");
    }

    // Another font: the columns are measured again, and the widest texts still fit.
    void measuredAgainForAnotherFont()
    {
        OverviewWindow w;
        w.setRows({1});
        const QList<int> before = sectionSizes(w);
        QFont larger = w.table->font();
        larger.setPointSizeF(larger.pointSizeF() * 2);
        w.table->setFont(larger);
        for (int c = 0; c < OverviewWindow::Columns; ++c)
            QVERIFY(sectionSizes(w)[c] > before[c]);
        verifyWidestFit(w);
    }

    // A stale row shows its values and its fault count in grey, a fault mark too; the red of
    // its failure and its counters stay; the next good reply brings black and red back.
    void staleRowsInGrey()
    {
        OverviewWindow w;
        w.setRows({3, 17});
        w.setCell(1, OverviewWindow::FirstValue, "25.00 ℃");
        w.setCell(1, OverviewWindow::FirstValue + 2, "故障", true);
        w.setCell(1, OverviewWindow::Faults, "2", true);
        w.setCell(1, OverviewWindow::Failure, "无应答", true);
        w.setCell(1, OverviewWindow::Failures, "4", true);
        w.setCell(0, OverviewWindow::FirstValue, "20.00 ℃");
        w.setStale(1, true);
        QVERIFY(w.isStale(1));
        for (int c : {int(OverviewWindow::FirstValue), OverviewWindow::FirstValue + 2, int(OverviewWindow::Faults)})
            QCOMPARE(textColour(w, 1, c), OverviewWindow::staleColour());
        QCOMPARE(textColour(w, 1, OverviewWindow::Failure), OverviewWindow::alarmColour());
        QCOMPARE(textColour(w, 1, OverviewWindow::Failures), OverviewWindow::alarmColour());
        QCOMPARE(textColour(w, 0, OverviewWindow::FirstValue), QColor(Qt::black));
        // A value written while stale is grey as well.
        w.setCell(1, OverviewWindow::FirstValue + 1, "40.00 %RH");
        QCOMPARE(textColour(w, 1, OverviewWindow::FirstValue + 1), OverviewWindow::staleColour());

        w.setStale(1, false);
        QCOMPARE(textColour(w, 1, OverviewWindow::FirstValue), QColor(Qt::black));
        QCOMPARE(textColour(w, 1, OverviewWindow::FirstValue + 1), QColor(Qt::black));
        QCOMPARE(textColour(w, 1, OverviewWindow::FirstValue + 2), OverviewWindow::alarmColour());
        QCOMPARE(textColour(w, 1, OverviewWindow::Faults), OverviewWindow::alarmColour());
    }
};

QTEST_MAIN(TstOverviewWindow)
#include "tst_overview_window.moc"
