#pragma once

#include "ui/value_pane.h"

#include <QColor>
#include <QWidget>

#include <array>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QFrame;

namespace orvane {

class FramePacer;
class ListCombo;

// The one window of the tool. Controls carry their names as members and as objectName
// (array members with their index: "txtValue(3)"), so that handlers, tests and automation
// find them by name. The window holds no logic: app/ wires its events to the handlers.
class FrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit FrmMain(QWidget *parent = nullptr);

    // The window's own caption; the application's title whatever the caption shows beside it.
    static QString caption();

    // Twips (1/1440 inch) to pixels with the screen's logical DPI: 15 twips are one pixel at 96.
    static int twipsX(int twips);
    static int twipsY(int twips);

    // Text colour of a text box (a value box, QLineEdit or QPlainTextEdit).
    static void setTextColor(QWidget *box, const QColor &colour);
    static QColor textColor(const QWidget *box);

    // The status lamp: three stacked images, the one in front is the one seen.
    void bringToFront(QLabel *lamp);
    QLabel *frontLamp() const;

    // Centres the window on its screen; called before it is first shown.
    void centreOnScreen();

    // The value box txtValue(index), or nullptr outside 0 to 7.
    ValueBox *valueBox(long long index) const;
    // Turns the text of all eight value boxes red, in index order: not written by a reply yet.
    // A request's reply often follows within a frame, and then the red need not be painted.
    void turnValueBoxesRed();
    // Empties the reply trace, and its tooltip that tells why a reply was not shown.
    void clearReplyTrace();
    // The bytes of a reply in the reply trace: what came is painted, the request's red no longer held.
    void showReplyTrace(const QString &text);

    // The caption with a note behind it (recording, say); an empty note shows the caption alone.
    void setCaptionNote(const QString &note);

    // "串口设置"
    QGroupBox *Frame5 = nullptr;
    QLabel *Label3 = nullptr;
    ListCombo *Combo1 = nullptr;
    QLabel *Label5_2 = nullptr;     // Label5(2)
    ListCombo *Combo2 = nullptr;
    QPushButton *cmdCom = nullptr;

    // "运行状态指示"
    QGroupBox *Frame6 = nullptr;
    QWidget *Picture2 = nullptr;
    QLabel *imgNotConnected = nullptr;
    QLabel *ImgYellow = nullptr;
    QLabel *imgConnected = nullptr;
    QLabel *lblErrCounter = nullptr;
    QWidget *Line1 = nullptr;
    QLabel *lblCounter = nullptr;

    // "MODBUS设置"
    QGroupBox *Frame10 = nullptr;
    QLabel *Label8_0 = nullptr;     // Label8(0)
    QLineEdit *txtStationID = nullptr;
    QLabel *Label8_3 = nullptr;     // Label8(3)
    QLineEdit *txtFunID = nullptr;
    QLabel *Label8_1 = nullptr;     // Label8(1)
    QLineEdit *txtStartID = nullptr;
    QLabel *Label8_2 = nullptr;     // Label8(2)
    QLineEdit *txtDataLength = nullptr;

    // "设备ID修改操作(子功能号0x0B )"
    QGroupBox *Frame12 = nullptr;
    QLabel *Label2_7 = nullptr;     // Label2(7)
    QLineEdit *txtSetID_0 = nullptr; // txtSetID(0)
    QPushButton *cmdReadAdd = nullptr;
    QLabel *Label2_13 = nullptr;    // Label2(13)

    // "观察窗"
    QGroupBox *Frame2 = nullptr;
    ValuePane *PictureShow = nullptr;
    std::array<ValueBox *, 8> txtValue{};
    std::array<QLabel *, 8> lblValue{};
    std::array<QLabel *, 8> lblDanWei{};

    // "数据查询操作"
    QGroupBox *Frame11 = nullptr;
    QLabel *Label8_4 = nullptr;     // Label8(4)
    QLineEdit *txtTimerSet = nullptr;
    QPushButton *comDoOnce = nullptr;
    QPushButton *cmdOneM = nullptr;
    QPushButton *cmdStopOnce = nullptr;

    // "二次开发命令观察窗口"
    QGroupBox *Frame1 = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *txtCommand = nullptr;
    QPlainTextEdit *txtState = nullptr;

    // The value pane's menu, beyond the window's controls: it moves and changes none of them.
    // "开始记录…" and "停止记录" share Ctrl+L, only one of them enabled at a time; "趋势图" Ctrl+T.
    QAction *actStartRecording = nullptr;
    QAction *actStopRecording = nullptr;
    QAction *actTrend = nullptr;
    // "查找模块" (Ctrl+F), also in the menu of "设备ID修改操作(子功能号0x0B )", and "模块总览".
    QAction *actFindModules = nullptr;
    QAction *actOverview = nullptr;
    // "监听" (checkable): listening to the line without writing to it; also in the port list's menu.
    QAction *actListen = nullptr;
    // "语言 / Language", named in both languages so that either reader finds it: a submenu
    // of "中文" and "English", one of them checked.
    QAction *actLanguage = nullptr;
    QAction *actChinese = nullptr;
    QAction *actEnglish = nullptr;

private:
    FramePacer *m_pacer = nullptr;
};

} // namespace orvane
