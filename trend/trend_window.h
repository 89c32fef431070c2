#pragma once

#include "trend/trend_model.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace orvane {

class ReadingFeed;
struct Reading;

namespace trend {
class TrendChart;
}

// "趋势图": the eight values over time, temperatures on the left axis, humidities on the
// right. It keeps every reading from the moment it is made, shown or not, and draws only
// while shown: when the user moves the view, and when readings arrive, at most four times a
// second and seldom enough to keep its drawing within kDrawingShare of the time. It follows
// the newest readings until the user drags the view back; "跟随最新" or Home follows again.
//
// Drawn with QPainter (TrendChart): with Qt Charts a reading every 50 ms cost 7 ms of CPU
// each with the last 10 minutes in view, and its axes and legend alone 1.2 ms.
class TrendWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TrendWindow(QWidget *parent = nullptr);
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

    // Both tell the user what went wrong (problem()), and return or report false.
    bool savePicture(const QString &path);
    // Writes in the background; csvExported() tells when it is done.
    void exportCsv(const QString &path);

    // The readings of the module shown; each module's are kept apart, bounded alike.
    const trend::TrendModel &model() const;
    // The modules whose readings are kept, by address, and the one shown (chosen in "设备地址";
    // at first the first that came).
    QList<int> modules() const;
    int shownModule() const { return m_shown; }
    void showModule(int address);
    trend::TrendChart *chart() const { return m_chart; }
    // How often it has drawn, and whether a drawing is due: for the tests and the benchmark.
    int redraws() const { return m_redraws; }
    bool redrawPending() const { return m_redrawTimer.isActive(); }
    // The pixel columns of the last drawing.
    int drawnColumns() const { return std::max(m_drawnWidth, 1); }

    static constexpr trend::Millis kDefaultSpan = 10 * 60'000;
    static constexpr trend::Millis kShortestSpan = 10'000;
    static constexpr trend::Millis kLongestSpan = 24 * 60 * 60'000;
    // Readings are drawn at most this often, and at least this often while they come.
    static constexpr int kRedrawGapMs = 250;
    static constexpr int kSlowestRedrawMs = 5000;
    // The most of the time that drawing arriving readings may take: 0.15 ms in 50.
    static constexpr double kDrawingShare = 0.003;

public Q_SLOTS:
    void addReading(const orvane::Reading &reading);

Q_SIGNALS:
    void csvExported(const QString &path, bool ok);
    // What went wrong, for the user. With nobody listening the window shows it in a modal box
    // of its own.
    void problem(const QString &message);
    void redrawn();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRedraw();
    void redrawSoon();
    void redraw();
    void setViewEnd(trend::Millis to);
    void askForPicture();
    void askForCsv();
    void csvDone(const QString &path, const QString &error, qsizetype rows);
    void tell(const QString &text);

    // One model a module, made when its first reading comes; each takes memory as its
    // readings come, at most TrendModel::kMemoryBound.
    std::map<int, std::unique_ptr<trend::TrendModel>> m_models;
    int m_shown = -1;
    QComboBox *m_moduleList = nullptr;
    QString m_messageTitle;

    trend::TrendChart *m_chart = nullptr;
    QPushButton *m_followButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QLabel *m_status = nullptr;

    bool m_following = true;
    trend::Millis m_span = kDefaultSpan;
    trend::Millis m_to = 0;  // the right edge while not following
    int m_drawnWidth = 0;
    // What the chart showed the time before, filled again for the next drawing.
    trend::Channels m_columns;

    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
    // Processor time of the last drawing: asking the model and handing the chart the result,
    // then painting the window and putting it on the screen.
    qint64 m_lastRedrawNs = 0;
    qint64 m_lastUpdateNs = 0;
    int m_redraws = 0;

    std::thread m_export;
};

} // namespace orvane
