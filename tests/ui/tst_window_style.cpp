// The window's cheaper ways of drawing draw what the plain ones would: the value boxes'
// panels from pictures of each look, and group boxes that leave out a paint that would add
// nothing.

#include "ui/frm_main.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QStyleHints>
#include <QTest>

#include <functional>

using orvane::FrmMain;

namespace {

using Look = std::function<void(FrmMain &)>;

// The value pane as the window draws it, with the boxes in the look a row gives them.
QImage pane(FrmMain &w, const Look &look)
{
    look(w);
    return w.PictureShow->grab().toImage();
}

// The same window with every value box drawn by the application's style itself.
void drawBoxesPlainly(FrmMain &w)
{
    for (QLineEdit *box : w.txtValue)
        box->setStyle(QApplication::style());
}

// What the widget itself draws of a region, on a ground of one colour, without its children.
QImage ground(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(10, 200, 30));
    return image;
}

QImage rendered(QWidget *widget, const QRegion &region)
{
    QImage image = ground(widget->size());
    widget->render(&image, QPoint(), region, QWidget::RenderFlags());
    return image;
}

} // namespace

class TstWindowStyle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A blinking cursor would make two pictures of one look differ.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }

    void valueBoxesLookAsDrawnPlainly_data()
    {
        QTest::addColumn<Look>("look");
        QTest::newRow("as built") << Look([](FrmMain &) {});
        QTest::newRow("red") << Look([](FrmMain &w) { FrmMain::setTextColor(w.txtValue[0], QColor(255, 0, 0)); });
        QTest::newRow("red, then black with a value") << Look([](FrmMain &w) {
            FrmMain::setTextColor(w.txtValue[0], QColor(255, 0, 0));
            w.PictureShow->grab();
            w.txtValue[0]->setText(QStringLiteral("-12.34"));
            FrmMain::setTextColor(w.txtValue[0], QColor(0, 0, 0));
        });
        QTest::newRow("disabled") << Look([](FrmMain &w) { w.txtValue[3]->setEnabled(false); });
        QTest::newRow("focused") << Look([](FrmMain &w) {
            w.show();
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            w.txtValue[5]->setFocus();
            QTRY_VERIFY(w.txtValue[5]->hasFocus());
        });
    }
    void valueBoxesLookAsDrawnPlainly()
    {
        QFETCH(Look, look);
        FrmMain cached;
        const QImage fromPictures = pane(cached, look);
        cached.hide();
        FrmMain plain;
        drawBoxesPlainly(plain);
        const QImage drawn = pane(plain, look);
        QCOMPARE(fromPictures, drawn);
    }

    // Parts of the status group to draw again: inside it, where only the lamp and the counters
    // change, and over its caption and its frame, where the group itself draws.
    void groupLeavesOutOnlyWhatAddsNothing_data()
    {
        QTest::addColumn<QRect>("part");
        QTest::newRow("the lamp") << QRect(32, 16, 16, 16);
        QTest::newRow("the counters") << QRect(80, 16, 120, 17);
        QTest::newRow("the caption") << QRect(10, 0, 40, 12);
        QTest::newRow("the frame's right edge") << QRect(240, 10, 17, 20);
        QTest::newRow("all of it") << QRect(0, 0, 1000, 1000);
    }
    void groupLeavesOutOnlyWhatAddsNothing()
    {
        QFETCH(QRect, part);
        FrmMain w;
        QGroupBox *group = w.Frame6;
        // A plain group of the same caption and place in the same window.
        QGroupBox plain(group->title(), &w);
        plain.setGeometry(group->geometry());
        QCOMPARE(rendered(group, part), rendered(&plain, part));
        // Not a comparison of two empty pictures: the group draws its frame and caption.
        QVERIFY(rendered(group, group->rect()) != ground(group->size()));
    }
};

QTEST_MAIN(TstWindowStyle)
#include "tst_window_style.moc"
