// One reading against an independent MODBUS slave (pymodbus) on the far end of a serial line.

#include "support/pymodbus_line.h"
#include "support/tool_fixture.h"

#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

class TstPymodbus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readingFromPymodbus()
    {
        ToolFixture f;
        const QList<int> registers{2512, 65436, 4875, 1, 0, 20000, 65535, 30000};
        PymodbusLine slave(f.folder(), 7, registers);
        QVERIFY2(slave.isReady(), "socat or Debian's pymodbus is missing (scripts/test installs them)");

        f.mapDevice(1, slave.device());
        f.writeSettings("1,19200\r\n");
        f.start();
        f.ui().txtStationID->setText(QStringLiteral("7"));
        f.ui().txtStartID->setText(QStringLiteral("0"));

        // The slave opens its side a moment after it says it is ready: ask until it answers.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (f.ui().frontLamp() == f.ui().imgConnected)
                    return true;
                QTest::mouseClick(f.ui().comDoOnce, Qt::LeftButton);
                return QTest::qWaitFor([&] { return f.ui().frontLamp() == f.ui().imgConnected; }, 500);
            }(),
            15000);

        // Once it answers, one clean exchange, counted from here.
        QTest::qWait(300);
        const int events = f.state().EventCount;
        QTest::mouseClick(f.ui().comDoOnce, Qt::LeftButton);
        QCOMPARE(f.ui().frontLamp(), f.ui().ImgYellow);
        QTRY_COMPARE(f.ui().frontLamp(), f.ui().imgConnected);

        const QStringList expected{QStringLiteral("25.12"), QStringLiteral("-1.00"), QStringLiteral("48.75"),
                                   QStringLiteral("0.01"),  QStringLiteral("0.00"),  QStringLiteral("200.00"),
                                   QStringLiteral("0"),     QStringLiteral("-355.36")};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(f.ui().txtValue[i]->text(), expected[i]);
        QCOMPARE(f.state().EventCount, events + 2);  // the reply and its faulty channel
        QVERIFY(f.sink.boxes.isEmpty());
    }
};

QTEST_MAIN(TstPymodbus)
#include "tst_pymodbus.moc"
