#pragma once

#include <QList>
#include <QTableWidget>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane {

// The overview's table. Its columns are as wide as the widest text each may show, measured
// once and again only when the font or the style changes: a value written never makes the
// table measure its cells, and repaints only its own cell. The width left over goes to
// "最近失败原因", the one column of free text.
class OverviewTable : public QTableWidget
{
    Q_OBJECT
public:
    explicit OverviewTable(QWidget *parent = nullptr);

    // The widest text each column may show, in the view's font and style.
    void measureColumns();
    // How wide the view draws an item of this text.
    int itemWidth(const QString &text) const;
    // The width measured for each column, before any width left over is added.
    const QList<int> &measuredWidths() const { return m_measured; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void giveSpareWidth();

    QList<int> m_measured;
};

// "模块总览": a row a module on the line. Widgets only; the application fills the rows.
class OverviewWindow : public QWidget
{
    Q_OBJECT
public:
    explicit OverviewWindow(QWidget *parent = nullptr);

    // 设备地址, the eight values with their units, 故障, 最近失败原因, 最近应答时间, 请求数, 应答数, 失败数.
    static QStringList columnTitles();
    enum Column { Address = 0, FirstValue = 1, Faults = 9, Failure, LastGood, Requests, Good, Failures, Columns };
    // Per column, texts as wide as the widest it may show.
    static QList<QStringList> widestTexts();

    // One row an address, in this order, emptied.
    void setRows(const QList<int> &addresses);
    // A text left as it is costs nothing: only a changed cell is drawn again.
    void setCell(int row, int column, const QString &text, bool alarm = false);
    // The row's values and its fault count are of a reply that is no longer the last one (the
    // module fell silent, the connection broke, the reply failed its checks): shown in grey,
    // fault marks too, until the row is no longer stale.
    void setStale(int row, bool stale);
    bool isStale(int row) const { return m_stale.value(row); }
    void setRunning(bool running);

    // The colours of a cell's text.
    static QColor staleColour();
    static QColor alarmColour();

    QLineEdit *addresses = nullptr;
    QPushButton *start = nullptr;
    QPushButton *stop = nullptr;
    QLabel *status = nullptr;
    OverviewTable *table = nullptr;

Q_SIGNALS:
    // The window was closed: what it shows is no longer watched.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void paintCell(int row, int column);

    QList<bool> m_stale;
};

} // namespace orvane
