#include "ui/overview_window.h"

#include <QBrush>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvane {

QStringList OverviewWindow::columnTitles()
{
    return {u"设备地址"_s,   u"1#温度(℃)"_s, u"1#湿度(%RH)"_s, u"2#温度(℃)"_s, u"2#湿度(%RH)"_s,
            u"3#温度(℃)"_s,  u"3#湿度(%RH)"_s, u"4#温度(℃)"_s, u"4#湿度(%RH)"_s, u"故障"_s,
            u"最近失败原因"_s, u"最近应答时间"_s, u"请求数"_s,  u"应答数"_s,   u"失败数"_s};
}

OverviewWindow::OverviewWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"frmOverview"_s);
    setWindowTitle(u"模块总览"_s);
    addresses = new QLineEdit;
    addresses->setObjectName(u"txtOverviewAddresses"_s);
    addresses->setPlaceholderText(u"例如 1-5,17"_s);
    start = new QPushButton(u"开始轮询"_s);
    start->setObjectName(u"cmdOverviewStart"_s);
    stop = new QPushButton(u"停止"_s);
    stop->setObjectName(u"cmdOverviewStop"_s);
    status = new QLabel;
    status->setObjectName(u"lblOverviewStatus"_s);
    table = new QTableWidget(0, Columns);
    table->setObjectName(u"lstModules"_s);
    table->setHorizontalHeaderLabels(columnTitles());
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(u"设备地址:"_s));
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
    item->setForeground(alarm ? QBrush(Qt::red) : QBrush());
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
