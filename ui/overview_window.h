#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orvane {

// "模块总览": a row a module on the line. Widgets only; the application fills the rows.
class OverviewWindow : public QWidget
{
    Q_OBJECT
public:
    explicit OverviewWindow(QWidget *parent = nullptr);

    // 设备地址, the eight values with their units, 故障, 最近失败原因, 最近应答时间, 请求数, 应答数, 失败数.
    static QStringList columnTitles();
    enum Column { Address = 0, FirstValue = 1, Faults = 9, Failure, LastGood, Requests, Good, Failures, Columns };

    // One row an address, in this order, emptied.
    void setRows(const QList<int> &addresses);
    void setCell(int row, int column, const QString &text, bool alarm = false);
    void setRunning(bool running);

    QLineEdit *addresses = nullptr;
    QPushButton *start = nullptr;
    QPushButton *stop = nullptr;
    QLabel *status = nullptr;
    QTableWidget *table = nullptr;

Q_SIGNALS:
    // The window was closed: what it shows is no longer watched.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace orvane
