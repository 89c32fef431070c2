#include "app/bus_windows.h"

#include "app/scan_command.h"
#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/exchange_client.h"
#include "modbus/line_listener.h"
#include "modbus/request_boxes.h"
#include "polling/poll_timer.h"
#include "serial/port_selection.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"
#include "ui/overview_window.h"
#include "ui/scan_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

QString valueText(const std::optional<double> &value)
{
    return value ? QString::fromStdString(protocol::valueText(*value)) : QString();
}

// Temperature on even registers, humidity on odd ones.
QString unitOf(int reg) { return reg % 2 == 0 ? u" ℃"_s : u" %RH"_s; }

// Behind a gateway the rate's cell stays empty: the rate means nothing there.
QString rateText(std::optional<std::int32_t> rate) { return rate ? QString::number(*rate) : QString(); }

// "找到 3 个模块", and how many of them fell silent before their first reading.
QString foundText(const ScanResult &result)
{
    const QString found = BusWindows::tr("找到 %1 个模块").arg(result.found.size());
    return result.silent() > 0 ? found + BusWindows::tr("，%1 个无应答").arg(result.silent()) : found;
}

} // namespace

BusWindows::BusWindows(WindowContext &window, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_scanDialog(std::make_unique<ScanDialog>(&window.ui))
    , m_overview(std::make_unique<OverviewWindow>())
    , m_poller(window.client)
{
    // Beside the main window, not over it: the user watches both.
    m_overview->setWindowIcon(window.ui.windowIcon());
    m_scanDialog->setWindowModality(Qt::WindowModal);
    connect(m_scanDialog->start, &QPushButton::clicked, this, &BusWindows::startScan);
    connect(m_scanDialog->cancel, &QPushButton::clicked, this, [this] {
        if (m_scan)
            m_scan->cancel();
    });
    // Closing the dialog ends a scan that still runs.
    connect(m_scanDialog.get(), &QDialog::finished, this, [this] {
        if (m_scan && m_scan->running())
            m_scan->cancel();
    });
    connect(m_scanDialog->use, &QPushButton::clicked, this, &BusWindows::useChosen);
    connect(m_scanDialog->pollAll, &QPushButton::clicked, this, [this] {
        const QList<int> found = m_scanDialog->listedAddresses();
        m_scanDialog->accept();
        showOverview(found);
    });
    connect(m_overview->start, &QPushButton::clicked, this, &BusWindows::startOverview);
    const auto stopOverview = [this] {
        m_overviewWasRunning = false;  // nor after a scan
        m_poller.stop();
        m_overview->setRunning(false);
    };
    connect(m_overview->stop, &QPushButton::clicked, this, stopOverview);
    // Closed, it polls no more: nobody watches its rows.
    connect(m_overview.get(), &OverviewWindow::closed, this, stopOverview);
    connect(&m_poller, &BusPoller::updated, this, &BusWindows::showModule);
}

BusWindows::~BusWindows() { stopAll(); }

void BusWindows::stopAll()
{
    m_poller.stop();
    if (m_scan && m_scan->running())
        m_scan->cancel();
    m_scan.reset();
}

void BusWindows::shutDown()
{
    stopAll();
    m_scanDialog->close();
    m_overview->close();
}

void BusWindows::showScan()
{
    m_scanDialog->show();
    m_scanDialog->raise();
    m_scanDialog->activateWindow();
}

void BusWindows::showOverview(const QList<int> &addresses)
{
    if (!addresses.isEmpty()) {
        QStringList texts;
        for (int a : addresses)
            texts << QString::number(a);
        m_overview->addresses->setText(texts.join(u','));
    }
    m_overview->show();
    m_overview->raise();
    m_overview->activateWindow();
    if (!addresses.isEmpty()) {
        m_poller.stop();
        startOverview();
    }
}

void BusWindows::startScan()
{
    ScanDialog &d = *m_scanDialog;
    if (m_listener) {
        // A scan is all requests, and would change the line's rate under the listener.
        d.showStatus(tr("监听中不发送请求，无法查找模块：先结束监听"));
        return;
    }
    const auto rates = parseRateList(d.rates->text());
    const auto addresses = parseAddressList(d.addresses->text());
    if (!rates || !addresses) {
        d.showStatus(!rates ? tr("波特率格式有误，例如 9600,19200,38400") : tr("设备地址格式有误，应为 1-247 的范围或列表，例如 1-63 或 3,17,42"));
        return;
    }
    ScanPlan plan;
    plan.rates = *rates;
    plan.addresses = *addresses;
    plan.turnaround = std::chrono::milliseconds(d.turnaround->value());
    // The function code of "MODBUS设置" when it is one of the two reads, else 3.
    const RequestTexts boxes{m_window.ui.txtStationID->text(), m_window.ui.txtFunID->text(), u"0"_s, u"1"_s};
    if (requestTextsFault(boxes).isEmpty()) {
        const std::uint8_t function = requestBody(boxes)[1];
        if (function == protocol::kReadInputRegisters)
            plan.function = function;
    }

    // The scan takes the line: polling pauses.
    m_timerWasEnabled = m_window.polling.Timer2.isEnabled();
    m_window.polling.Timer2.setEnabled(false);
    m_overviewWasRunning = m_poller.running();
    m_poller.stop();

    m_scan = std::make_unique<ModuleScan>(m_window.client, plan);
    connect(m_scan.get(), &ModuleScan::progress, this, [this](const ScanProgress &p) {
        m_scanDialog->showProgress(scanStepText(p), p.done, p.total, int((p.left.count() + 999) / 1000));
    });
    connect(m_scan.get(), &ModuleScan::found, this, [this](const FoundModule &m) {
        QStringList fields{QString::number(m.address), rateText(m.rate)};
        for (const auto &v : m.reading.values)
            fields << valueText(v);
        fields << statusText(m.reading.status);
        m_scanDialog->addRow(fields);
    });
    connect(m_scan.get(), &ModuleScan::finished, this, &BusWindows::scanFinished);
    d.setRunning(true);
    m_scan->start();
}

void BusWindows::scanFinished(const ScanResult &result)
{
    ScanDialog &d = *m_scanDialog;
    for (const NoisyRate &n : result.noisy) {
        QStringList fields{QString(), rateText(n.rate)};
        for (int i = 0; i < protocol::kValueCount; ++i)
            fields << QString();
        fields << tr("%1 (%2 次)").arg(statusText(kBrokenReplies)).arg(n.brokenReplies);
        d.addRow(fields);
    }
    d.setRunning(false);
    d.progress->setValue(d.progress->maximum());
    if (!result.failure.isEmpty())
        d.showStatus(tr("无法查找: ") + result.failure);
    else if (result.cancelled)
        d.showStatus(tr("已取消，") + foundText(result));
    else
        d.showStatus(tr("查找完毕，") + foundText(result));
    // Released from the event loop: this runs inside the scan's own signal.
    m_scan.release()->deleteLater();

    if (m_timerWasEnabled)
        m_window.polling.Timer2.setEnabled(true);
    if (m_overviewWasRunning)
        m_poller.start();
}

void BusWindows::useChosen()
{
    const int address = m_scanDialog->chosenAddress();
    const int rate = m_scanDialog->chosenRate();
    if (address == 0)
        return;
    FrmMain &ui = m_window.ui;
    ui.txtStationID->setText(QString::number(address));
    // Found behind a gateway: no rate to open the port at, and the connection stays as it is.
    if (rate == 0) {
        m_scanDialog->showStatus(tr("已使用地址 %1").arg(address));
        return;
    }
    // As the port selection opens the port: at the rate in CommRate; the rate list shows it,
    // so that "保存设置" would keep it, but nothing is saved here.
    const int entry = ui.Combo2->findText(QString::number(rate));
    if (entry >= 0)
        ui.Combo2->setCurrentIndex(entry);
    m_window.state.CommRate = rate;
    combo1Click(m_window.portSelection);
    m_scanDialog->showStatus(tr("已使用地址 %1, %2 bit/s（按“保存设置”保存）").arg(address).arg(rate));
}

void BusWindows::startOverview()
{
    if (m_listener)
        return;  // it lists what is heard
    OverviewWindow &o = *m_overview;
    const auto addresses = parseAddressList(o.addresses->text());
    if (!addresses || addresses->isEmpty()) {
        o.status->setText(tr("设备地址格式有误，应为 1-247 的范围或列表，例如 1-63 或 3,17,42"));
        return;
    }
    FrmMain &ui = m_window.ui;
    const RequestTexts boxes{QString::number(addresses->front()), ui.txtFunID->text(), ui.txtStartID->text(),
                             ui.txtDataLength->text()};
    if (const QString fault = requestTextsFault(boxes); !fault.isEmpty()) {
        o.status->setText(fault);
        return;
    }
    const protocol::Frame8 body = requestBody(boxes);
    m_poller.setRequest({body[1], body[3], body[5]});
    m_poller.setRoundInterval(std::chrono::milliseconds(pollInterval(ui.txtTimerSet->text()).value_or(1000)));
    m_poller.setModules(*addresses);
    o.setRows(*addresses);
    o.setRunning(true);
    o.status->clear();
    m_poller.start();
}

void BusWindows::showModule(int index)
{
    fillRow(index, m_poller.modules().value(index));
    m_overview->status->setText(
        tr("第 %1 轮, %2 次/秒").arg(m_poller.rounds() + 1).arg(m_poller.pollsPerSecond(), 0, 'f', 1));
}

void BusWindows::followListener(const LineListener *listener)
{
    OverviewWindow &o = *m_overview;
    if (m_listener)
        disconnect(m_listener, nullptr, this, nullptr);
    m_listener = listener;
    m_heardRows.clear();
    if (!listener) {
        o.setRunning(false);
        o.status->setText(tr("监听已结束"));
        return;
    }
    m_overviewWasRunning = false;
    m_poller.stop();
    o.setRows({});
    // Neither its addresses nor its buttons: it polls nothing while the line is listened to.
    o.setRunning(true);
    o.stop->setEnabled(false);
    o.status->setText(tr("监听中：列出线路上听到的每个地址，不发送任何请求"));
    connect(listener, &LineListener::moduleHeard, this, &BusWindows::showHeard);
    connect(listener, &LineListener::noFramesChanged, this, [this](bool noFrames) {
        if (noFrames)
            m_overview->status->setText(LineListener::noFramesText());
    });
}

void BusWindows::showHeard(int address)
{
    const std::map<int, ModuleStatus> &modules = m_listener->modules();
    OverviewWindow &o = *m_overview;
    if (!modules.contains(address))
        return;
    if (int(modules.size()) != m_heardRows.size()) {
        // A new address: the rows again, in order of address.
        m_heardRows.clear();
        for (const auto &entry : modules)
            m_heardRows << entry.first;
        o.setRows(m_heardRows);
        for (int row = 0; row < m_heardRows.size(); ++row)
            fillRow(row, modules.at(m_heardRows[row]));
    } else {
        fillRow(int(m_heardRows.indexOf(address)), modules.at(address));
    }
    const protocol::HeardCounts &c = m_listener->counts();
    o.status->setText(tr("监听中：%1 个地址, 听到 %2 帧, 跳过 %3 字节").arg(modules.size()).arg(c.frames()).arg(c.skipped));
}

void BusWindows::fillRow(int index, const ModuleStatus &m)
{
    OverviewWindow &o = *m_overview;
    if (m.last) {
        const Reading &r = *m.last;
        for (int reg = 0; reg < protocol::kValueCount; ++reg) {
            const bool asked = reg >= m.start && reg < m.start + m.count;
            const auto &v = r.values[std::size_t(reg)];
            if (!r.answered() || !asked)
                continue;  // the last good values stay; the failure shows in its own column
            if (v)
                o.setCell(index, OverviewWindow::FirstValue + reg, valueText(v) + unitOf(reg));
            else
                o.setCell(index, OverviewWindow::FirstValue + reg, tr("故障"), true);
        }
        if (r.answered())
            o.setCell(index, OverviewWindow::Faults, QString::number(r.faultMarks), r.faultMarks > 0);
        // What the row shows of the module is as old as its last good reply.
        o.setStale(index, !r.answered());
        o.setCell(index, OverviewWindow::Failure, statusText(m.lastFailure), !r.answered());
    }
    o.setCell(index, OverviewWindow::LastGood,
              m.lastGood.isValid() ? m.lastGood.toLocalTime().toString(u"HH:mm:ss.zzz"_s) : QString());
    o.setCell(index, OverviewWindow::Requests, QString::number(m.requests));
    o.setCell(index, OverviewWindow::Good, QString::number(m.good));
    o.setCell(index, OverviewWindow::Failures, QString::number(m.failures), m.failures > 0);
}

} // namespace orvane
