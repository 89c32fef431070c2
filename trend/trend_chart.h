#pragma once

#include "trend/trend_model.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <ctime>
#include <functional>
#include <utility>
#include <vector>

namespace orvane::trend {

// The processor time this thread has had, in nanoseconds: what drawing costs the polls, which
// run on the same thread, whatever else the machine is busy with.
inline qint64 threadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A value axis: its range and the step between its labelled lines.
struct ValueAxis
{
    double min = 0, max = 1, step = 1;

    // A range that holds lo to hi in round steps, about `lines` of them.
    static ValueAxis around(double lo, double hi, int lines = 6);
    int decimals() const;
    // How many steps the range has.
    int intervals() const;
};

// The trend drawn with QPainter: the plot with its grid, the time axis below it, temperatures
// (℃) on the left axis, humidities (%RH) on the right, and a legend entry a channel below.
// It draws what it was last given, and only when Qt asks it to paint: never while hidden.
//
// A channel's line runs through its samples in time order and breaks at a gap mark; a value
// that stands alone between two gaps is a dot. Lines are one pixel wide and not smoothed, set
// pixel by pixel: the chart is drawn while the polls go on.
class TrendChart : public QWidget
{
public:
    explicit TrendChart(QWidget *parent = nullptr);

    // The range shown and what the model gave for it; repaints. What was shown before comes
    // back in `samples`, to be filled again the next time.
    void present(Millis from, Millis to, Channels &samples);

    // Where the lines go, in the widget; it depends on the widget's size and font only, so
    // that the model can be asked for as many columns as the plot has pixels before drawing.
    QRect plotRect() const;
    double xOf(Millis time) const;
    const ValueAxis &temperatureAxis() const { return m_axes[0]; }
    const ValueAxis &humidityAxis() const { return m_axes[1]; }
    int paints() const { return m_paints; }

    static QColor colour(int channel);
    static QString channelName(int channel);  // "1#温度" … "4#湿度"

    // The wheel, a notch at a time (factor below 1: less time shown), about `at` across the
    // plot (0 its left edge, 1 its right); dragging, by a fraction of the plot's width to the
    // right.
    std::function<void(double factor, double at)> zoomed;
    std::function<void(double fraction)> dragged;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Where the grid lines go: a y a value step, an x and a label a time step.
    struct Ticks
    {
        std::vector<int> valueYs;
        std::vector<std::pair<int, QString>> times;
    };

    void fitAxes();
    Ticks ticksFor(const QRect &plot) const;
    // Into m_plot; false when no value falls in the range.
    bool paintLines(qreal ratio);
    void paintAxes(QPainter &p, const QRect &plot, const Ticks &ticks);
    void paintLegend(QPainter &p, const QRect &plot);

    Millis m_from = 0, m_to = 1;
    Channels m_samples;
    ValueAxis m_axes[2] = {ValueAxis::around(0, 50), ValueAxis::around(0, 100)};
    QImage m_plot;
    int m_paints = 0;
    double m_dragFrom = 0;
    bool m_dragging = false;
};

} // namespace orvane::trend
