#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace orvane {

// "查找模块": what to try, the progress of the scan, and the modules found. Widgets only; the
// application drives them. Controls carry their names as objectName, for tests and automation.
class ScanDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ScanDialog(QWidget *parent = nullptr);

    // The found list's columns: 设备地址, 波特率, the eight values with their units, 状态.
    static QStringList columnTitles();
    // Empties the found list and the progress, and shows whether a scan runs.
    void setRunning(bool running);
    // A row of the found list; values as the value boxes show them ("25.00"), empty for none.
    void addRow(const QStringList &fields);
    // What is tried now and how much of the whole; the time left in seconds.
    void showProgress(const QString &what, int done, int total, int secondsLeft);
    void showStatus(const QString &text);
    // The address and rate of the chosen row; 0 when none is chosen (the rate also when the row
    // has none: found behind a gateway).
    int chosenAddress() const;
    int chosenRate() const;
    // Every address in the list, in its order.
    QList<int> listedAddresses() const;

    QLineEdit *rates = nullptr;
    QLineEdit *addresses = nullptr;
    QSpinBox *turnaround = nullptr;
    QPushButton *start = nullptr;
    QPushButton *cancel = nullptr;
    QProgressBar *progress = nullptr;
    QLabel *status = nullptr;
    QTableWidget *found = nullptr;
    QPushButton *use = nullptr;      // "使用"
    QPushButton *pollAll = nullptr;  // "全部轮询"
    QPushButton *closeButton = nullptr;
};

} // namespace orvane
