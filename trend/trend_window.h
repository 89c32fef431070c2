#pragma once

#include "trend/trend_model.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <thread>
#include <vector>

class QChart;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QValueAxis;

namespace orvane {

class MessageSink;
class ReadingFeed;
struct Reading;

namespace trend {
class ChartView;
}

// "趋势图": the eight values over time, temperatures on the left axis, humidities on the
// right. It keeps every reading from the moment it is made, shown or not, and draws only
// while shown: when readings arrive (at most four times a second) and when the user moves the
// view. It follows the newest readings until the user drags the view back; "跟随最新" or Home
// follows again.
//
// Qt Charts joins the points of a line series across a NaN, so each run of values between two
// gaps is a line series of its own: a channel has a small pool of them that share one pen and
// one legend entry, and a scatter series for values that stand alone between gaps.
class TrendWindow : public QWidget
{
    Q_OBJECT
public:
    // messages may be null: the window then shows real modal boxes.
    explicit TrendWindow(MessageSink *messages = nullptr, QWidget *parent = nullptr);
    ~TrendWindow() override;

    // Keeps every reading the feed completes from now on.
    void collectFrom(const ReadingFeed &feed);
    // The title of the window's message boxes: the application's.
    void setMessageTitle(const QString &title) { m_messageTitle = title; }

    // The view: the time range shown, and whether it follows the newest readings.
    bool following() const { return m_following; }
    void follow();
    trend::Millis viewSpan() const { return m_span; }
    trend::Millis viewFrom() const;
    trend::Millis viewTo() const;
    // Zooms the time axis by `factor` (below 1 shows less time) about the time at `at` (0 the
    // plot's left edge, 1 its right); while following, about the right edge.
    void zoom(double factor, double at);
    // Moves the view back in time by `fraction` of its span (negative: forward). Pauses
    // following.
    void scroll(double fraction);

    // Both tell the user by a message box what went wrong, and return or report false.
    bool savePicture(const QString &path);
    // Writes in the background; csvExported() tells when it is done.
    void exportCsv(const QString &path);

    const trend::TrendModel &model() const { return m_model; }
    QChart *chart() const { return m_chart; }
    // How often it has drawn, and whether a drawing is due: for the tests and the benchmark.
    int redraws() const { return m_redraws; }
    bool redrawPending() const { return m_redrawTimer.isActive(); }
    // The pixel columns of the last drawing.
    int drawnColumns() const { return std::max(m_drawnWidth, 1); }

    static constexpr trend::Millis kDefaultSpan = 10 * 60'000;
    static constexpr trend::Millis kShortestSpan = 10'000;
    static constexpr trend::Millis kLongestSpan = 24 * 60 * 60'000;
    static constexpr int kRedrawGapMs = 250;
    // Line series a channel may use before further runs are shown as dots.
    static constexpr int kMostSegments = 24;

public Q_SLOTS:
    void addReading(const orvane::Reading &reading);

Q_SIGNALS:
    void csvExported(const QString &path, bool ok);
    void redrawn();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Lane
    {
        std::vector<QLineSeries *> segments;  // the first one carries the legend entry
        QScatterSeries *dots = nullptr;
        QValueAxis *axis = nullptr;
    };

    void buildChart();
    void addSegment(int channel);
    void scheduleRedraw();
    void redrawSoon();
    void redraw();
    void draw(int channel, const std::vector<trend::Sample> &samples);
    void fitValueAxes(const trend::Channels &shown, trend::Millis from, trend::Millis to);
    void setTimeAxis(trend::Millis from, trend::Millis to);
    void setViewEnd(trend::Millis to);
    void askForPicture();
    void askForCsv();
    void csvDone(const QString &path, const QString &error, qsizetype rows);
    void tell(const QString &text);

    trend::TrendModel m_model;
    MessageSink *m_messages = nullptr;
    std::unique_ptr<MessageSink> m_ownMessages;
    QString m_messageTitle;

    QChart *m_chart = nullptr;
    trend::ChartView *m_view = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QValueAxis *m_temperatureAxis = nullptr;
    QValueAxis *m_humidityAxis = nullptr;
    std::array<Lane, trend::kChannels> m_lanes;
    QPushButton *m_followButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QLabel *m_status = nullptr;

    bool m_following = true;
    trend::Millis m_span = kDefaultSpan;
    trend::Millis m_to = 0;  // the right edge while not following
    int m_drawnWidth = 0;

    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
    int m_redraws = 0;
    // Reused from one drawing to the next.
    std::vector<QList<QPointF>> m_runs;

    std::thread m_export;
};

} // namespace orvane
