/*
 * Checks how the main window is built and how it behaves, as a Qt Test suite. Each test slot, and
 * each row of a data-driven slot, runs on a fresh FrmMain that init creates and cleanup destroys,
 * so no test sees another's changes. Expected positions and sizes are written in twips and
 * converted here with the primary screen's logical DPI, apart from the window's own conversion.
 * Helpers read the text a widget shows according to its type, and scan a grabbed image for
 * strongly red pixels. Tests that need an active window, a rendered icon or an environment
 * variable skip themselves when it is absent.
 */
#include "ui/frm_main.h"
#include "ui/list_combo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;
using orvane::FrmMain;
using orvane::ListCombo;

namespace {

// Expected pixels, worked out here rather than through FrmMain's own conversion.
int px(int twips)
{
    // A twip is 1/1440 inch, so at 96 logical DPI 10710 twips gives 10710 * 96 / 1440 = 714
    // pixels; qRound takes fractional results to the nearest pixel.
    return qRound(twips * QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 1440.0);
}

int py(int twips)
{
    // Uses the vertical DPI separately, so heights stay right on screens whose two DPI values
    // differ; at 96 DPI, 6660 twips gives 444 pixels.
    return qRound(twips * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 1440.0);
}

// Returns what the user reads: a caption for labels and buttons, the title for group boxes, all of
// the text for plain text editors and the current text for combo boxes. Any other widget, such as
// a bare QWidget or QFrame, gives an empty string, which is what the table rows for those kinds
// expect.
QString textOf(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *box = qobject_cast<const QLineEdit *>(widget))
        return box->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title();
    if (auto *box = qobject_cast<const QPlainTextEdit *>(widget))
        return box->toPlainText();
    if (auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->currentText();
    return {};
}

// Grabs the widget as it is painted and returns at the first pixel whose red is above 180 while
// green and blue are both below 90. Pure red text qualifies, while black or grey does not; an
// empty image gives false.
bool showsReddish(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    }
    return false;
}

} // namespace

class TstWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void window();
    void packageIconIsTheWindowsIcon();
    void controls_data();
    void controls();
    void geometry_data();
    void geometry();
    void unitBesideBox_data();
    void unitBesideBox();
    void controlSettings();
    void lampPictures_data();
    void lampPictures();
    void lampOrder();
    void tabOrder();
    void combosStartUnselected_data();
    void combosStartUnselected();
    void typingDeselectsAndKeepsText();
    void selectionFromCode();
    void textColourShows_data();
    void textColourShows();
    void screenshot();

private:
    // Searches all descendants of the window by object name. A miss is logged with the name and
    // returns null, so the caller's QVERIFY fails with the missing name in the output.
    template <typename W = QWidget>
    W *control(const QString &name) const
    {
        auto *widget = m_window->findChild<W *>(name);
        if (!widget)
            qWarning("no control %s", qPrintable(name));
        return widget;
    }

    // Owned here and replaced before every test row, so any state a test changes, such as showing
    // the window, ends with that row.
    std::unique_ptr<FrmMain> m_window;
};

void TstWindow::init()
{
    // Qt Test calls init before each test function, and before each data row of data-driven ones.
    m_window = std::make_unique<FrmMain>();
}

void TstWindow::cleanup()
{
    // Destroying the window here closes a window that was shown before the next test builds its
    // own.
    m_window.reset();
}

void TstWindow::window()
{
    FrmMain &w = *m_window;
    QCOMPARE(w.objectName(), u"frmMain"_s);
    QCOMPARE(w.windowTitle(), u"Orvane MODBUS温湿度采集模块工具软件V14.12.12"_s);
    // At 96 DPI this expects 714 by 444 pixels.
    QCOMPARE(w.size(), QSize(px(10710), py(6660)));
    QVERIFY(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // No maximum size is set, yet the resize below must still move nothing.
    QCOMPARE(w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(!w.windowIcon().pixmap(32, 32).isNull());

    // Resizing moves and stretches nothing.
    QHash<QWidget *, QRect> before;
    // Records every descendant's rectangle, so the comparison after the resize covers nested
    // controls too.
    for (QWidget *child : w.findChildren<QWidget *>())
        before.insert(child, child->geometry());
    // Grows the window by 200 by 150 pixels; any layout that stretched or moved a child would
    // change the recorded rectangles.
    w.resize(w.width() + 200, w.height() + 150);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(it.key()->geometry(), it.value());

    w.centreOnScreen();
    // Compares centres of the frame, title bar included, and the available area, so a panel at a
    // screen edge does not count against centring.
    const QPoint off = w.frameGeometry().center() - w.screen()->availableGeometry().center();
    // The tolerance of 2 allows for rounding: an offset of (1, 1) passes, (2, 1) fails.
    QVERIFY2(off.manhattanLength() <= 2, qPrintable(u"%1,%2"_s.arg(off.x()).arg(off.y())));
}

// The icon of the desktop entry is an SVG drawn by hand after the window's own; the PNG the
// build renders from it must show the same picture.
void TstWindow::packageIconIsTheWindowsIcon()
{
    // The path comes from the ORVANE_PACKAGE_ICON macro; an unreadable or absent file gives a null
    // image.
    const QImage package(QStringLiteral(ORVANE_PACKAGE_ICON));
    if (package.isNull())
        QSKIP("no PNG icon rendered (rsvg-convert, Debian package librsvg2-bin, is missing)");
    // Both pictures go to one premultiplied format, so the pixel() values compare like for like.
    const auto format = QImage::Format_ARGB32_Premultiplied;
    const QImage drawn = m_window->windowIcon().pixmap(32, 32).toImage().convertToFormat(format);
    const QImage rendered = package.convertToFormat(format);
    QCOMPARE(rendered.size(), QSize(32, 32));
    QCOMPARE(drawn.size(), rendered.size());
    // Two renderers smooth the edges each its own way; the shapes and colours must agree.
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = rendered.pixel(x, y);
            // d is the largest of the four channel differences; for example, reds of 200 and 150
            // with the other channels equal give 50.
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            // Only pixels differing by more than 48 count, so edge smoothing of a few levels is
            // ignored.
            if (d > 48)
                ++differing;
        }
    }
    // At most 8 of the 32 * 32 = 1024 pixels may differ by that much.
    QVERIFY2(differing <= 8, qPrintable(u"%1 of 1024 pixels differ"_s.arg(differing)));
}

void TstWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    // The control's name is also the row's tag; the tool tip defaults to empty.
    const auto row = [](const QString &name, const char *kind, const QString &container, const QString &text,
                        const QString &toolTip = {}) {
        QTest::newRow(qPrintable(name)) << name << QString::fromLatin1(kind) << container << text << toolTip;
    };
    // All three lamp pictures share this one tool tip.
    const QString lampTip = u"数据采集通讯状态指示"_s;
    row(u"Frame5"_s, "QGroupBox", u"frmMain"_s, u"串口设置"_s);
    row(u"Label3"_s, "QLabel", u"Frame5"_s, u"串口号"_s);
    row(u"Combo1"_s, "orvane::ListCombo", u"Frame5"_s, u"COM4"_s);
    row(u"Label5(2)"_s, "QLabel", u"Frame5"_s, u"波特率"_s);
    row(u"Combo2"_s, "orvane::ListCombo", u"Frame5"_s, u"19200"_s);
    row(u"cmdCom"_s, "QPushButton", u"Frame5"_s, u"保存设置"_s);
    row(u"Frame6"_s, "QGroupBox", u"frmMain"_s, u"运行状态指示"_s);
    row(u"Picture2"_s, "QWidget", u"Frame6"_s, {});
    row(u"imgNotConnected"_s, "QLabel", u"Picture2"_s, {}, lampTip);
    row(u"ImgYellow"_s, "QLabel", u"Picture2"_s, {}, lampTip);
    row(u"imgConnected"_s, "QLabel", u"Picture2"_s, {}, lampTip);
    row(u"lblErrCounter"_s, "QLabel", u"Frame6"_s, u"0"_s, u"误码率"_s);
    row(u"Line1"_s, "QWidget", u"Frame6"_s, {});
    row(u"lblCounter"_s, "QLabel", u"Frame6"_s, u"0"_s, u"测试统计"_s);
    row(u"Frame10"_s, "QGroupBox", u"frmMain"_s, u"MODBUS设置"_s);
    row(u"Label8(0)"_s, "QLabel", u"Frame10"_s, u"设备地址"_s);
    row(u"txtStationID"_s, "QLineEdit", u"Frame10"_s, u"2"_s);
    row(u"Label8(3)"_s, "QLabel", u"Frame10"_s, u"功 能 码"_s);
    row(u"txtFunID"_s, "QLineEdit", u"Frame10"_s, u"3"_s);
    row(u"Label8(1)"_s, "QLabel", u"Frame10"_s, u"超始地址"_s);
    row(u"txtStartID"_s, "QLineEdit", u"Frame10"_s, u"0"_s);
    row(u"Label8(2)"_s, "QLabel", u"Frame10"_s, u"数据长度"_s);
    row(u"txtDataLength"_s, "QLineEdit", u"Frame10"_s, u"8"_s);
    row(u"Frame12"_s, "QGroupBox", u"frmMain"_s, u"设备ID修改操作(子功能号0x0B )"_s);
    row(u"Label2(7)"_s, "QLabel", u"Frame12"_s, u"地址       "_s);
    row(u"txtSetID(0)"_s, "QLineEdit", u"Frame12"_s, u"1"_s);
    row(u"cmdReadAdd"_s, "QPushButton", u"Frame12"_s, u"读地址"_s);
    row(u"Label2(13)"_s, "QLabel", u"Frame12"_s, u"地址值范围为：1-63,由设备内部拔码开关决定设置地址"_s);
    row(u"Frame2"_s, "QGroupBox", u"frmMain"_s, u"观察窗"_s);
    row(u"PictureShow"_s, "QFrame", u"Frame2"_s, {});
    const QString captions[8] = {u"1#温度值"_s, u"1#湿度值"_s, u"2#温度值"_s, u"2#湿度值"_s,
                                 u"3#温度值"_s, u"3#湿度值"_s, u"4#温度值"_s, u"4#湿度值"_s};
    // Holds the text of lblDanWei(i) by index; which unit stands beside which value box is checked
    // separately in unitBesideBox.
    const QString units[8] = {u"℃"_s, u"%RH"_s, u"℃"_s, u"%RH"_s, u"%RH"_s, u"%RH"_s, u"℃"_s, u"℃"_s};
    // Each index adds three rows: the value box, its caption and a unit label, all directly inside
    // PictureShow.
    for (int i = 0; i < 8; ++i) {
        row(u"txtValue(%1)"_s.arg(i), "QLineEdit", u"PictureShow"_s, u"0"_s);
        row(u"lblValue(%1)"_s.arg(i), "QLabel", u"PictureShow"_s, captions[i]);
        row(u"lblDanWei(%1)"_s.arg(i), "QLabel", u"PictureShow"_s, units[i]);
    }
    row(u"Frame11"_s, "QGroupBox", u"frmMain"_s, u"数据查询操作"_s);
    row(u"Label8(4)"_s, "QLabel", u"Frame11"_s, u"定时时长(ms)"_s);
    row(u"txtTimerSet"_s, "QLineEdit", u"Frame11"_s, u"1000"_s);
    row(u"comDoOnce"_s, "QPushButton", u"Frame11"_s, u"单次"_s);
    row(u"cmdOneM"_s, "QPushButton", u"Frame11"_s, u"循环"_s);
    row(u"cmdStopOnce"_s, "QPushButton", u"Frame11"_s, u"停止"_s);
    row(u"Frame1"_s, "QGroupBox", u"frmMain"_s, u"二次开发命令观察窗口"_s);
    row(u"Label7"_s, "QLabel", u"Frame1"_s, u"发送命令:"_s);
    row(u"txtCommand"_s, "QLineEdit", u"Frame1"_s, {});
    row(u"txtState"_s, "QPlainTextEdit", u"Frame1"_s, {});
}

void TstWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    // findChildren searches all descendants, so a count of one proves the name is unique in the
    // whole window.
    const QList<QWidget *> named = m_window->findChildren<QWidget *>(name);
    QCOMPARE(named.size(), 1);
    const QWidget *widget = named.first();
    // The class name must match exactly, so a subclass fails; ListCombo rows need the
    // namespace-qualified name the meta-object reports.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    // Checks the direct parent, not just any ancestor.
    QCOMPARE(widget->parentWidget()->objectName(), container);
    QCOMPARE(textOf(widget), text);
    QCOMPARE(widget->toolTip(), toolTip);
}

void TstWindow::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");

    // Rectangles are in twips and, like widget geometry, relative to the control's parent.
    const auto row = [](const QString &name, int x, int y, int w, int h) {
        QTest::newRow(qPrintable(name)) << name << QRect(x, y, w, h);
    };
    row(u"Frame5"_s, 0, 0, 6552, 660);
    row(u"Frame6"_s, 6720, 0, 3855, 615);
    row(u"Frame1"_s, 0, 5280, 10575, 1215);
    row(u"Combo1"_s, 720, 240, 1095, 300);
    row(u"cmdCom"_s, 4560, 220, 1095, 375);
    row(u"Label8(2)"_s, 4920, 360, 732, 252);
    row(u"txtDataLength"_s, 5640, 360, 495, 270);
    row(u"Picture2"_s, 120, 240, 900, 255);
    row(u"imgNotConnected"_s, 360, 0, 225, 240);
    row(u"imgConnected"_s, 360, 0, 240, 240);
    row(u"lblCounter"_s, 2280, 240, 735, 255);
    row(u"PictureShow"_s, 120, 240, 6252, 3135);
    row(u"txtValue(0)"_s, 1320, 480, 735, 270);
    row(u"txtValue(5)"_s, 4080, 1040, 735, 270);
    row(u"lblValue(5)"_s, 3120, 1080, 855, 255);
    row(u"lblValue(6)"_s, 3120, 1740, 735, 255);
    row(u"lblDanWei(3)"_s, 2160, 2280, 255, 255);
    row(u"lblDanWei(6)"_s, 4920, 420, 135, 255);
    row(u"cmdStopOnce"_s, 840, 2280, 1515, 615);
    row(u"txtTimerSet"_s, 1380, 480, 615, 270);
    row(u"txtCommand"_s, 960, 240, 9495, 315);
    row(u"txtState"_s, 120, 600, 10335, 495);
}

void TstWindow::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);

    QWidget *widget = control(name);
    QVERIFY(widget);
    // Each of x, y, width and height is converted on its own; at 96 DPI Combo1's (720, 240, 1095,
    // 300) becomes (48, 16, 73, 20).
    const QRect expected(px(twips.x()), py(twips.y()), px(twips.width()), py(twips.height()));
    // A caption too wide for its label in the face at hand widens the label, nothing else.
    const auto *label = qobject_cast<QLabel *>(widget);
    // Only a non-empty single-line label may be wider than expected; wrapped labels and every
    // other control must match exactly.
    if (label && !label->text().isEmpty() && !label->wordWrap()) {
        QCOMPARE(widget->pos(), expected.topLeft());
        QCOMPARE(widget->height(), expected.height());
        QCOMPARE_GE(widget->width(), expected.width());
    } else {
        QCOMPARE(widget->geometry(), expected);
    }
}

void TstWindow::unitBesideBox_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("unit");

    // unitBeside[box] is the index of the unit label expected beside txtValue(box); for example
    // box 4 expects lblDanWei(6).
    const int unitBeside[8] = {0, 1, 2, 3, 6, 4, 7, 5};
    for (int box = 0; box < 8; ++box)
        QTest::addRow("txtValue(%d)", box) << box << u"lblDanWei(%1)"_s.arg(unitBeside[box]);
}

void TstWindow::unitBesideBox()
{
    QFETCH(int, box);
    QFETCH(QString, unit);

    // The unit label seen beside a box: the nearest one to its right on the same row.
    const QRect boxAt = m_window->txtValue[box]->geometry();
    const QLabel *nearest = nullptr;
    for (const QLabel *label : m_window->lblDanWei) {
        const QRect at = label->geometry();
        // Keeps the label with the same top edge that starts right of the box, the leftmost such
        // one.
        if (at.top() == boxAt.top() && at.left() > boxAt.right()
            && (!nearest || at.left() < nearest->geometry().left()))
            nearest = label;
    }
    QVERIFY(nearest);
    QCOMPARE(nearest->objectName(), unit);
    // The gap must be smaller than the box's width, so a label far across the pane does not pass
    // as beside it.
    QVERIFY(nearest->geometry().left() - boxAt.right() < boxAt.width());
    // The caption must end left of where the box starts.
    QCOMPARE(m_window->lblValue[box]->geometry().right() < boxAt.left(), true);
}

void TstWindow::controlSettings()
{
    FrmMain &w = *m_window;
    // The arrays are what the handlers index: member i must be the control named (i).
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(w.txtValue[i]->objectName(), u"txtValue(%1)"_s.arg(i));
        QCOMPARE(w.lblValue[i]->objectName(), u"lblValue(%1)"_s.arg(i));
        QCOMPARE(w.lblDanWei[i]->objectName(), u"lblDanWei(%1)"_s.arg(i));
        // 255 twips is 17 pixels at 96 DPI.
        QCOMPARE(w.lblValue[i]->height(), py(255));
        QCOMPARE(w.lblDanWei[i]->height(), py(255));
        QCOMPARE(w.txtValue[i]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    }
    for (const QLabel *label : w.findChildren<QLabel *>()) {
        // Labels must not paint their own background, so the parent's ground shows through them.
        QVERIFY2(!label->autoFillBackground(), qPrintable(label->objectName()));
        // No caption is cut off, whatever face the platform supplies.
        QVERIFY2(label->text().isEmpty() || label->sizeHint().width() <= label->width()
                     || (label->wordWrap() && label->heightForWidth(label->width()) <= label->height()),
                 qPrintable(label->objectName()));
    }
    // The width is fixed, while the height may grow past 375 twips if the caption wraps into more
    // lines.
    QCOMPARE(w.Label2_13->width(), px(3375));
    QCOMPARE_GE(w.Label2_13->height(), py(375));

    for (const QLineEdit *box : {w.txtStationID, w.txtFunID, w.txtStartID, w.txtDataLength})
        QCOMPARE(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    for (const QLineEdit *box : {w.txtSetID_0, w.txtTimerSet, w.txtCommand})
        QCOMPARE(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    QCOMPARE(w.lblErrCounter->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(w.lblCounter->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QCOMPARE(w.Label2_13->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Only Label2_13 is red; other labels keep the window's text colour.
    QCOMPARE(w.Label3->palette().color(QPalette::WindowText), w.palette().color(QPalette::WindowText));

    QVERIFY(w.PictureShow->autoFillBackground());
    QCOMPARE(w.PictureShow->palette().color(QPalette::Window), QColor(224, 224, 224));
    QCOMPARE(w.PictureShow->frameShape(), QFrame::Box);
    QCOMPARE(w.PictureShow->frameShadow(), QFrame::Plain);
    // textColor of a value box starts as the palette's text colour.
    QCOMPARE(FrmMain::textColor(w.txtValue[0]), w.palette().color(QPalette::Text));

    QCOMPARE(w.txtState->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(w.txtState->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // The slash runs from the upper right to the lower left of its box.
    QCOMPARE(w.Line1->geometry(), QRect(QPoint(px(2040), py(240)), QPoint(px(2160), py(480))));
    // The grab is Line1's own picture, so its corners are the slash's ends.
    const QImage slash = w.Line1->grab().toImage();
    const QColor ink = w.palette().color(QPalette::WindowText);
    // The top-right and bottom-left pixels must both carry the window's text colour.
    QCOMPARE(slash.pixelColor(slash.width() - 1, 0), ink);
    QCOMPARE(slash.pixelColor(0, slash.height() - 1), ink);
}

void TstWindow::lampPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("disc");
    QTest::addColumn<QColor>("ground");

    // The disc colour is sampled at (10, 10), the ground at two corners; only the red lamp has a
    // transparent ground.
    QTest::newRow("red") << u"imgNotConnected"_s << QColor(255, 0, 0) << QColor(Qt::transparent);
    QTest::newRow("yellow") << u"ImgYellow"_s << QColor(250, 238, 2) << QColor(212, 208, 200);
    QTest::newRow("green") << u"imgConnected"_s << QColor(40, 250, 2) << QColor(212, 208, 200);
}

void TstWindow::lampPictures()
{
    QFETCH(QString, name);
    QFETCH(QColor, disc);
    QFETCH(QColor, ground);

    const QLabel *lamp = control<QLabel>(name);
    QVERIFY(lamp);
    QVERIFY(lamp->hasScaledContents());
    // The source picture is checked at 16 by 16, whatever size the label stretches it to.
    const QImage picture = lamp->pixmap().toImage();
    QCOMPARE(picture.size(), QSize(16, 16));
    QCOMPARE(picture.pixelColor(10, 10), disc);
    // Compares packed rgba values, so only the channel values count, not how each QColor was
    // built.
    QCOMPARE(picture.pixelColor(0, 0).rgba(), ground.rgba());
    QCOMPARE(picture.pixelColor(15, 15).rgba(), ground.rgba());
}

void TstWindow::lampOrder()
{
    FrmMain &w = *m_window;
    // geometry() is in Picture2's coordinates, which is what Picture2->childAt expects, so seen()
    // returns the topmost lamp at that point.
    const QPoint lampCentre = w.imgNotConnected->geometry().center();
    const auto seen = [&] { return w.Picture2->childAt(lampCentre); };

    QCOMPARE(w.frontLamp(), w.imgNotConnected);
    QCOMPARE(seen(), w.imgNotConnected);
    // Behind the red lamp: yellow, then green.
    QCOMPARE(w.Picture2->children(), (QObjectList{w.imgConnected, w.ImgYellow, w.imgNotConnected}));

    // Bringing imgConnected forward twice checks that raising the lamp already in front keeps it
    // there.
    for (QLabel *lamp : {w.ImgYellow, w.imgConnected, w.imgConnected, w.imgNotConnected, w.ImgYellow}) {
        w.bringToFront(lamp);
        QCOMPARE(w.frontLamp(), lamp);
        QCOMPARE(seen(), lamp);
    }
}

void TstWindow::tabOrder()
{
    FrmMain &w = *m_window;
    const QList<QWidget *> order = {
        w.Picture2,    w.txtFunID,    w.txtDataLength, w.txtStartID,  w.txtStationID, w.cmdStopOnce, w.cmdOneM,
        w.comDoOnce,   w.txtTimerSet, w.Combo2,        w.cmdCom,      w.Combo1,       w.txtCommand,  w.txtState,
        w.PictureShow, w.txtValue[7], w.txtValue[6],   w.txtValue[5], w.txtValue[4],  w.txtValue[3], w.txtValue[0],
        w.txtValue[1], w.txtValue[2], w.txtSetID_0,    w.cmdReadAdd,
    };
    // Key focus needs a shown, active window; platforms that never activate one skip the walk.
    w.show();
    QApplication::setActiveWindow(&w);
    if (!QTest::qWaitForWindowActive(&w))
        QSKIP("the platform does not activate windows, so Tab cannot be walked");

    // Walk the whole round with the Tab key: nothing else takes the focus on the way, and
    // the last control leads back to the first.
    w.Picture2->setFocus(Qt::OtherFocusReason);
    // Takes exactly order.size() steps; step % order.size() makes the last Tab expect order[0], so
    // the round must close on Picture2.
    for (int step = 1; step <= order.size(); ++step) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
        QWidget *expected = order.at(step % order.size());
        focused = QApplication::focusWidget();
        // An editable combo box takes the focus in its text field.
        if (focused && qobject_cast<QComboBox *>(focused->parentWidget()))
            focused = focused->parentWidget();
        QVERIFY2(focused == expected,
                 qPrintable(u"step %1: %2 instead of %3"_s.arg(step)
                                .arg(focused ? focused->objectName() : u"nothing"_s, expected->objectName())));
    }
    // The walk passed through txtState; its staying empty shows Tab moved the focus rather than
    // being typed into it.
    QVERIFY(w.txtState->toPlainText().isEmpty());
}

void TstWindow::combosStartUnselected_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("shown");

    QStringList ports;
    // Builds the sixteen entries COM1 to COM16.
    for (int port = 1; port <= 16; ++port)
        ports << u"COM%1"_s.arg(port);
    QTest::newRow("Combo1") << u"Combo1"_s << ports << u"COM4"_s;
    QTest::newRow("Combo2") << u"Combo2"_s << QStringList{u"9600"_s, u"19200"_s, u"38400"_s} << u"19200"_s;
}

void TstWindow::combosStartUnselected()
{
    QFETCH(QString, name);
    QFETCH(QStringList, entries);
    QFETCH(QString, shown);

    const ListCombo *combo = control<ListCombo>(name);
    QVERIFY(combo);
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->insertPolicy(), QComboBox::NoInsert);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, entries);
    // The field shows text while no entry is selected.
    QCOMPARE(combo->listIndex(), -1);
    QCOMPARE(combo->currentText(), shown);
}

void TstWindow::typingDeselectsAndKeepsText()
{
    ListCombo *combo = m_window->Combo1;
    // Starts from entry 0, COM1, so the typing below edits a selected entry's text.
    combo->setListIndex(0);
    // Counts activations, which report only picks from the list.
    QSignalSpy picked(combo, &QComboBox::activated);

    // Typing "1" after "COM" of "COM1" makes "COM11", an entry's name, yet selects nothing,
    // not even when the user confirms it with Return.
    combo->lineEdit()->setCursorPosition(3);
    QTest::keyClick(combo->lineEdit(), Qt::Key_1);
    QCOMPARE(combo->listIndex(), -1);
    QCOMPARE(combo->currentText(), u"COM11"_s);
    // The cursor stands right after the typed character.
    QCOMPARE(combo->lineEdit()->cursorPosition(), 4);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QCOMPARE(combo->listIndex(), -1);
    QCOMPARE(combo->currentText(), u"COM11"_s);
    QCOMPARE(picked.count(), 0);

    // Typing with nothing selected keeps every key where the cursor stands.
    QTest::keyClicks(combo->lineEdit(), u"6"_s);
    // The 6 goes in at position 4 of COM11, giving COM161.
    QCOMPARE(combo->currentText(), u"COM161"_s);

    // A pick from the list still selects and is reported.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(picked.count(), 1);
    // The signal's argument is the index of the entry picked.
    QCOMPARE(picked.first().first().toInt(), combo->listIndex());
    QVERIFY(combo->listIndex() >= 0);
    QCOMPARE(combo->currentText(), combo->itemText(combo->listIndex()));
}

void TstWindow::selectionFromCode()
{
    ListCombo *combo = m_window->Combo1;
    QSignalSpy picked(combo, &QComboBox::activated);

    combo->setListIndex(5);
    QCOMPARE(combo->listIndex(), 5);
    // Index 5 is the sixth entry, COM6, as entries start at COM1.
    QCOMPARE(combo->currentText(), u"COM6"_s);
    // Deselecting twice: the second time nothing is selected already, and the text still stays.
    for (int round = 0; round < 2; ++round) {
        combo->setListIndex(-1);
        QCOMPARE(combo->listIndex(), -1);
        QCOMPARE(combo->currentText(), u"COM6"_s);
    }
    combo->setListIndex(2);
    // 16 lies beyond the last index, 15, so the call leaves entry 2 selected.
    combo->setListIndex(16);
    QCOMPARE(combo->listIndex(), 2);
    // Setting the field's text from code deselects even when it matches no entry.
    combo->setFieldText(u"COM9"_s);
    QCOMPARE(combo->listIndex(), -1);
    QCOMPARE(combo->currentText(), u"COM9"_s);
    // None of the changes made from code emit activated.
    QCOMPARE(picked.count(), 0);
}

void TstWindow::textColourShows_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("value box") << u"txtValue(0)"_s;
    QTest::newRow("reply trace") << u"txtState"_s;
}

void TstWindow::textColourShows()
{
    QFETCH(QString, name);

    QWidget *box = control(name);
    QVERIFY(box);
    // The box needs text for its colour to show on screen; anything but a QLineEdit is treated as
    // a QPlainTextEdit, as the table rows provide.
    if (auto *line = qobject_cast<QLineEdit *>(box))
        line->setText(u"8888"_s);
    else
        qobject_cast<QPlainTextEdit *>(box)->setPlainText(u"88 88 88"_s);

    FrmMain::setTextColor(box, QColor(255, 0, 0));
    QCOMPARE(FrmMain::textColor(box), QColor(255, 0, 0));
    // The red must show in the painted widget, not only in the value textColor reports.
    QVERIFY(showsReddish(box));
    FrmMain::setTextColor(box, QColor(0, 0, 0));
    QCOMPARE(FrmMain::textColor(box), QColor(0, 0, 0));
    // After black is set no strongly red pixel may remain.
    QVERIFY(!showsReddish(box));
}

void TstWindow::screenshot()
{
    const QString path = qEnvironmentVariable("ORVANE_SCREENSHOT");
    // Without the variable there is nowhere to save, so the test is skipped.
    if (path.isEmpty())
        QSKIP("set ORVANE_SCREENSHOT to a file name to save a picture of the window");
    m_window->show();
    // Waits until the window is exposed so the grab shows the painted controls.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->grab().save(path));
}

QTEST_MAIN(TstWindow)
#include "tst_window.moc"
