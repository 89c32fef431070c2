// Receive errors and modem-line changes reach OnComm. A pty reports none of them, so the
// driver's counters come from a source of the test's own, over a real pty line.

#include "serial/comm_control.h"
#include "serial/line_events.h"
#include "serial/serial_comm.h"
#include "support/clocks.h"
#include "support/pty_pair.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>

using namespace orvane;
using orvane::test::processCpuSeconds;
using orvane::test::PtyPair;

namespace {

// The driver's side: counters the test moves, and a wait that sleeps until the test changes
// a modem line.
struct FakeDriver
{
    std::mutex mutex;
    std::condition_variable changed;
    LineCounts counts;
    int lines = 0;
    bool keepsCounts = true;
    int changes = 0;
    bool interrupted = false;
    bool waiting = false;

    template <typename F>
    void update(F f, bool lineChange)
    {
        std::lock_guard lock(mutex);
        f(*this);
        if (lineChange) {
            ++changes;
            changed.notify_all();
        }
    }
    bool isWaiting()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

class FakeCounters final : public LineCounterSource
{
public:
    explicit FakeCounters(std::shared_ptr<FakeDriver> driver) : m_driver(std::move(driver)) {}

    std::optional<LineCounts> counts(int) override
    {
        std::lock_guard lock(m_driver->mutex);
        return m_driver->keepsCounts ? std::optional(m_driver->counts) : std::nullopt;
    }
    std::optional<int> modemLines(int) override
    {
        std::lock_guard lock(m_driver->mutex);
        return m_driver->lines;
    }
    Wait waitForLineChange(int) override
    {
        std::unique_lock lock(m_driver->mutex);
        const int seen = m_driver->changes;
        m_driver->waiting = true;
        m_driver->changed.wait(lock, [&] { return m_driver->changes != seen || m_driver->interrupted; });
        m_driver->waiting = false;
        if (std::exchange(m_driver->interrupted, false))
            return Wait::Interrupted;
        return Wait::Changed;
    }
    void interrupt(std::thread &) override
    {
        std::lock_guard lock(m_driver->mutex);
        m_driver->interrupted = true;
        m_driver->changed.notify_all();
    }

private:
    std::shared_ptr<FakeDriver> m_driver;
};

// A serial control on a pty whose driver is the fake, with every event it raises recorded.
struct Line
{
    explicit Line(bool fake = true)
    {
        PortMap ports;
        ports.map(1, pty.device());
        comm = std::make_unique<SerialCommControl>(ports);
        if (fake)
            comm->setLineCounterSource(std::make_unique<FakeCounters>(driver));
        QObject::connect(comm.get(), &CommControl::OnComm, comm.get(), [this] {
            events << comm->commEvent().value_or(-1);
            onWindowThread << (QThread::currentThread() == QCoreApplication::instance()->thread());
        });
    }
    PtyPair pty;
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    std::unique_ptr<SerialCommControl> comm;
    QList<int> events;
    QList<bool> onWindowThread;
};

} // namespace

class TstLineEvents : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void eventsFromCounts_data()
    {
        QTest::addColumn<LineCounts>("after");
        QTest::addColumn<QList<int>>("errors");
        QTest::addColumn<QList<int>>("lineStates");

        using namespace CommEvents;
        const LineCounts before{1, 1, 1, 1, 1, 1, 1, 1};
        QTest::newRow("nothing moved") << before << QList<int>{} << QList<int>{};
        QTest::newRow("three framing errors are one event") << LineCounts{1, 1, 1, 1, 4, 1, 1, 1} << QList<int>{Frame} << QList<int>{};
        QTest::newRow("every error") << LineCounts{1, 1, 1, 1, 2, 2, 2, 2} << QList<int>{Break, Frame, Overrun, RxParity} << QList<int>{};
        QTest::newRow("every line") << LineCounts{2, 2, 2, 2, 1, 1, 1, 1} << QList<int>{} << QList<int>{Cts, Dsr, Cd, Ring};
        QTest::newRow("DSR and break") << LineCounts{1, 3, 1, 1, 1, 1, 1, 5} << QList<int>{Break} << QList<int>{Dsr};
        // The driver's counters wrap around, and a new count is a change all the same.
        QTest::newRow("wrapped") << LineCounts{0, 1, 1, 1, 1, 0, 1, 1} << QList<int>{Overrun} << QList<int>{Cts};
    }
    void eventsFromCounts()
    {
        QFETCH(LineCounts, after);
        QFETCH(QList<int>, errors);
        QFETCH(QList<int>, lineStates);
        const LineCounts before{1, 1, 1, 1, 1, 1, 1, 1};
        QCOMPARE(errorEvents(before, after), errors);
        QCOMPARE(lineStateEvents(before, after), lineStates);
    }

    void eventsFromLineState()
    {
        using namespace CommEvents;
        QCOMPARE(lineStateEvents(TIOCM_CTS | TIOCM_DTR, TIOCM_CD | TIOCM_RTS), (QList<int>{Cts, Cd}));
        QCOMPARE(lineStateEvents(TIOCM_DSR | TIOCM_RNG, 0), (QList<int>{Dsr, Ring}));
        QCOMPARE(lineStateEvents(TIOCM_DTR, TIOCM_RTS), QList<int>{});
    }

    void errorsComeBeforeTheirBytes()
    {
        Line l;
        QVERIFY(l.comm->setPortOpen(true));
        QVERIFY(l.comm->setRThreshold(3));
        l.driver->update([](FakeDriver &d) { d.counts.frame += 2; d.counts.parity += 1; }, false);
        QVERIFY(l.pty.write(QByteArray::fromHex("010203")));
        QTRY_COMPARE(l.events, (QList<int>{CommEvents::Frame, CommEvents::RxParity, CommEvents::Receive}));
        QCOMPARE(l.onWindowThread, QList<bool>(3, true));
    }

    // Errors can take a whole reply with them (a byte with a bad frame is dropped), so no
    // bytes arrive to tell of them; the next request does.
    void errorsWithoutBytesCountAtTheNextRequest()
    {
        Line l;
        QVERIFY(l.comm->setPortOpen(true));
        l.driver->update([](FakeDriver &d) { d.counts.overrun += 1; d.counts.brk += 1; }, false);
        QVERIFY(l.comm->output(QByteArray::fromHex("020300000008443f")));
        // Raised from the event loop, never inside the request's own write.
        QVERIFY(l.events.isEmpty());
        QTRY_COMPARE(l.events, (QList<int>{CommEvents::Break, CommEvents::Overrun}));
        QCOMPARE(l.pty.read(8), QByteArray::fromHex("020300000008443f"));
        // Counted once: the next request finds nothing new.
        QVERIFY(l.comm->output(QByteArray::fromHex("01")));
        QCoreApplication::processEvents();
        QCOMPARE(l.events.size(), 2);
    }

    void errorsBeforeTheOpenDoNotCount()
    {
        Line l;
        l.driver->update([](FakeDriver &d) { d.counts.frame = 7; }, false);
        QVERIFY(l.comm->setPortOpen(true));
        QVERIFY(l.comm->output(QByteArray::fromHex("01")));
        QCoreApplication::processEvents();
        QVERIFY(l.events.isEmpty());
    }

    void modemLineChanges_data()
    {
        QTest::addColumn<bool>("keepsCounts");
        QTest::newRow("driver with counters") << true;
        QTest::newRow("driver that only tells the line state") << false;
    }
    void modemLineChanges()
    {
        QFETCH(bool, keepsCounts);
        Line l;
        l.driver->keepsCounts = keepsCounts;
        l.driver->lines = TIOCM_DSR;
        QVERIFY(l.comm->setPortOpen(true));
        QTRY_VERIFY(l.driver->isWaiting());
        l.driver->update([](FakeDriver &d) {
            d.counts.cts += 1;
            d.counts.ring += 1;
            d.lines = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;
        }, true);
        QTRY_COMPARE(l.events, (QList<int>{CommEvents::Cts, CommEvents::Ring}));
        QCOMPARE(l.onWindowThread, (QList<bool>{true, true}));

        QTRY_VERIFY(l.driver->isWaiting());
        l.driver->update([](FakeDriver &d) { d.counts.cd += 1; d.lines |= TIOCM_CD; }, true);
        QTRY_COMPARE(l.events.size(), 3);
        QCOMPARE(l.events.last(), CommEvents::Cd);
    }

    void closingEndsTheWatchAndDropsWhatWasOnItsWay()
    {
        Line l;
        QVERIFY(l.comm->setPortOpen(true));
        QTRY_VERIFY(l.driver->isWaiting());
        l.driver->update([](FakeDriver &d) { d.counts.frame += 1; }, false);
        QVERIFY(l.comm->output(QByteArray::fromHex("01")));
        // The helper thread has ended once the close returns.
        QVERIFY(l.comm->setPortOpen(false));
        QVERIFY(!l.driver->isWaiting());
        l.driver->update([](FakeDriver &d) { d.counts.cts += 1; }, true);
        QCoreApplication::processEvents();
        QVERIFY(l.events.isEmpty());

        // A new open watches again.
        QVERIFY(l.comm->setPortOpen(true));
        QTRY_VERIFY(l.driver->isWaiting());
        l.driver->update([](FakeDriver &d) { d.counts.dsr += 1; }, true);
        QTRY_COMPARE(l.events, QList<int>{CommEvents::Dsr});
    }

    // Nothing happens on the line: neither the kernel's wait (which a pty refuses at once)
    // nor a helper thread asleep in its wait may cost CPU time.
    void idleCostsNoCpu()
    {
        Line kernel(false);
        Line fake;
        QVERIFY(kernel.comm->setPortOpen(true));
        QVERIFY(fake.comm->setPortOpen(true));
        QVERIFY(kernel.comm->setRThreshold(1));
        QTRY_VERIFY(fake.driver->isWaiting());
        const double before = processCpuSeconds();
        QTest::qWait(2000);
        const double spent = processCpuSeconds() - before;
        qInfo("CPU time over 2 s with two ports open and idle: %.1f ms", spent * 1000);
        // A wait that spins costs the whole 2 s; the bound leaves room for a loaded machine,
        // whose wake-ups of the test's own event loop cost more.
        QVERIFY2(spent < 0.2, "busy while nothing happens on the line");
        QVERIFY(kernel.events.isEmpty());
        QVERIFY(fake.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstLineEvents)
#include "tst_line_events.moc"
