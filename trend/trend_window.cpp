#include "trend/trend_window.h"

#include "modbus/readings.h"
#include "recording/csv_format.h"
#include "trend/trend_chart.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace orvane::trend;

namespace orvane {

namespace {

QString stamp() { return QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s); }

QString defaultPath(QStandardPaths::StandardLocation where, const QString &suffix)
{
    QString folder = QStandardPaths::writableLocation(where);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return folder + u"/orvane-trend-"_s + stamp() + suffix;
}

// A file written whole or not at all: a regular file (or a new one) is written beside it and
// put in its place only when all of it is written, so a failure leaves what was there. A device
// or a pipe is written to directly.
std::unique_ptr<QFileDevice> openTarget(const QString &path)
{
    const QFileInfo info(path);
    std::unique_ptr<QFileDevice> file;
    if (info.exists() && !info.isFile())
        file = std::make_unique<QFile>(path);
    else
        file = std::make_unique<QSaveFile>(path);
    file->open(QIODevice::WriteOnly);
    return file;
}

// Empty when all of it reached the file, else the system's reason.
QString finish(QFileDevice &file)
{
    if (!file.isOpen())
        return file.errorString();
    if (auto *save = dynamic_cast<QSaveFile *>(&file))
        return save->commit() ? QString() : save->errorString();
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return file.errorString();
    file.close();
    return {};
}

QString writeCsv(const QString &path, const std::vector<trend::Row> &rows)
{
    const std::unique_ptr<QFileDevice> file = openTarget(path);
    if (file->isOpen()) {
        file->write(csv::kByteOrderMark);
        file->write(csv::headerLine());
        Reading reading;
        for (const trend::Row &row : rows) {
            reading.time = QDateTime::fromMSecsSinceEpoch(row.time);
            reading.address = row.address;
            reading.values = row.values;
            if (file->write(csv::row(reading)) < 0)
                break;
        }
    }
    return finish(*file);
}

} // namespace

TrendWindow::TrendWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("趋势图"));
    m_messageTitle = windowTitle();
    resize(960, 600);

    m_chart = new TrendChart(this);
    m_chart->setObjectName(u"chartView"_s);
    m_chart->zoomed = [this](double factor, double at) { zoom(factor, at); };
    m_chart->dragged = [this](double fraction) { scroll(fraction); };

    m_followButton = new QPushButton(tr("跟随最新"), this);
    m_followButton->setObjectName(u"cmdFollow"_s);
    m_followButton->setToolTip(tr("回到最新的读数并跟随 (Home)"));
    m_followButton->setEnabled(false);
    auto *pictureButton = new QPushButton(tr("保存图片…"), this);
    pictureButton->setObjectName(u"cmdSavePicture"_s);
    m_exportButton = new QPushButton(tr("导出CSV…"), this);
    m_exportButton->setObjectName(u"cmdExportCsv"_s);
    m_moduleList = new QComboBox(this);
    m_moduleList->setObjectName(u"cboModule"_s);
    m_moduleList->setToolTip(tr("设备地址: 显示哪个模块的读数"));
    m_moduleList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_status = new QLabel(this);
    m_status->setObjectName(u"lblStatus"_s);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(tr("设备地址:"), this));
    buttons->addWidget(m_moduleList);
    buttons->addWidget(m_followButton);
    buttons->addWidget(pictureButton);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_status, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(buttons);
    layout->addWidget(m_chart, 1);

    connect(m_followButton, &QPushButton::clicked, this, &TrendWindow::follow);
    connect(m_moduleList, &QComboBox::activated, this,
            [this](int index) { showModule(m_moduleList->itemData(index).toInt()); });
    connect(pictureButton, &QPushButton::clicked, this, &TrendWindow::askForPicture);
    connect(m_exportButton, &QPushButton::clicked, this, &TrendWindow::askForCsv);
    auto *home = new QShortcut(QKeySequence(Qt::Key_Home), this);
    connect(home, &QShortcut::activated, this, &TrendWindow::follow);

    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &TrendWindow::redraw);
}

TrendWindow::~TrendWindow()
{
    if (m_export.joinable())
        m_export.join();
}

void TrendWindow::collectFrom(const ReadingFeed &feed)
{
    connect(&feed, &ReadingFeed::completed, this, &TrendWindow::addReading);
}

const TrendModel &TrendWindow::model() const
{
    static const TrendModel none;
    const auto shown = m_models.find(m_shown);
    return shown == m_models.end() ? none : *shown->second;
}

QList<int> TrendWindow::modules() const
{
    QList<int> list;
    for (const auto &[address, model] : m_models)
        list << address;
    return list;
}

void TrendWindow::showModule(int address)
{
    if (address == m_shown || !m_models.count(address))
        return;
    m_shown = address;
    m_moduleList->setCurrentIndex(m_moduleList->findData(address));
    scheduleRedraw();
}

void TrendWindow::addReading(const Reading &reading)
{
    std::unique_ptr<TrendModel> &model = m_models[reading.address];
    if (!model) {
        model = std::make_unique<TrendModel>();
        // In address order in the list.
        int at = 0;
        while (at < m_moduleList->count() && m_moduleList->itemData(at).toInt() < reading.address)
            ++at;
        m_moduleList->insertItem(at, QString::number(reading.address), int(reading.address));
        if (m_shown < 0) {
            m_shown = reading.address;
            m_moduleList->setCurrentIndex(at);
        }
    }
    model->add(reading.time.toMSecsSinceEpoch(), reading.values, reading.address);
    // Scrolled back, the view shows nothing new until it reaches the newest reading; another
    // module's readings change nothing in view.
    if (reading.address == m_shown && (m_following || model->lastTime() <= m_to))
        scheduleRedraw();
}

Millis TrendWindow::viewTo() const
{
    if (!m_following)
        return m_to;
    return model().empty() ? QDateTime::currentMSecsSinceEpoch() : model().lastTime();
}

Millis TrendWindow::viewFrom() const { return viewTo() - m_span; }

void TrendWindow::follow()
{
    m_following = true;
    redrawSoon();
}

void TrendWindow::zoom(double factor, double at)
{
    const Millis span = std::clamp<Millis>(std::llround(m_span * factor), kShortestSpan, kLongestSpan);
    if (m_following) {
        m_span = span;
        redrawSoon();
        return;
    }
    const double anchor = viewFrom() + at * m_span;
    const Millis from = std::llround(anchor - at * span);
    m_span = span;
    setViewEnd(from + span);
}

void TrendWindow::scroll(double fraction)
{
    const Millis to = viewTo() - std::llround(fraction * m_span);
    m_following = false;
    setViewEnd(to);
}

// Keeps some of what is held in view: never past the newest reading, never so far back that
// nothing is left.
void TrendWindow::setViewEnd(Millis to)
{
    if (!model().empty()) {
        const Millis newest = model().lastTime();
        const Millis earliest = std::min(newest, model().firstTime() + m_span / 10);
        to = std::clamp(to, earliest, newest);
    }
    m_to = to;
    redrawSoon();
}

void TrendWindow::scheduleRedraw()
{
    if (!isVisible() || isMinimized() || m_redrawTimer.isActive())
        return;
    // Readings are drawn no more often than the time of a pixel column (until then the
    // picture moves by less than a pixel), and seldom enough that drawing takes at most
    // kDrawingShare of the time: the polls keep theirs, on a slow machine and a busy chart.
    const double cost = double(m_lastRedrawNs + m_lastUpdateNs) / 1e6;
    const qint64 gap = std::clamp<qint64>(std::max<qint64>(m_span / drawnColumns(), qint64(cost / kDrawingShare)),
                                          kRedrawGapMs, kSlowestRedrawMs);
    const qint64 since = m_sinceRedraw.isValid() ? m_sinceRedraw.elapsed() : gap;
    m_redrawTimer.start(int(std::max<qint64>(0, gap - since)));
}

void TrendWindow::redrawSoon()
{
    if (isVisible() && !isMinimized())
        m_redrawTimer.start(0);
}

void TrendWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    redrawSoon();
}

void TrendWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_redrawTimer.stop();
}

// The window is painted and put on the screen in its update request: what a drawing costs
// beyond asking the model.
bool TrendWindow::event(QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QWidget::event(event);
    const qint64 cpu = threadCpuNs();
    const bool done = QWidget::event(event);
    m_lastUpdateNs = threadCpuNs() - cpu;
    return done;
}

void TrendWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        redrawSoon();  // restored from minimised: draw what came meanwhile
}

// A new width is drawn anew, for a column a pixel.
void TrendWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    redrawSoon();
}

void TrendWindow::redraw()
{
    m_redrawTimer.stop();
    if (!isVisible() || isMinimized())
        return;
    ++m_redraws;
    m_sinceRedraw.start();
    const qint64 cpu = threadCpuNs();
    const Millis to = viewTo(), from = to - m_span;
    m_drawnWidth = m_chart->plotRect().width();
    model().columns(from, to, drawnColumns(), m_columns);
    m_chart->present(from, to, m_columns);
    m_followButton->setEnabled(!m_following);
    m_lastRedrawNs = threadCpuNs() - cpu;
    Q_EMIT redrawn();
}

bool TrendWindow::savePicture(const QString &path)
{
    if (m_redrawTimer.isActive())
        redraw();
    // Made in memory first: the file's own error is then the reason told (libpng has only
    // "Write Error"), and a write that fails halfway leaves nothing of the encoder behind.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    QString error;
    if (!writer.write(m_chart->grab().toImage())) {
        error = writer.errorString();
    } else {
        const std::unique_ptr<QFileDevice> file = openTarget(path);
        if (file->isOpen() && file->write(png) != png.size())
            error = file->errorString();
        if (error.isEmpty())
            error = finish(*file);
    }
    if (!error.isEmpty()) {
        tell(tr("图片保存失败\n%1：%2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    m_status->setText(tr("图片已保存：%1").arg(QDir::toNativeSeparators(path)));
    return true;
}

void TrendWindow::exportCsv(const QString &path)
{
    if (m_export.joinable())
        return;  // one at a time; the button is off meanwhile
    m_exportButton->setEnabled(false);
    m_status->setText(tr("正在导出CSV…"));
    // Taken here, written there: formatting a day of rows takes a while and the polls go on.
    m_export = std::thread([this, path, rows = model().rows()] {
        const QString error = writeCsv(path, rows);
        const qsizetype count = qsizetype(rows.size());
        QMetaObject::invokeMethod(this, [this, path, error, count] { csvDone(path, error, count); },
                                  Qt::QueuedConnection);
    });
}

void TrendWindow::csvDone(const QString &path, const QString &error, qsizetype rows)
{
    m_export.join();
    m_exportButton->setEnabled(true);
    if (error.isEmpty()) {
        m_status->setText(tr("已导出%1行：%2").arg(rows).arg(QDir::toNativeSeparators(path)));
    } else {
        m_status->clear();
        tell(tr("CSV导出失败\n%1：%2").arg(QDir::toNativeSeparators(path), error));
    }
    Q_EMIT csvExported(path, error.isEmpty());
}

void TrendWindow::askForPicture()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("保存图片"), defaultPath(QStandardPaths::PicturesLocation, u".png"_s),
                                                      tr("PNG 图片 (*.png)"));
    if (!path.isEmpty())
        savePicture(path);
}

void TrendWindow::askForCsv()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("导出CSV"), defaultPath(QStandardPaths::DocumentsLocation, u".csv"_s),
                                                      tr("CSV 文件 (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

void TrendWindow::tell(const QString &text)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&TrendWindow::problem))) {
        Q_EMIT problem(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, m_messageTitle, text, QMessageBox::Ok, this);
    box.exec();
}

} // namespace orvane
