// The value pane draws its boxes itself: they must look as line edits of the same text and
// colour look, and behave as line edits (selection, copy, the menu, the focus, what a screen
// reader reads).

#include "ui/frm_main.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;
using orvane::FrmMain;
using orvane::ValueBox;

namespace {

// A box's look: its text, its colour (none: as built), enabled or not.
struct Look
{
    QString text;
    std::optional<QColor> colour;
    bool enabled = true;
};

// The pane with box `index` as `look` makes it, drawn by the pane.
QImage drawnByPane(int index, const Look &look)
{
    FrmMain w;
    ValueBox *box = w.txtValue[std::size_t(index)];
    box->setText(look.text);
    if (look.colour)
        FrmMain::setTextColor(box, *look.colour);
    box->setEnabled(look.enabled);
    return w.PictureShow->grab().toImage();
}

// The same pane with a plain line edit in the box's place, coloured as the window used to
// colour its boxes: through the palette.
QImage drawnAsLineEdit(int index, const Look &look)
{
    FrmMain w;
    ValueBox *box = w.txtValue[std::size_t(index)];
    box->hide();
    QLineEdit plain(look.text, w.PictureShow);
    plain.setGeometry(box->geometry());
    plain.setAlignment(box->alignment());
    if (look.colour) {
        QPalette palette = plain.palette();
        palette.setColor(QPalette::Text, *look.colour);
        plain.setPalette(palette);
    }
    plain.setEnabled(look.enabled);
    return w.PictureShow->grab().toImage();
}

// Box `index` of a window on screen, showing `text`.
ValueBox *shownBox(FrmMain &w, int index, const QString &text)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    ValueBox *box = w.txtValue[std::size_t(index)];
    box->setText(text);
    return box;
}

} // namespace

class TstValuePane : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A blinking cursor would make two pictures of one look differ.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }

    void looksAsALineEdit_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<Look>("look");
        const QColor red(255, 0, 0);
        const QColor black(0, 0, 0);
        QTest::newRow("as built") << 0 << Look{u"0"_s, {}, true};
        QTest::newRow("a value, red") << 1 << Look{u"25.34"_s, red, true};
        QTest::newRow("the lowest value, black") << 4 << Look{u"-455.35"_s, black, true};
        QTest::newRow("the highest value, black") << 7 << Look{u"200.00"_s, black, true};
        QTest::newRow("a decimal comma") << 2 << Look{u"-0,02"_s, black, true};
        QTest::newRow("disabled, as built") << 3 << Look{u"0"_s, {}, false};
        QTest::newRow("disabled, red") << 3 << Look{u"12.50"_s, red, false};
        QTest::newRow("letters") << 5 << Look{u"box 5"_s, red, true};
        QTest::newRow("ideographs") << 6 << Look{u"温度"_s, black, true};
        QTest::newRow("too long for the box") << 6 << Look{u"-123456789012345.67"_s, black, true};
        QTest::newRow("empty") << 0 << Look{QString(), red, true};
    }
    void looksAsALineEdit()
    {
        QFETCH(int, index);
        QFETCH(Look, look);
        QCOMPARE(drawnByPane(index, look), drawnAsLineEdit(index, look));
    }

    // With the focus a box draws itself, cursor and all; without it the pane draws it again,
    // with what was typed.
    void focusHandsTheDrawingOver()
    {
        FrmMain w;
        w.show();
        QApplication::setActiveWindow(&w);
        if (!QTest::qWaitForWindowActive(&w))
            QSKIP("the platform does not activate windows");
        ValueBox *box = w.txtValue[2];
        QVERIFY(box->drawnByPane());
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QVERIFY(!box->drawnByPane());
        QTest::keyClicks(box, u"1.5"_s);
        QCOMPARE(box->text(), u"01.5"_s);
        w.txtStationID->setFocus();
        QTRY_VERIFY(w.txtStationID->hasFocus());
        QVERIFY(box->drawnByPane());
        QCOMPARE(w.PictureShow->grab().toImage(), drawnAsLineEdit(2, Look{u"01.5"_s, {}, true}));
    }

    void valueIsSelectedAndCopied()
    {
        FrmMain w;
        ValueBox *box = w.txtValue[4];
        box->setText(u"-12.50"_s);
        box->selectAll();
        QVERIFY(!box->drawnByPane());
        box->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"-12.50"_s);
        box->deselect();
        QVERIFY(box->drawnByPane());
    }

    // The box's menu: its own edit entries, Copy among them, then the pane's.
    void menuKeepsTheEditEntries()
    {
        FrmMain w;
        ValueBox *box = shownBox(w, 1, u"40.02"_s);
        QVERIFY(box);
        box->selectAll();
        QStringList entries;
        QTimer::singleShot(0, this, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (const QAction *a : menu->actions())
                    if (!a->isSeparator())
                        entries << a->text() + (a->isEnabled() ? QString() : u" (off)"_s);
                menu->close();
            }
        });
        Q_EMIT box->customContextMenuRequested(QPoint(4, 4));
        QVERIFY2(entries.contains(QLineEdit::tr("&Copy") + u"\tCtrl+C"_s) || entries.contains(QLineEdit::tr("&Copy")),
                 qPrintable(entries.join(u", "_s)));
        for (const QString &pane : {u"开始记录…"_s, u"趋势图"_s, u"查找模块"_s, u"模块总览"_s})
            QVERIFY2(entries.contains(pane), qPrintable(entries.join(u", "_s)));
    }

    // A screen reader finds each value at its box, under the box's name.
    void eachValueIsReadAtItsPlace()
    {
        FrmMain w;
        ValueBox *box = shownBox(w, 6, u"21.07"_s);
        QVERIFY(box);
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(box);
        QVERIFY(read);
        QCOMPARE(read->object()->objectName(), u"txtValue(6)"_s);
        QCOMPARE(read->role(), QAccessible::EditableText);
        QCOMPARE(read->text(QAccessible::Value), u"21.07"_s);
        QCOMPARE(read->rect(), QRect(box->mapToGlobal(QPoint(0, 0)), box->size()));
    }
};

QTEST_MAIN(TstValuePane)
#include "tst_value_pane.moc"
