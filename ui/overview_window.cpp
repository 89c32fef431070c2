#include "ui/overview_window.h"

#include <QBrush>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// Where a cell keeps whether its text is an alarm (red), apart from the row's staleness.
constexpr int kAlarmRole = Qt::UserRole + 1;

bool staleable(int column)
{
    return column >= OverviewWindow::FirstValue && column <= OverviewWindow::Faults;
}

} // namespace

OverviewTable::OverviewTable(QWidget *parent) : QTableWidget(0, OverviewWindow::Columns, parent)
{
    setHorizontalHeaderLabels(OverviewWindow::columnTitles());
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Sizes are set here, never worked out from the cells: the user may still drag them.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    measureColumns();
}

int OverviewTable::itemWidth(const QString &text) const
{
    // As the item delegate sizes a centred item of text alone, and the grid line beside it.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignCenter;
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width() + (showGrid() ? 1 : 0);
}

void OverviewTable::measureColumns()
{
    const QList<QStringList> widest = OverviewWindow::widestTexts();
    m_measured.clear();
    for (int c = 0; c < columnCount(); ++c) {
        int width = horizontalHeader()->sectionSizeHint(c);
        for (const QString &text : widest.value(c))
            width = std::max(width, itemWidth(text));
        m_measured << width;
        horizontalHeader()->resizeSection(c, width);
    }
    giveSpareWidth();
}

void OverviewTable::giveSpareWidth()
{
    if (m_measured.size() != columnCount())
        return;
    int others = 0;
    for (int c = 0; c < columnCount(); ++c)
        others += c == OverviewWindow::Failure ? 0 : horizontalHeader()->sectionSize(c);
    const int spare = viewport()->width() - others;
    horizontalHeader()->resizeSection(OverviewWindow::Failure, std::max(m_measured[OverviewWindow::Failure], spare));
}

void OverviewTable::changeEvent(QEvent *event)
{
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measureColumns();
}

void OverviewTable::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    giveSpareWidth();
}

QStringList OverviewWindow::columnTitles()
{
    return {tr("设备地址"),   tr("1#温度(℃)"), tr("1#湿度(%RH)"), tr("2#温度(℃)"), tr("2#湿度(%RH)"),
            tr("3#温度(℃)"),  tr("3#湿度(%RH)"), tr("4#温度(℃)"), tr("4#湿度(%RH)"), tr("故障"),
            tr("最近失败原因"), tr("最近应答时间"), tr("请求数"),  tr("应答数"),   tr("失败数")};
}

QList<QStringList> OverviewWindow::widestTexts()
{
    // Digits are as wide as each other in the fonts a table uses; the lowest register value
    // is the longest, and the counters have room for nine digits (a module polled every 50 ms
    // for more than a year).
    const QStringList temperature{u"-455.35 ℃"_s, tr("故障")};
    const QStringList humidity{u"-455.35 %RH"_s, tr("故障")};
    const QStringList counter{u"000000000"_s};
    QList<QStringList> texts{{u"000"_s}};
    for (int c = 0; c < 4; ++c)
        texts << temperature << humidity;
    // The fault count, the longest reason a reply fails for, the time of the last reply.
    texts << QStringList{u"00"_s} << QStringList{tr("地址超出范围")} << QStringList{u"00:00:00.000"_s};
    texts << counter << counter << counter;
    return texts;
}

QColor OverviewWindow::staleColour() { return QColor(Qt::gray); }
QColor OverviewWindow::alarmColour() { return QColor(Qt::red); }

OverviewWindow::OverviewWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"frmOverview"_s);
    setWindowTitle(tr("模块总览"));
    addresses = new QLineEdit;
    addresses->setObjectName(u"txtOverviewAddresses"_s);
    addresses->setPlaceholderText(tr("例如 1-5,17"));
    start = new QPushButton(tr("开始轮询"));
    start->setObjectName(u"cmdOverviewStart"_s);
    stop = new QPushButton(tr("停止"));
    stop->setObjectName(u"cmdOverviewStop"_s);
    status = new QLabel;
    status->setObjectName(u"lblOverviewStatus"_s);
    table = new OverviewTable;
    table->setObjectName(u"lstModules"_s);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("设备地址:")));
    top->addWidget(addresses, 1);
    top->addWidget(start);
    top->addWidget(stop);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table, 1);
    layout->addWidget(status);
    setRunning(false);
    resize(1180, 360);
}

void OverviewWindow::setRows(const QList<int> &list)
{
    table->setRowCount(0);
    table->setRowCount(int(list.size()));
    m_stale = QList<bool>(list.size(), false);
    for (int row = 0; row < list.size(); ++row) {
        for (int c = 0; c < Columns; ++c) {
            auto *item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, c, item);
        }
        table->item(row, Address)->setText(QString::number(list[row]));
    }
}

void OverviewWindow::setCell(int row, int column, const QString &text, bool alarm)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item)
        return;
    item->setText(text);
    item->setData(kAlarmRole, alarm);
    paintCell(row, column);
}

void OverviewWindow::setStale(int row, bool stale)
{
    if (row < 0 || row >= m_stale.size() || m_stale[row] == stale)
        return;
    m_stale[row] = stale;
    for (int c = FirstValue; c <= Faults; ++c)
        paintCell(row, c);
}

// Each item keeps the brush it was given; setting the same one again changes nothing.
void OverviewWindow::paintCell(int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item)
        return;
    if (staleable(column) && m_stale.value(row))
        item->setForeground(staleColour());
    else if (item->data(kAlarmRole).toBool())
        item->setForeground(alarmColour());
    else
        item->setForeground(QBrush());
}

void OverviewWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}

void OverviewWindow::setRunning(bool running)
{
    start->setEnabled(!running);
    stop->setEnabled(running);
    addresses->setEnabled(!running);
}

} // namespace orvane
