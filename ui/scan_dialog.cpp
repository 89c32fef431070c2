/*
 * Builds the module scan dialog and keeps its controls' enabled state in step with whether a scan
 * runs and which table row is chosen. The application drives it. setRunning(true) clears the table
 * and progress, and addRow appends each module found. showProgress and showStatus report on the
 * scan, and setRunning(false) re-enables the inputs. chosenAddress, chosenRate and listedAddresses
 * read numbers back from the table's first two columns.
 */
#include "ui/scan_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// Sets the objectName and hands back the same pointer with its own type, so a widget can be
// created, named and stored in its typed field in one expression.
template <class W>
W *named(W *widget, const QString &name)
{
    widget->setObjectName(name);
    return widget;
}

} // namespace

QStringList ScanDialog::columnTitles()
{
    // Eleven titles. The constructor sizes the table from this list, and addRow drops any field
    // beyond that count, so adding a title adds a column everywhere.
    return {tr("设备地址"), tr("波特率"),    tr("1#温度(℃)"), tr("1#湿度(%RH)"), tr("2#温度(℃)"), tr("2#湿度(%RH)"),
            tr("3#温度(℃)"), tr("3#湿度(%RH)"), tr("4#温度(℃)"), tr("4#湿度(%RH)"), tr("状态")};
}

ScanDialog::ScanDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(u"frmScan"_s);
    setWindowTitle(tr("查找模块"));

    rates = named(new QLineEdit(u"9600,19200,38400"_s), u"txtScanRates"_s);
    addresses = named(new QLineEdit(u"1-63"_s), u"txtScanAddresses"_s);
    turnaround = named(new QSpinBox, u"txtTurnaround"_s);
    turnaround->setRange(0, 10000);
    turnaround->setValue(50);
    turnaround->setSuffix(u" ms"_s);
    auto *form = new QFormLayout;
    form->addRow(tr("波特率:"), rates);
    form->addRow(tr("设备地址:"), addresses);
    form->addRow(tr("应答等待余量:"), turnaround);

    start = named(new QPushButton(tr("开始查找")), u"cmdScanStart"_s);
    cancel = named(new QPushButton(tr("取消")), u"cmdScanCancel"_s);
    progress = named(new QProgressBar, u"prgScan"_s);
    status = named(new QLabel, u"lblScanStatus"_s);
    found = named(new QTableWidget(0, int(columnTitles().size())), u"lstFound"_s);
    found->setHorizontalHeaderLabels(columnTitles());
    found->verticalHeader()->hide();
    found->setSelectionBehavior(QAbstractItemView::SelectRows);
    found->setSelectionMode(QAbstractItemView::SingleSelection);
    found->setEditTriggers(QAbstractItemView::NoEditTriggers);
    found->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    found->horizontalHeader()->setStretchLastSection(true);
    use = named(new QPushButton(tr("使用")), u"cmdUse"_s);
    pollAll = named(new QPushButton(tr("全部轮询")), u"cmdPollAll"_s);
    closeButton = named(new QPushButton(tr("关闭")), u"cmdScanClose"_s);

    auto *top = new QHBoxLayout;
    top->addLayout(form, 1);
    auto *startStop = new QVBoxLayout;
    startStop->addWidget(start);
    startStop->addWidget(cancel);
    startStop->addStretch();
    top->addLayout(startStop);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(use);
    bottom->addWidget(pollAll);
    bottom->addStretch();
    bottom->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(progress);
    layout->addWidget(status);
    layout->addWidget(found, 1);
    layout->addLayout(bottom);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Use stays disabled while a scan runs (start disabled), even though rows are being added and
    // the selection may change meanwhile.
    connect(found, &QTableWidget::itemSelectionChanged, this, [this] { use->setEnabled(chosenAddress() != 0 && start->isEnabled()); });
    // The idle state: with the table still empty, both 使用 and 全部轮询 start disabled.
    setRunning(false);
    resize(860, 420);
}

void ScanDialog::setRunning(bool running)
{
    if (running) {
        // The previous results are dropped only when a scan starts. Ending one keeps them so the
        // user can choose a row.
        found->setRowCount(0);
        progress->setValue(0);
    }
    start->setEnabled(!running);
    cancel->setEnabled(running);
    rates->setEnabled(!running);
    addresses->setEnabled(!running);
    turnaround->setEnabled(!running);
    use->setEnabled(!running && chosenAddress() != 0);
    pollAll->setEnabled(!running && !listedAddresses().isEmpty());
}

void ScanDialog::addRow(const QStringList &fields)
{
    const int row = found->rowCount();
    found->insertRow(row);
    for (int c = 0; c < fields.size() && c < found->columnCount(); ++c) {
        auto *item = new QTableWidgetItem(fields[c]);
        item->setTextAlignment(Qt::AlignCenter);
        found->setItem(row, c, item);
    }
}

void ScanDialog::showProgress(const QString &what, int done, int total, int secondsLeft)
{
    // The maximum is at least 1, since a 0–0 range makes QProgressBar show a busy indicator. done
    // is clamped so that done 7 of total 5 shows a full bar rather than an out-of-range value.
    progress->setRange(0, std::max(total, 1));
    progress->setValue(std::min(done, total));
    status->setText(tr("正在尝试: %1    剩余约 %2 秒").arg(what).arg(secondsLeft));
}

void ScanDialog::showStatus(const QString &text) { status->setText(text); }

int ScanDialog::chosenAddress() const
{
    const int row = found->currentRow();
    // currentRow can stay set after the selection is cleared, hence the selectedItems check. A
    // missing cell, no row, or text that is not a number (toInt) all give 0.
    if (row < 0 || !found->item(row, 0) || found->selectedItems().isEmpty())
        return 0;
    return found->item(row, 0)->text().toInt();
}

int ScanDialog::chosenRate() const
{
    const int row = found->currentRow();
    // Unlike chosenAddress, the selection is not checked. An absent or empty rate cell gives 0.
    if (row < 0 || !found->item(row, 1))
        return 0;
    return found->item(row, 1)->text().toInt();
}

QList<int> ScanDialog::listedAddresses() const
{
    QList<int> list;
    for (int row = 0; row < found->rowCount(); ++row) {
        // Missing, non-numeric or non-positive addresses are skipped, and a repeated address keeps
        // its first position: rows 3, 5, 3 give [3, 5].
        const int address = found->item(row, 0) ? found->item(row, 0)->text().toInt() : 0;
        if (address > 0 && !list.contains(address))
            list << address;
    }
    return list;
}

} // namespace orvane
