// The window under 38400 bit/s of noise for half a minute: the event loop never stalls, memory
// stays flat, and no message box opens. Slow, so it runs under its own CTest label.

#include "support/memory.h"
#include "support/tool_fixture.h"
#include "support/waits.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace orvane;
using namespace orvane::test;

namespace {

long residentKiB()
{
    return long(residentBytes() / 1024);
}

// The longest gap between two turns of the event loop, seen by a 5 ms timer: on the wall
// clock, and in the CPU time the window's thread spent in it. The second is the stall that
// is the tool's own; the first also holds the time a loaded machine gave to others.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_clock.start();
        m_cpu = threadCpuSeconds() * 1e3;
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longestWall = std::max(m_longestWall, m_clock.restart());
            const double cpu = threadCpuSeconds() * 1e3;
            m_longestBusy = std::max(m_longestBusy, cpu - m_cpu);
            m_cpu = cpu;
        });
        m_timer.start(5);
    }
    qint64 longestWallMs() const { return m_longestWall; }
    double longestBusyMs() const { return m_longestBusy; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    double m_cpu = 0;
    qint64 m_longestWall = 0;
    double m_longestBusy = 0;
};

} // namespace

class TstSoak : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void randomBytesAtFullRate()
    {
        ToolFixture f;
        PtyPair &line = f.pty(4);
        f.writeSettings("4,38400\r\n");
        f.start();
        f.ui().txtTimerSet->setText(QStringLiteral("50"));
        QTest::mouseClick(f.ui().cmdOneM, Qt::LeftButton);

        // 38400 bit/s of noise: 3840 bytes a second, in pieces every 10 ms.
        QTimer noise;
        QObject::connect(&noise, &QTimer::timeout, [&] {
            QByteArray bytes(38, '\0');
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 38 / 4);
            line.write(bytes);
            line.readAvailable();  // the requests go nowhere
        });
        noise.start(10);

        QTest::qWait(2000);
        const long rssBefore = residentKiB();
        StallMeter stalls;
        QTest::qWait(30000);
        noise.stop();

        qInfo("longest turn of the event loop: %lld ms on the wall clock, %.1f ms busy",
              stalls.longestWallMs(), stalls.longestBusyMs());
        QVERIFY2(stalls.longestBusyMs() < 100,
                 qPrintable(QStringLiteral("event loop busy for %1 ms").arg(stalls.longestBusyMs())));
        const long growth = residentKiB() - rssBefore;
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer keeps freed memory in quarantine, so only a plain build can tell.
        QVERIFY2(growth < 4096, qPrintable(QStringLiteral("resident memory grew %1 KiB").arg(growth)));
#else
        Q_UNUSED(growth);
#endif
        QVERIFY(f.state().EventCount > 1000);
        QVERIFY(f.ui().lblCounter->text().toInt() > 500);
        QVERIFY(f.sink.boxes.isEmpty());
    }
};

QTEST_MAIN(TstSoak)
#include "tst_soak.moc"
