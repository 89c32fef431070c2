#include "trend/trend_window.h"

#include "app/message_sink.h"
#include "modbus/readings.h"
#include "recording/csv_format.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QShortcut>
#include <QStandardPaths>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

using namespace Qt::StringLiterals;
using namespace orvane::trend;

namespace orvane {

namespace trend {

// The chart, turning the wheel and dragging into moves of the time axis.
class ChartView final : public QChartView
{
public:
    using QChartView::QChartView;

    std::function<void(double factor, double at)> zoomed;
    std::function<void(double fraction)> dragged;  // of the plot's width, to the right
    std::function<void()> resized;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const int eighths = event->angleDelta().y();
        if (eighths != 0 && zoomed)
            zoomed(std::pow(1.25, -eighths / 120.0), fractionAcross(event->position().x()));
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QChartView::mousePressEvent(event);
        m_dragFrom = event->position().x();
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_dragging)
            return QChartView::mouseMoveEvent(event);
        const double width = chart()->plotArea().width();
        const double moved = event->position().x() - m_dragFrom;
        if (width > 0 && moved != 0 && dragged) {
            m_dragFrom = event->position().x();
            dragged(moved / width);
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_dragging || event->button() != Qt::LeftButton)
            return QChartView::mouseReleaseEvent(event);
        m_dragging = false;
        unsetCursor();
        event->accept();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QChartView::resizeEvent(event);
        if (resized)
            resized();
    }

private:
    double fractionAcross(double x) const
    {
        const QRectF plot = chart()->plotArea();
        return plot.width() > 0 ? std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0) : 1.0;
    }

    double m_dragFrom = 0;
    bool m_dragging = false;
};

} // namespace trend

namespace {

// Distinct hues, temperature and humidity of a channel side by side.
const std::array<QColor, kChannels> kColours{
    QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x17, 0xbe, 0xcf),
    QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2),
};

QString channelName(int channel)
{
    return QString::number(channel / 2 + 1) + (channel % 2 == 0 ? u"#温度"_s : u"#湿度"_s);
}

QString stamp() { return QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s); }

QString defaultPath(QStandardPaths::StandardLocation where, const QString &suffix)
{
    QString folder = QStandardPaths::writableLocation(where);
    if (folder.isEmpty())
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

TrendWindow::TrendWindow(MessageSink *messages, QWidget *parent)
    : QWidget(parent, Qt::Window), m_messages(messages)
{
    if (!m_messages) {
        m_ownMessages = std::make_unique<DialogMessageSink>(this);
        m_messages = m_ownMessages.get();
    }
    setWindowTitle(u"趋势图"_s);
    m_messageTitle = windowTitle();
    resize(960, 600);

    buildChart();

    m_followButton = new QPushButton(u"跟随最新"_s, this);
    m_followButton->setObjectName(u"cmdFollow"_s);
    m_followButton->setToolTip(u"回到最新的读数并跟随 (Home)"_s);
    m_followButton->setEnabled(false);
    auto *pictureButton = new QPushButton(u"保存图片…"_s, this);
    pictureButton->setObjectName(u"cmdSavePicture"_s);
    m_exportButton = new QPushButton(u"导出CSV…"_s, this);
    m_exportButton->setObjectName(u"cmdExportCsv"_s);
    m_status = new QLabel(this);
    m_status->setObjectName(u"lblStatus"_s);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_followButton);
    buttons->addWidget(pictureButton);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_status, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(buttons);
    layout->addWidget(m_view, 1);

    connect(m_followButton, &QPushButton::clicked, this, &TrendWindow::follow);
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

void TrendWindow::buildChart()
{
    m_chart = new QChart;
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_chart->legend()->setAlignment(Qt::AlignBottom);

    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setTitleText(u"时间"_s);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_temperatureAxis = new QValueAxis;
    m_temperatureAxis->setTitleText(u"温度(℃)"_s);
    m_temperatureAxis->setRange(0, 50);
    m_chart->addAxis(m_temperatureAxis, Qt::AlignLeft);
    m_humidityAxis = new QValueAxis;
    m_humidityAxis->setTitleText(u"湿度(%RH)"_s);
    m_humidityAxis->setRange(0, 100);
    m_humidityAxis->setGridLineVisible(false);
    m_chart->addAxis(m_humidityAxis, Qt::AlignRight);

    for (int c = 0; c < kChannels; ++c) {
        Lane &lane = m_lanes[c];
        lane.axis = c % 2 == 0 ? m_temperatureAxis : m_humidityAxis;
        addSegment(c);
        lane.dots = new QScatterSeries;
        lane.dots->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        lane.dots->setMarkerSize(5);
        lane.dots->setColor(kColours[c]);
        lane.dots->setBorderColor(kColours[c]);
        m_chart->addSeries(lane.dots);
        lane.dots->attachAxis(m_timeAxis);
        lane.dots->attachAxis(lane.axis);
        for (QLegendMarker *marker : m_chart->legend()->markers(lane.dots))
            marker->setVisible(false);
    }

    m_view = new trend::ChartView(m_chart, this);
    m_view->setObjectName(u"chartView"_s);
    m_view->zoomed = [this](double factor, double at) { zoom(factor, at); };
    m_view->dragged = [this](double fraction) { scroll(fraction); };
    // A new width is drawn anew, for a column a pixel; the few pixels that the axes' labels
    // take or give as their ranges change are not worth a drawing.
    connect(m_chart, &QChart::plotAreaChanged, this, [this](const QRectF &plot) {
        if (std::abs(plot.width() - m_drawnWidth) > 0.1 * std::max(m_drawnWidth, 10))
            redrawSoon();
    });
}

void TrendWindow::addSegment(int channel)
{
    Lane &lane = m_lanes[channel];
    auto *series = new QLineSeries;
    QPen pen(kColours[channel]);
    pen.setWidth(1);
    pen.setCosmetic(true);
    series->setPen(pen);
    series->setName(channelName(channel));
    m_chart->addSeries(series);
    series->attachAxis(m_timeAxis);
    series->attachAxis(lane.axis);
    if (!lane.segments.empty()) {
        for (QLegendMarker *marker : m_chart->legend()->markers(series))
            marker->setVisible(false);
    }
    lane.segments.push_back(series);
}

void TrendWindow::collectFrom(const ReadingFeed &feed)
{
    connect(&feed, &ReadingFeed::completed, this, &TrendWindow::addReading);
}

void TrendWindow::addReading(const Reading &reading)
{
    m_model.add(reading.time.toMSecsSinceEpoch(), reading.values, reading.address);
    scheduleRedraw();
}

Millis TrendWindow::viewTo() const
{
    if (!m_following)
        return m_to;
    return m_model.empty() ? QDateTime::currentMSecsSinceEpoch() : m_model.lastTime();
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
    if (!m_model.empty()) {
        const Millis newest = m_model.lastTime();
        const Millis earliest = std::min(newest, m_model.firstTime() + m_span / 10);
        to = std::clamp(to, earliest, newest);
    }
    m_to = to;
    redrawSoon();
}

void TrendWindow::scheduleRedraw()
{
    if (!isVisible() || isMinimized() || m_redrawTimer.isActive())
        return;
    const qint64 since = m_sinceRedraw.isValid() ? m_sinceRedraw.elapsed() : kRedrawGapMs;
    m_redrawTimer.start(int(std::max<qint64>(0, kRedrawGapMs - since)));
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

void TrendWindow::redraw()
{
    m_redrawTimer.stop();
    if (!isVisible() || isMinimized())
        return;
    ++m_redraws;
    m_sinceRedraw.start();
    const Millis to = viewTo(), from = to - m_span;
    m_drawnWidth = int(m_chart->plotArea().width());
    const Channels shown = m_model.columns(from, to, drawnColumns());
    setTimeAxis(from, to);
    fitValueAxes(shown, from, to);
    for (int c = 0; c < kChannels; ++c)
        draw(c, shown[c]);
    m_followButton->setEnabled(!m_following);
    Q_EMIT redrawn();
}

void TrendWindow::draw(int channel, const std::vector<Sample> &samples)
{
    Lane &lane = m_lanes[channel];
    std::size_t runs = 0;
    auto run = [&]() -> QList<QPointF> & {
        if (m_runs.size() <= runs)
            m_runs.resize(runs + 1);
        return m_runs[runs];
    };
    run().clear();
    QList<QPointF> dots;
    auto endRun = [&] {
        QList<QPointF> &points = run();
        if (points.size() == 1)
            dots.append(points.front());
        if (points.size() >= 2) {
            ++runs;
            run().clear();
        } else {
            points.clear();
        }
    };
    for (const Sample &s : samples) {
        if (s.isGap())
            endRun();
        else
            run().append(QPointF(double(s.time), s.value));
    }
    endRun();

    // More runs than line series: the longest keep their lines, the others show as dots.
    std::vector<std::size_t> order(runs);
    std::iota(order.begin(), order.end(), 0);
    if (runs > std::size_t(kMostSegments)) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return m_runs[a].size() > m_runs[b].size(); });
        for (std::size_t i = kMostSegments; i < runs; ++i)
            dots.append(m_runs[order[i]]);
        order.resize(kMostSegments);
    }
    while (lane.segments.size() < order.size())
        addSegment(channel);
    for (std::size_t i = 0; i < lane.segments.size(); ++i) {
        QLineSeries *series = lane.segments[i];
        if (i < order.size())
            series->replace(m_runs[order[i]]);
        else if (series->count() > 0)
            series->clear();
    }
    if (!dots.isEmpty() || lane.dots->count() > 0)
        lane.dots->replace(dots);
}

void TrendWindow::fitValueAxes(const Channels &shown, Millis from, Millis to)
{
    for (QValueAxis *axis : {m_temperatureAxis, m_humidityAxis}) {
        double lo = INFINITY, hi = -INFINITY;
        for (int c = axis == m_temperatureAxis ? 0 : 1; c < kChannels; c += 2) {
            for (const Sample &s : shown[c]) {
                if (!s.isGap() && s.time >= from && s.time <= to) {
                    lo = std::min(lo, s.value);
                    hi = std::max(hi, s.value);
                }
            }
        }
        if (lo > hi)
            continue;  // nothing in view: the axis stays as it was
        const double pad = std::max((hi - lo) * 0.05, 0.5);
        axis->setRange(lo - pad, hi + pad);
        axis->applyNiceNumbers();
    }
}

void TrendWindow::setTimeAxis(Millis from, Millis to)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from), end = QDateTime::fromMSecsSinceEpoch(to);
    QString format = to - from <= 2 * 60 * 60'000 ? u"HH:mm:ss"_s : u"HH:mm"_s;
    if (start.date() != end.date())
        format.prepend(u"MM-dd "_s);
    if (m_timeAxis->format() != format)
        m_timeAxis->setFormat(format);
    const int ticks = std::clamp(m_drawnWidth / 120 + 1, 2, 10);
    if (m_timeAxis->tickCount() != ticks)
        m_timeAxis->setTickCount(ticks);
    m_timeAxis->setRange(start, end);
}

bool TrendWindow::savePicture(const QString &path)
{
    if (m_redrawTimer.isActive())
        redraw();
    const QImage image = m_view->grab().toImage();
    const std::unique_ptr<QFileDevice> file = openTarget(path);
    QString error;
    if (file->isOpen()) {
        QImageWriter writer(file.get(), "png");
        if (!writer.write(image))
            error = writer.errorString();
    }
    if (error.isEmpty())
        error = finish(*file);
    if (!error.isEmpty()) {
        tell(u"图片保存失败\n%1：%2"_s.arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    m_status->setText(u"图片已保存：%1"_s.arg(QDir::toNativeSeparators(path)));
    return true;
}

void TrendWindow::exportCsv(const QString &path)
{
    if (m_export.joinable())
        return;  // one at a time; the button is off meanwhile
    m_exportButton->setEnabled(false);
    m_status->setText(u"正在导出CSV…"_s);
    // Taken here, written there: formatting a day of rows takes a while and the polls go on.
    m_export = std::thread([this, path, rows = m_model.rows()] {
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
        m_status->setText(u"已导出%1行：%2"_s.arg(rows).arg(QDir::toNativeSeparators(path)));
    } else {
        m_status->clear();
        tell(u"CSV导出失败\n%1：%2"_s.arg(QDir::toNativeSeparators(path), error));
    }
    Q_EMIT csvExported(path, error.isEmpty());
}

void TrendWindow::askForPicture()
{
    const QString path = QFileDialog::getSaveFileName(this, u"保存图片"_s, defaultPath(QStandardPaths::PicturesLocation, u".png"_s),
                                                      u"PNG 图片 (*.png)"_s);
    if (!path.isEmpty())
        savePicture(path);
}

void TrendWindow::askForCsv()
{
    const QString path = QFileDialog::getSaveFileName(this, u"导出CSV"_s, defaultPath(QStandardPaths::DocumentsLocation, u".csv"_s),
                                                      u"CSV 文件 (*.csv)"_s);
    if (!path.isEmpty())
        exportCsv(path);
}

void TrendWindow::tell(const QString &text) { m_messages->show(text, m_messageTitle, MessageSink::Icon::Exclamation); }

} // namespace orvane
