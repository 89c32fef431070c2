/*
 * Draws a time range of samples for each channel as a chart widget and turns wheel and drag input
 * into requests for a new range. present swaps in the samples, fitAxes derives the temperature
 * axis from the values in view and gives the humidity axis the same number of steps, and update()
 * schedules paintEvent. paintEvent computes tick positions, draws the grid and the series into an
 * off-screen image in device pixels, then draws labels, titles, frame and legend around it with
 * QPainter. Wheel and drag never change the range here; they only call the zoomed and dragged
 * callbacks, leaving it to the caller to present a new range.
 */
#include "trend/trend_chart.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane::trend {

namespace {

// Distinct hues, the temperature and humidity of a channel side by side.
const std::array<QColor, kSeries> kColours{
    QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x17, 0xbe, 0xcf),
    QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2),
};
const QColor kGrid(0xe4, 0xe4, 0xe4);
const QColor kFrame(0xb0, 0xb0, 0xb0);
const QColor kText(0x40, 0x40, 0x40);

// Milliseconds, the unit of Millis times as passed to QDateTime::fromMSecsSinceEpoch below.
constexpr Millis kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute;
// Steps between the time axis' labels, at round local times.
constexpr std::array<Millis, 18> kTimeSteps{
    kSecond, 2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond,
    kMinute, 2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
    kHour,   2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   24 * kHour,
};

// A range with nothing between its ends is drawn a unit wide around them.
void widenFlat(double &lo, double &hi)
{
    // Written as a negation so equal ends, a width up to 1e-6 or a NaN all take the widening; e.g.
    // 20..20 becomes 19.5..20.5.
    if (!(hi - lo > 1e-6)) {
        lo -= 0.5;
        hi += 0.5;
    }
}

// 1, 2 or 5 times a power of ten, the least not below `raw`.
double niceStep(double raw)
{
    // raw must be positive, which widenFlat ensures for every caller; e.g. raw 0.37 gives
    // magnitude 0.1, then 0.1 and 0.2 fall short and 0.5 is returned.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double n : {1.0, 2.0, 5.0, 10.0})
        if (n * magnitude >= raw * (1 - 1e-9))
            return n * magnitude;
    return 10 * magnitude;
}

// A range over lo to hi of exactly `intervals` round steps, so that its labels fall on the
// grid lines of the other axis.
ValueAxis alignedAxis(double lo, double hi, int intervals)
{
    widenFlat(lo, hi);
    // Starts from the step that would just fit and grows it to the next round step until the
    // floored min plus intervals steps reaches hi; e.g. 35..74 in 4 steps tries 10 (30..70, too
    // short), then 20, giving 20..100.
    double step = niceStep((hi - lo) / intervals);
    for (;;) {
        const double min = std::floor(lo / step + 1e-9) * step;
        if (min + intervals * step >= hi - 1e-9)
            return ValueAxis{min, min + intervals * step, step};
        step = niceStep(step * 1.01);
    }
}

// Pixel widths kept free on each side of the plot for labels, titles and the legend.
struct Margins
{
    int left, top, right, bottom;
};

Margins marginsFor(const QFontMetrics &fm)
{
    const int labels = fm.horizontalAdvance(u"-000.00"_s);
    // A rotated axis title, a 4 px gap, room for a label as wide as "-000.00" and 6 px before the
    // plot.
    const int side = fm.height() + 4 + labels + 6;
    // The top keeps half a line so the highest value label is not cut; the bottom holds the 4 px
    // tick, a line of time labels, 8 px, the legend line and 6 px, the same sums paintAxes and
    // paintLegend use.
    return {side, fm.height() / 2 + 6, side, 4 + fm.height() + 8 + fm.height() + 6};
}

} // namespace

ValueAxis ValueAxis::around(double lo, double hi, int lines)
{
    widenFlat(lo, hi);
    const double step = niceStep((hi - lo) / lines);
    // E.g. 18.3..27.9 with 6 lines: raw step 1.6 rounds to 2, min 18, max 28, five intervals.
    const double min = std::floor(lo / step + 1e-9) * step;
    const double max = std::ceil(hi / step - 1e-9) * step;
    // Guarantees at least one step between min and max.
    return {min, max > min ? max : min + step, step};
}

// Steps are 1, 2 or 5 times a power of ten, so step 0.5 gives 1 decimal and 2 gives 0; the 1e-9
// keeps 0.1 at one decimal despite rounding in log10.
int ValueAxis::decimals() const { return std::max(0, int(-std::floor(std::log10(step) + 1e-9))); }

// Rounded because the quotient can come out as 4.9999999 rather than 5.
int ValueAxis::intervals() const { return int(std::lround((max - min) / step)); }

TrendChart::TrendChart(QWidget *parent) : QWidget(parent)
{
    // paintEvent fills the whole widget white first, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(480, 260);
    setCursor(Qt::OpenHandCursor);
}

// channel must be below kSeries; the array is indexed without a check.
QColor TrendChart::colour(int channel) { return kColours[channel]; }

QString TrendChart::channelName(int channel)
{
    // Even channels are temperatures and odd ones humidities, two per numbered device; channel 3
    // is device 2's humidity.
    return (channel % 2 == 0 ? QCoreApplication::translate("orvane::TrendChart", "%1#温度")
                             : QCoreApplication::translate("orvane::TrendChart", "%1#湿度"))
        .arg(channel / 2 + 1);
}

void TrendChart::present(Millis from, Millis to, Channels &samples)
{
    m_from = from;
    // Keeps the range at least 1 ms wide, so the divisions by m_to - m_from in xOf, ticksFor and
    // paintLines never divide by zero.
    m_to = std::max(to, from + 1);
    // A swap, so the caller gets the previous buffers back to refill without new allocations.
    std::swap(m_samples, samples);
    fitAxes();
    update();
}

QRect TrendChart::plotRect() const
{
    const Margins m = marginsFor(fontMetrics());
    return rect().adjusted(m.left, m.top, -m.right, -m.bottom);
}

double TrendChart::xOf(Millis time) const
{
    const QRect plot = plotRect();
    // Maps m_from to the plot's first column and m_to to its last, the same (width - 1) scale
    // paintLines uses, so ticks sit on the lines; e.g. width 601 and a 60 s range put 30 s at left
    // + 300.
    return plot.left() + double(time - m_from) * (plot.width() - 1) / double(m_to - m_from);
}

// The temperatures in view decide the grid; the humidities take as many steps of their own.
void TrendChart::fitAxes()
{
    // Index 0 gathers even (temperature) channels and 1 odd (humidity) ones; lo above hi
    // afterwards means nothing in view.
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int c = 0; c < kSeries; ++c) {
        for (const Sample &s : m_samples[c]) {
            // Only samples inside the range decide the axes, although paintLines still draws the
            // ones beyond, clipped.
            if (!s.isGap() && s.time >= m_from && s.time <= m_to) {
                lo[c % 2] = std::min(lo[c % 2], s.value);
                hi[c % 2] = std::max(hi[c % 2], s.value);
            }
        }
    }
    auto padded = [&](int a, double &l, double &h) {
        if (lo[a] > hi[a]) {  // nothing in view: as it was
            l = m_axes[a].min;
            h = m_axes[a].max;
            return;
        }
        // 5% of the span on either side, e.g. 20..30 becomes 19.5..30.5.
        const double pad = (hi[a] - lo[a]) * 0.05;
        l = lo[a] - pad;
        h = hi[a] + pad;
    };
    double l, h;
    padded(0, l, h);
    // Temperature first: the humidity axis needs its interval count so both label the same grid
    // lines.
    m_axes[0] = ValueAxis::around(l, h);
    padded(1, l, h);
    m_axes[1] = alignedAxis(l, h, m_axes[0].intervals());
}

void TrendChart::paintEvent(QPaintEvent *)
{
    // Counts paint events for paints().
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect plot = plotRect();
    // Too small to plot: only the white background is left.
    if (plot.width() < 2 || plot.height() < 2)
        return;
    const Ticks ticks = ticksFor(plot);

    // The plot is drawn into an image of its own, its lines pixel by pixel.
    const qreal ratio = devicePixelRatioF();
    // The image is sized in device pixels so each set pixel is one physical pixel; it is
    // reallocated only when that size changes.
    const QSize pixels = (QSizeF(plot.size()) * ratio).toSize();
    if (m_plot.size() != pixels) {
        m_plot = QImage(pixels, QImage::Format_RGB32);
        m_plot.setDevicePixelRatio(ratio);
    }
    m_plot.fill(Qt::white);
    {
        QPainter grid(&m_plot);
        grid.setPen(kGrid);
        for (int y : ticks.valueYs)
            grid.drawLine(0, y - plot.top(), plot.width(), y - plot.top());
        for (const auto &[x, label] : ticks.times)
            grid.drawLine(x - plot.left(), 0, x - plot.left(), plot.height());
    }
    // Series are drawn over the grid already in the image.
    const bool any = paintLines(ratio);
    p.drawImage(plot.topLeft(), m_plot);

    paintAxes(p, plot, ticks);
    if (!any) {
        p.setPen(kFrame);
        p.drawText(plot, Qt::AlignCenter, QCoreApplication::translate("orvane::TrendChart", "暂无读数"));
    }
    paintLegend(p, plot);
}

TrendChart::Ticks TrendChart::ticksFor(const QRect &plot) const
{
    Ticks ticks;
    const int intervals = m_axes[0].intervals();
    for (int i = 0; i <= intervals; ++i)
        ticks.valueYs.push_back(int(std::lround(plot.bottom() - double(i) * (plot.height() - 1) / intervals)));

    // Labels at round local times, as far apart as their text needs.
    const QFontMetrics fm = fontMetrics();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(m_from), end = QDateTime::fromMSecsSinceEpoch(m_to);
    // Dates are prefixed only when the range crosses local midnight.
    const bool days = start.date() != end.date();
    const Millis span = m_to - m_from;
    Millis step = kTimeSteps.back();
    QString format;
    // Takes the smallest step whose spacing in pixels fits the start time's label plus 24 px; e.g.
    // an hour over 600 px with 40 px labels needs 64 px, first met by 10 minutes at 100 px. format
    // is set on each pass so it always matches the step chosen.
    for (Millis s : kTimeSteps) {
        format = (s < kMinute ? u"HH:mm:ss"_s : u"HH:mm"_s);
        if (days)
            format.prepend(u"MM-dd "_s);
        const int room = fm.horizontalAdvance(start.toString(format)) + 24;
        if (double(s) * plot.width() / span >= room) {
            step = s;
            break;
        }
    }
    const Millis offset = Millis(start.offsetFromUtc()) * 1000;
    // Shifts into local time by the start's UTC offset, rounds up to a multiple of the step and
    // shifts back; e.g. at UTC+8 with hourly steps, 01:20 local yields a first tick at 02:00
    // local.
    for (Millis t = (m_from + offset + step - 1) / step * step - offset; t <= m_to; t += step)
        ticks.times.emplace_back(int(std::lround(xOf(t))), QDateTime::fromMSecsSinceEpoch(t).toString(format));
    return ticks;
}

void TrendChart::paintAxes(QPainter &p, const QRect &plot, const Ticks &ticks)
{
    const int line = fontMetrics().height();
    p.setPen(kText);
    for (std::size_t i = 0; i < ticks.valueYs.size(); ++i) {
        const int y = ticks.valueYs[i];
        // Row i of both axes shares one grid line, which holds because the humidity axis has the
        // same interval count.
        const QString left = QString::number(m_axes[0].min + double(i) * m_axes[0].step, 'f', m_axes[0].decimals());
        const QString right = QString::number(m_axes[1].min + double(i) * m_axes[1].step, 'f', m_axes[1].decimals());
        // A box two lines tall centred on the grid line, so the text is centred on it.
        p.drawText(QRect(0, y - line, plot.left() - 6, 2 * line), Qt::AlignRight | Qt::AlignVCenter, left);
        p.drawText(QRect(plot.right() + 6, y - line, width(), 2 * line), Qt::AlignLeft | Qt::AlignVCenter, right);
    }
    for (const auto &[x, label] : ticks.times) {
        p.drawLine(x, plot.bottom(), x, plot.bottom() + 4);
        p.drawText(QRect(x - 100, plot.bottom() + 4, 200, line), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    p.save();
    // Titles are rotated to read up on the left edge and down on the right.
    p.translate(2, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, 0, plot.height(), line), Qt::AlignCenter, QCoreApplication::translate("orvane::TrendChart", "温度(℃)"));
    p.restore();
    p.save();
    p.translate(width() - 2, plot.center().y());
    p.rotate(90);
    p.drawText(QRect(-plot.height() / 2, 0, plot.height(), line), Qt::AlignCenter, QCoreApplication::translate("orvane::TrendChart", "湿度(%RH)"));
    p.restore();
    p.setPen(kFrame);
    // Shrunk by one so the frame lies on the plot's last row and column.
    p.drawRect(plot.adjusted(0, 0, -1, -1));
}

namespace {

// Pixels set one by one on an image: a day of readings is a few thousand short lines a
// drawing, and QPainter's own lines cost seven times as much.
class Pixels
{
public:
    // Writes straight into the image's bits, four bytes per pixel as in Format_RGB32; the image
    // must not be resized or reallocated while this object is used.
    Pixels(QImage &image, QRgb colour)
        : m_bits(reinterpret_cast<QRgb *>(image.bits())), m_stride(image.bytesPerLine() / 4),
          m_width(image.width()), m_height(image.height()), m_colour(colour)
    {
    }

    // A line one pixel wide, cut to the image first (the samples either side of the range
    // lie beyond its edges, at times far beyond).
    void line(QPointF a, QPointF b)
    {
        if (!clip(a, b))
            return;
        int x0 = int(std::lround(a.x())), y0 = int(std::lround(a.y()));
        const int x1 = int(std::lround(b.x())), y1 = int(std::lround(b.y()));
        // Integer line stepping for every direction: error tracks both axes and each pass moves x,
        // y or both; e.g. (0,0) to (3,1) sets (0,0), (1,0), (2,1), (3,1).
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        for (;;) {
            set(x0, y0);
            if (x0 == x1 && y0 == y1)
                return;
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += sx;
            }
            if (twice <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }
    void dot(QPointF at, int radius)
    {
        // A square of 2 * radius + 1 pixels a side.
        const int x = int(std::lround(at.x())), y = int(std::lround(at.y()));
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i)
                set(x + i, y + j);
    }

private:
    void set(int x, int y)
    {
        // Dots near an edge can reach outside the image; those pixels are skipped.
        if (x >= 0 && x < m_width && y >= 0 && y < m_height)
            m_bits[y * m_stride + x] = m_colour;
    }
    // Liang and Barsky's: the part of a to b within the image, if any.
    bool clip(QPointF &a, QPointF &b) const
    {
        // t runs from a (0) to b (1); each edge's p and q narrow it, with bounds 0 to size - 1 so
        // rounded ends stay inside. E.g. x from -10 to 10 in a 5 wide image gives t 0.5 to 0.7, x
        // 0 to 4.
        double t0 = 0, t1 = 1;
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {a.x(), m_width - 1 - a.x(), a.y(), m_height - 1 - a.y()};
        for (int i = 0; i < 4; ++i) {
            // Parallel to this edge: wholly outside if q is negative, else this edge does not cut
            // it.
            if (p[i] == 0) {
                if (q[i] < 0)
                    return false;
                continue;
            }
            const double r = q[i] / p[i];
            if (p[i] < 0)
                t0 = std::max(t0, r);
            else
                t1 = std::min(t1, r);
            if (t0 > t1)
                return false;
        }
        // a is overwritten before b is computed from the same start.
        const QPointF from = a;
        a = QPointF(from.x() + t0 * dx, from.y() + t0 * dy);
        b = QPointF(from.x() + t1 * dx, from.y() + t1 * dy);
        return true;
    }

    QRgb *m_bits;
    int m_stride, m_width, m_height;
    QRgb m_colour;
};

} // namespace

bool TrendChart::paintLines(qreal ratio)
{
    // The first and last pixel of either side are the ends of the range and of the axes.
    const double width = m_plot.width(), height = m_plot.height();
    // The same scale as xOf, in image pixels; y is flipped so the axis minimum is the bottom row.
    const double sx = (width - 1) / double(m_to - m_from);
    // 1 at ratio 1; 2 at ratio 2, a 5 by 5 device pixel square.
    const int dotRadius = std::max(1, int(std::lround(ratio)));
    bool any = false;
    for (int c = 0; c < kSeries; ++c) {
        const ValueAxis &axis = m_axes[c % 2];
        const double sy = (height - 1) / (axis.max - axis.min);
        Pixels pixels(m_plot, kColours[c].rgb());
        QPointF last;
        // alone: last has no line to an earlier point, so if its run ends there it is drawn as a
        // dot.
        bool inRun = false, alone = false;  // `last` began its run
        for (const Sample &s : m_samples[c]) {
            if (s.isGap()) {
                if (inRun && alone)
                    pixels.dot(last, dotRadius);
                inRun = false;
                continue;
            }
            // Only points within the range count as something to show, though points beyond still
            // give lines reaching the edge.
            any = any || (s.time >= m_from && s.time <= m_to);
            const QPointF point(double(s.time - m_from) * sx, height - 1 - (s.value - axis.min) * sy);
            alone = !inRun;
            if (inRun)
                pixels.line(last, point);
            last = point;
            inRun = true;
        }
        if (inRun && alone)
            pixels.dot(last, dotRadius);
    }
    return any;
}

void TrendChart::paintLegend(QPainter &p, const QRect &plot)
{
    const QFontMetrics fm = fontMetrics();
    constexpr int swatch = 18, gap = 5, between = 18;
    int total = 0;
    for (int c = 0; c < kSeries; ++c)
        total += swatch + gap + fm.horizontalAdvance(channelName(c)) + (c + 1 < kSeries ? between : 0);
    // Total width computed with the same spacing as the drawing loop, so the legend is centred; x
    // stops at 0 when it is wider than the widget.
    int x = std::max(0, (width() - total) / 2);
    // Below the tick and the line of time labels, as marginsFor reserves.
    const int top = plot.bottom() + 4 + fm.height() + 8;
    const int middle = top + fm.height() / 2;
    for (int c = 0; c < kSeries; ++c) {
        p.setPen(QPen(kColours[c], 3));
        p.drawLine(x, middle, x + swatch, middle);
        x += swatch + gap;
        p.setPen(kText);
        const QString name = channelName(c);
        p.drawText(QRect(x, top, fm.horizontalAdvance(name) + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += fm.horizontalAdvance(name) + between;
    }
}

void TrendChart::wheelEvent(QWheelEvent *event)
{
    // In eighths of a degree; 120 is one notch, so a notch away gives factor 0.8 and a notch back
    // 1.25.
    const int eighths = event->angleDelta().y();
    const QRect plot = plotRect();
    if (eighths != 0 && zoomed && plot.width() > 0)
        zoomed(std::pow(1.25, -eighths / 120.0), std::clamp((event->position().x() - plot.left()) / plot.width(), 0.0, 1.0));
    // Accepted even without a callback, so the wheel never reaches the parent.
    event->accept();
}

void TrendChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Moves are reported relative to this x, which is reset at each report, so the fractions add
    // up to the whole drag; e.g. 30 px over a 600 px plot gives 0.05.
    m_dragFrom = event->position().x();
    m_dragging = true;
    setCursor(Qt::ClosedHandCursor);
}

void TrendChart::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const double moved = event->position().x() - m_dragFrom;
    if (moved != 0 && dragged && plotRect().width() > 0) {
        m_dragFrom = event->position().x();
        dragged(moved / plotRect().width());
    }
}

void TrendChart::mouseReleaseEvent(QMouseEvent *event)
{
    // Other buttons, or a release with no drag begun here, go to QWidget.
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
}

} // namespace orvane::trend
