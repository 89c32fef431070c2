#include "ui/frm_main.h"

#include "ui/frame_pacer.h"
#include "ui/group_box.h"
#include "ui/list_combo.h"
#include "ui/window_style.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QMenu>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

double logicalDpi(Qt::Orientation orientation)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96.0;
    return orientation == Qt::Horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
}

// x, y, width, height in twips, relative to the container.
struct Twips
{
    int x, y, w, h;
};

template <typename W>
W *place(W *widget, const QString &name, Twips at)
{
    widget->setObjectName(name);
    widget->setGeometry(FrmMain::twipsX(at.x), FrmMain::twipsY(at.y), FrmMain::twipsX(at.w), FrmMain::twipsY(at.h));
    return widget;
}

QGroupBox *group(QWidget *parent, const QString &name, const QString &caption, Twips at)
{
    return place(new GroupBox(caption, parent), name, at);
}

// Captions keep to the top of their box, as the text of the boxes beside them does.
QLabel *label(QWidget *parent, const QString &name, const QString &caption, Twips at,
              Qt::Alignment horizontal = Qt::AlignLeft)
{
    auto *widget = place(new QLabel(caption, parent), name, at);
    widget->setAlignment(horizontal | Qt::AlignTop);
    return widget;
}

template <typename Box = QLineEdit>
Box *textBox(QWidget *parent, const QString &name, const QString &text, Twips at,
             Qt::Alignment horizontal = Qt::AlignLeft)
{
    auto *box = place(new Box(text, parent), name, at);
    box->setAlignment(horizontal | Qt::AlignVCenter);
    return box;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, Twips at)
{
    return place(new QPushButton(caption, parent), name, at);
}

// The sizes were laid out for a face whose ideographs are 12 pixels wide and whose lines
// are 12 pixels apart. Where a caption needs more room in the face in use, its label grows to the right (one line) or downward
// (wrapped) rather than cutting the caption; it never shrinks.
void makeRoomForCaption(QLabel *label)
{
    if (label->text().isEmpty())
        return;
    if (label->wordWrap())
        label->resize(label->width(), std::max(label->height(), label->heightForWidth(label->width())));
    else
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

ListCombo *listCombo(QWidget *parent, const QString &name, const QStringList &entries,
                     const QString &shown, Twips at)
{
    auto *combo = place(new ListCombo(parent), name, at);
    combo->addItems(entries);
    // Filling an empty combo selects its first entry; until start-up picks one, none is.
    combo->setFieldText(shown);
    return combo;
}

QPixmap lampPicture(const QColor &ground, const QColor &disc, const QColor &rim, const QColor &highlight)
{
    QPixmap picture(16, 16);
    picture.fill(ground);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(rim, 1.0));
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(1.5, 1.5, 13.0, 13.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    painter.drawEllipse(QRectF(4.0, 4.0, 3.5, 3.0));
    return picture;
}

QLabel *lamp(QWidget *parent, const QString &name, const QPixmap &picture, Twips at)
{
    auto *image = place(new QLabel(parent), name, at);
    image->setPixmap(picture);
    image->setScaledContents(true);
    // A lamp on its own grey ground covers every pixel of its place: what lies under it need
    // not be drawn when it changes.
    image->setAttribute(Qt::WA_OpaquePaintEvent, !picture.hasAlphaChannel());
    image->setToolTip(FrmMain::tr("数据采集通讯状态指示"));
    return image;
}

// A thermometer on a blue tile: the tool reads temperatures.
QIcon drawWindowIcon()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 84, 166));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(12.5, 4, 7, 20), 3.5, 3.5);
    painter.drawEllipse(QRectF(9, 18, 14, 12));
    painter.setBrush(QColor(220, 0, 0));
    painter.drawRect(QRectF(14.5, 12, 3, 10));
    painter.drawEllipse(QRectF(11.5, 20.5, 9, 7.5));
    return QIcon(picture);
}

// A line control: a widget just as large as the line's bounding box, painting the line.
class LineWidget : public QWidget
{
public:
    LineWidget(QWidget *parent, const QString &name, QPoint fromTwips, QPoint toTwips)
        : QWidget(parent)
    {
        setObjectName(name);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const QPoint from(FrmMain::twipsX(fromTwips.x()), FrmMain::twipsY(fromTwips.y()));
        const QPoint to(FrmMain::twipsX(toTwips.x()), FrmMain::twipsY(toTwips.y()));
        const QPoint topLeft(std::min(from.x(), to.x()), std::min(from.y(), to.y()));
        const QPoint bottomRight(std::max(from.x(), to.x()), std::max(from.y(), to.y()));
        setGeometry(QRect(topLeft, bottomRight));
        m_from = from - topLeft;
        m_to = to - topLeft;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawLine(m_from, m_to);
    }

private:
    QPoint m_from;
    QPoint m_to;
};

struct ValueRow
{
    QPoint box;
    const char *caption;  // a source text of FrmMain's
    Twips captionAt;
    int unitIndex;      // the unit label beside the box
};

struct UnitLabel
{
    const char16_t *unit;
    Twips at;
};

// The window's own properties, set before any control is placed in it.
void setUpWindow(FrmMain &ui)
{
    ui.setObjectName(u"frmMain"_s);
    ui.setWindowTitle(FrmMain::caption());
    ui.setWindowIcon(drawWindowIcon());
    // The places and sizes below are laid out for 9-point text. The platform's own face
    // stays: it is the one that knows every glyph in use, "℃" included.
    QFont small = ui.font();
    small.setPointSize(9);
    ui.setFont(small);
    // Every control of the window takes the window's style, under the style sheet below.
    ui.setStyle(WindowStyle::instance());
    // A group's caption sits on its top border, leaving the space below it to the controls.
    ui.setStyleSheet(u"QGroupBox { border: 1px solid palette(mid); margin-top: 7px; }"
                     "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"_s);
    ui.resize(FrmMain::twipsX(10710), FrmMain::twipsY(6660));
}

// "串口设置": the port and the rate, and the button that saves them.
void buildPortFrame(FrmMain &ui)
{
    ui.Frame5 = group(&ui, u"Frame5"_s, FrmMain::tr("串口设置"), {0, 0, 6552, 660});
    ui.Label3 = label(ui.Frame5, u"Label3"_s, FrmMain::tr("串口号"), {120, 240, 615, 255});
    QStringList ports;
    for (int port = 1; port <= 16; ++port)
        ports << u"COM"_s + QString::number(port);
    ui.Combo1 = listCombo(ui.Frame5, u"Combo1"_s, ports, u"COM4"_s, {720, 240, 1095, 300});
    ui.Label5_2 = label(ui.Frame5, u"Label5(2)"_s, FrmMain::tr("波特率"), {2040, 240, 615, 255});
    ui.Combo2 = listCombo(ui.Frame5, u"Combo2"_s, {u"9600"_s, u"19200"_s, u"38400"_s}, u"19200"_s,
                          {2640, 240, 1095, 300});
    ui.cmdCom = button(ui.Frame5, u"cmdCom"_s, FrmMain::tr("保存设置"), {4560, 220, 1095, 375});
}

// "运行状态指示": the status lamp and the two counters.
void buildStatusFrame(FrmMain &ui)
{
    ui.Frame6 = group(&ui, u"Frame6"_s, FrmMain::tr("运行状态指示"), {6720, 0, 3855, 615});
    ui.Picture2 = place(new QWidget(ui.Frame6), u"Picture2"_s, {120, 240, 900, 255});
    ui.Picture2->setFocusPolicy(Qt::StrongFocus);
    // Created back to front: the red lamp is the one seen until a request or a reply.
    ui.imgConnected = lamp(ui.Picture2, u"imgConnected"_s,
                           lampPicture(QColor(212, 208, 200), QColor(40, 250, 2), QColor(86, 162, 2), Qt::white),
                           {360, 0, 240, 240});
    ui.ImgYellow = lamp(ui.Picture2, u"ImgYellow"_s,
                        lampPicture(QColor(212, 208, 200), QColor(250, 238, 2), QColor(31, 30, 0), QColor(254, 253, 223)),
                        {360, 0, 240, 240});
    ui.imgNotConnected = lamp(ui.Picture2, u"imgNotConnected"_s,
                              lampPicture(Qt::transparent, QColor(255, 0, 0), Qt::black, Qt::white), {360, 0, 225, 240});
    ui.lblErrCounter = label(ui.Frame6, u"lblErrCounter"_s, u"0"_s, {1200, 240, 855, 255}, Qt::AlignHCenter);
    ui.lblErrCounter->setToolTip(FrmMain::tr("误码率"));
    ui.Line1 = new LineWidget(ui.Frame6, u"Line1"_s, {2160, 240}, {2040, 480});
    ui.lblCounter = label(ui.Frame6, u"lblCounter"_s, u"0"_s, {2280, 240, 735, 255}, Qt::AlignHCenter);
    ui.lblCounter->setToolTip(FrmMain::tr("测试统计"));
}

// "MODBUS设置": station, function, first register and register count of the request.
void buildModbusFrame(FrmMain &ui)
{
    ui.Frame10 = group(&ui, u"Frame10"_s, FrmMain::tr("MODBUS设置"), {0, 720, 6612, 735});
    ui.Label8_0 = label(ui.Frame10, u"Label8(0)"_s, FrmMain::tr("设备地址"), {120, 360, 855, 255});
    ui.txtStationID = textBox(ui.Frame10, u"txtStationID"_s, u"2"_s, {840, 360, 495, 270}, Qt::AlignHCenter);
    ui.Label8_3 = label(ui.Frame10, u"Label8(3)"_s, FrmMain::tr("功 能 码"), {1560, 360, 855, 255});
    ui.txtFunID = textBox(ui.Frame10, u"txtFunID"_s, u"3"_s, {2280, 360, 495, 270}, Qt::AlignHCenter);
    ui.Label8_1 = label(ui.Frame10, u"Label8(1)"_s, FrmMain::tr("超始地址"), {2880, 360, 855, 255});
    ui.txtStartID = textBox(ui.Frame10, u"txtStartID"_s, u"0"_s, {3600, 360, 495, 270}, Qt::AlignHCenter);
    ui.Label8_2 = label(ui.Frame10, u"Label8(2)"_s, FrmMain::tr("数据长度"), {4920, 360, 732, 252});
    ui.txtDataLength = textBox(ui.Frame10, u"txtDataLength"_s, u"8"_s, {5640, 360, 495, 270}, Qt::AlignHCenter);
}

// "设备ID修改操作(子功能号0x0B )": the address query and the red hint under it.
void buildAddressFrame(FrmMain &ui)
{
    ui.Frame12 = group(&ui, u"Frame12"_s, FrmMain::tr("设备ID修改操作(子功能号0x0B )"), {6720, 720, 3855, 1335});
    ui.Label2_7 = label(ui.Frame12, u"Label2(7)"_s, FrmMain::tr("地址       "), {120, 360, 1575, 255});
    ui.txtSetID_0 = textBox(ui.Frame12, u"txtSetID(0)"_s, u"1"_s, {720, 360, 435, 270});
    ui.cmdReadAdd = button(ui.Frame12, u"cmdReadAdd"_s, FrmMain::tr("读地址"), {1920, 360, 1095, 375});
    ui.Label2_13 = label(ui.Frame12, u"Label2(13)"_s, FrmMain::tr("地址值范围为：1-63,由设备内部拔码开关决定设置地址"),
                         {120, 840, 3375, 375});
    ui.Label2_13->setWordWrap(true);
    QPalette hint = ui.Label2_13->palette();
    hint.setColor(QPalette::WindowText, QColor(255, 0, 0));
    ui.Label2_13->setPalette(hint);
}

// "观察窗": a grey pane with the eight value boxes, each with its caption and its unit.
void buildValueFrame(FrmMain &ui)
{
    ui.Frame2 = group(&ui, u"Frame2"_s, FrmMain::tr("观察窗"), {0, 1560, 6612, 3615});
    ui.PictureShow = place(new ValuePane(ui.Frame2), u"PictureShow"_s, {120, 240, 6252, 3135});
    ui.PictureShow->setFrameStyle(QFrame::Box | QFrame::Plain);
    ui.PictureShow->setFocusPolicy(Qt::StrongFocus);
    ui.PictureShow->setAutoFillBackground(true);
    QPalette pane = ui.PictureShow->palette();
    pane.setColor(QPalette::Window, QColor(224, 224, 224));
    ui.PictureShow->setPalette(pane);
    // Box 2c holds channel c + 1's temperature, box 2c + 1 its humidity; the unit labels
    // of the right-hand column were numbered out of order, so each row names its own.
    static constexpr ValueRow rows[8] = {
        {{1320, 480}, QT_TRANSLATE_NOOP("orvane::FrmMain", "1#温度值"), {360, 480, 855, 255}, 0},
        {{1320, 1080}, QT_TRANSLATE_NOOP("orvane::FrmMain", "1#湿度值"), {360, 1080, 855, 255}, 1},
        {{1320, 1680}, QT_TRANSLATE_NOOP("orvane::FrmMain", "2#温度值"), {360, 1680, 855, 255}, 2},
        {{1320, 2280}, QT_TRANSLATE_NOOP("orvane::FrmMain", "2#湿度值"), {360, 2280, 855, 255}, 3},
        {{4080, 420}, QT_TRANSLATE_NOOP("orvane::FrmMain", "3#温度值"), {3120, 420, 855, 255}, 6},
        {{4080, 1040}, QT_TRANSLATE_NOOP("orvane::FrmMain", "3#湿度值"), {3120, 1080, 855, 255}, 4},
        {{4080, 1660}, QT_TRANSLATE_NOOP("orvane::FrmMain", "4#温度值"), {3120, 1740, 735, 255}, 7},
        {{4080, 2280}, QT_TRANSLATE_NOOP("orvane::FrmMain", "4#湿度值"), {3120, 2400, 735, 255}, 5},
    };
    static constexpr UnitLabel units[8] = {
        {u"℃", {2160, 480, 135, 255}},  {u"%RH", {2160, 1080, 135, 255}}, {u"℃", {2160, 1680, 135, 255}},
        {u"%RH", {2160, 2280, 255, 255}}, {u"%RH", {4920, 1040, 255, 255}}, {u"%RH", {4920, 2280, 255, 255}},
        {u"℃", {4920, 420, 135, 255}},  {u"℃", {4920, 1660, 135, 255}},
    };
    for (int i = 0; i < 8; ++i) {
        const ValueRow &row = rows[i];
        const QString index = u"(%1)"_s.arg(i);
        ui.lblValue[i] = label(ui.PictureShow, u"lblValue"_s + index, FrmMain::tr(row.caption), row.captionAt);
        ui.txtValue[i] = textBox<ValueBox>(ui.PictureShow, u"txtValue"_s + index, u"0"_s, {row.box.x(), row.box.y(), 735, 270});
        const UnitLabel &unit = units[row.unitIndex];
        ui.lblDanWei[row.unitIndex] = label(ui.PictureShow, u"lblDanWei(%1)"_s.arg(row.unitIndex),
                                            QString::fromUtf16(unit.unit), unit.at);
    }
}

// "数据查询操作": the poll interval and the three buttons that read once, poll and stop.
void buildQueryFrame(FrmMain &ui)
{
    ui.Frame11 = group(&ui, u"Frame11"_s, FrmMain::tr("数据查询操作"), {6720, 2160, 3855, 3015});
    ui.Label8_4 = label(ui.Frame11, u"Label8(4)"_s, FrmMain::tr("定时时长(ms)"), {120, 480, 1215, 255});
    ui.txtTimerSet = textBox(ui.Frame11, u"txtTimerSet"_s, u"1000"_s, {1380, 480, 615, 270});
    ui.comDoOnce = button(ui.Frame11, u"comDoOnce"_s, FrmMain::tr("单次"), {840, 840, 1515, 615});
    ui.cmdOneM = button(ui.Frame11, u"cmdOneM"_s, FrmMain::tr("循环"), {840, 1560, 1515, 615});
    ui.cmdStopOnce = button(ui.Frame11, u"cmdStopOnce"_s, FrmMain::tr("停止"), {840, 2280, 1515, 615});
}

// "二次开发命令观察窗口": the request sent and the trace of what came back.
void buildCommandFrame(FrmMain &ui)
{
    ui.Frame1 = group(&ui, u"Frame1"_s, FrmMain::tr("二次开发命令观察窗口"), {0, 5280, 10575, 1215});
    ui.Label7 = label(ui.Frame1, u"Label7"_s, FrmMain::tr("发送命令:"), {120, 240, 855, 255});
    ui.txtCommand = textBox(ui.Frame1, u"txtCommand"_s, QString(), {960, 240, 9495, 315});
    ui.txtState = place(new QPlainTextEdit(ui.Frame1), u"txtState"_s, {120, 600, 10335, 495});
    ui.txtState->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the reply trace like every other box instead of typing a tab into it.
    ui.txtState->setTabChangesFocus(true);
}

// The value pane's menu: on the pane and its labels the three entries alone, on the value
// boxes below the box's own edit menu, which keeps Copy.
void addValuePaneMenu(FrmMain &ui)
{
    ui.actStartRecording = new QAction(FrmMain::tr("开始记录…"), &ui);
    ui.actStopRecording = new QAction(FrmMain::tr("停止记录"), &ui);
    ui.actTrend = new QAction(FrmMain::tr("趋势图"), &ui);
    ui.actStartRecording->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    ui.actStopRecording->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    ui.actStopRecording->setEnabled(false);
    ui.actTrend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    ui.actFindModules = new QAction(FrmMain::tr("查找模块"), &ui);
    ui.actFindModules->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    ui.actOverview = new QAction(FrmMain::tr("模块总览"), &ui);
    auto *languages = new QMenu(&ui);
    ui.actChinese = languages->addAction(FrmMain::tr("中文"));
    ui.actEnglish = languages->addAction(FrmMain::tr("English"));
    auto *oneLanguage = new QActionGroup(languages);
    for (QAction *language : {ui.actChinese, ui.actEnglish}) {
        language->setCheckable(true);
        oneLanguage->addAction(language);
    }
    ui.actChinese->setChecked(true);
    ui.actLanguage = new QAction(FrmMain::tr("语言 / Language"), &ui);
    ui.actLanguage->setMenu(languages);
    ui.actListen = new QAction(FrmMain::tr("监听"), &ui);
    ui.actListen->setCheckable(true);
    const QList<QAction *> entries{ui.actStartRecording, ui.actStopRecording, ui.actTrend, ui.actFindModules,
                                   ui.actOverview, ui.actListen, ui.actLanguage};
    ui.addActions(entries);
    ui.Frame12->setContextMenuPolicy(Qt::ActionsContextMenu);
    ui.Frame12->addAction(ui.actFindModules);
    ui.Combo1->setContextMenuPolicy(Qt::ActionsContextMenu);
    ui.Combo1->addAction(ui.actListen);

    for (QWidget *pane : {static_cast<QWidget *>(ui.Frame2), static_cast<QWidget *>(ui.PictureShow)}) {
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(pane, &QWidget::customContextMenuRequested, pane, [pane, entries](const QPoint &at) {
            QMenu menu;
            menu.addActions(entries);
            menu.exec(pane->mapToGlobal(at));
        });
    }
    for (QLineEdit *box : ui.txtValue) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(box, &QWidget::customContextMenuRequested, box, [box, entries](const QPoint &at) {
            std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
            menu->addSeparator();
            menu->addActions(entries);
            menu->exec(box->mapToGlobal(at));
        });
    }
}

void chainTabOrder(FrmMain &ui)
{
    QWidget *const tabOrder[] = {
        ui.Picture2,    ui.txtFunID,    ui.txtDataLength, ui.txtStartID,  ui.txtStationID,
        ui.cmdStopOnce, ui.cmdOneM,     ui.comDoOnce,     ui.txtTimerSet, ui.Combo2,
        ui.cmdCom,      ui.Combo1,      ui.txtCommand,    ui.txtState,    ui.PictureShow,
        ui.txtValue[7], ui.txtValue[6], ui.txtValue[5],   ui.txtValue[4], ui.txtValue[3],
        ui.txtValue[0], ui.txtValue[1], ui.txtValue[2],   ui.txtSetID_0,  ui.cmdReadAdd,
    };
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// A button keeps its place whatever its caption: one wider than the place, as a translation
// may be, is set in a smaller face, down to three quarters of the window's, rather than cut.
void fitCaption(QPushButton *button)
{
    QFont face = button->font();
    const qreal smallest = face.pointSizeF() * 0.75;
    const int room = button->width() - 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    while (QFontMetrics(face).horizontalAdvance(button->text()) > room && face.pointSizeF() - 0.5 >= smallest)
        face.setPointSizeF(face.pointSizeF() - 0.5);
    if (face != button->font())
        button->setFont(face);
}

void makeRoomForCaptions(FrmMain &ui)
{
    // Captions are measured in the face that the style sheet gives, which polishing applies.
    ui.ensurePolished();
    for (QLabel *caption : ui.findChildren<QLabel *>())
        makeRoomForCaption(caption);
    for (QPushButton *button : ui.findChildren<QPushButton *>())
        fitCaption(button);
    // The counters change with every poll and keep their size whatever they show: at a fixed
    // size a new text posts no layout request to the group, which has no layout to redo.
    for (QLabel *counter : {ui.lblErrCounter, ui.lblCounter})
        counter->setFixedSize(counter->size());
}

} // namespace

FrmMain::FrmMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setUpWindow(*this);
    buildPortFrame(*this);
    buildStatusFrame(*this);
    buildModbusFrame(*this);
    buildAddressFrame(*this);
    buildValueFrame(*this);
    buildQueryFrame(*this);
    buildCommandFrame(*this);
    chainTabOrder(*this);
    makeRoomForCaptions(*this);
    addValuePaneMenu(*this);
    m_pacer = new FramePacer(*this);
}

QString FrmMain::caption() { return FrmMain::tr("Orvane MODBUS温湿度采集模块工具软件V14.12.12"); }

int FrmMain::twipsX(int twips)
{
    return qRound(twips * logicalDpi(Qt::Horizontal) / 1440.0);
}

int FrmMain::twipsY(int twips)
{
    return qRound(twips * logicalDpi(Qt::Vertical) / 1440.0);
}

void FrmMain::setTextColor(QWidget *box, const QColor &colour)
{
    if (auto *value = dynamic_cast<ValueBox *>(box)) {
        value->setTextColour(colour);
        return;
    }
    // A new palette, even one of the same colours, makes the box draw itself again.
    if (textColor(box) == colour)
        return;
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, colour);
    box->setPalette(palette);
}

QColor FrmMain::textColor(const QWidget *box)
{
    if (const auto *value = dynamic_cast<const ValueBox *>(box))
        return value->textColour();
    return box->palette().color(QPalette::Text);
}

void FrmMain::bringToFront(QLabel *lamp)
{
    lamp->raise();
}

QLabel *FrmMain::frontLamp() const
{
    const QObjectList &stack = Picture2->children();
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        if (*it == imgNotConnected || *it == ImgYellow || *it == imgConnected)
            return static_cast<QLabel *>(*it);
    }
    return nullptr;
}

void FrmMain::centreOnScreen()
{
    const QScreen *where = screen();
    if (!where)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(where->availableGeometry().center());
    move(frame.topLeft());
}

ValueBox *FrmMain::valueBox(long long index) const
{
    if (index < 0 || index >= static_cast<long long>(txtValue.size()))
        return nullptr;
    return txtValue[std::size_t(index)];
}

void FrmMain::turnValueBoxesRed()
{
    m_pacer->hold();
    for (ValueBox *box : txtValue)
        box->setTextColour(QColor(255, 0, 0));
}

void FrmMain::clearReplyTrace()
{
    txtState->clear();
    txtState->setToolTip(QString());
}

void FrmMain::showReplyTrace(const QString &text)
{
    m_pacer->release();
    QTextDocument *trace = txtState->document();
    if (!trace->isEmpty()) {
        txtState->setPlainText(text);
        return;
    }
    // Into the line that the request emptied, with nothing to undo, as setting the text leaves
    // it; the line keeps the glyphs that laying it out shaped, for painting it.
    trace->firstBlock().layout()->setCacheEnabled(true);
    const bool undo = trace->isUndoRedoEnabled();
    trace->setUndoRedoEnabled(false);
    QTextCursor(trace).insertText(text);
    trace->setUndoRedoEnabled(undo);
    trace->setModified(false);
    txtState->setTextCursor(QTextCursor(trace));
}

void FrmMain::setCaptionNote(const QString &note)
{
    setWindowTitle(note.isEmpty() ? caption() : caption() + u' ' + note);
}

} // namespace orvane
