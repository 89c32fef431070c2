#include "bench/window_run.h"

#include <sys/resource.h>

#include "app/window_controller.h"
#include "bench/event_profile.h"
#include "bench/probed_sim.h"
#include "protocol/crc.h"
#include "polling/poll_timer.h"
#include "serial/comm_control.h"
#include "serial/port_catalog.h"
#include "serial/serial_comm.h"
#include "support/clocks.h"
#include "support/memory.h"
#include "support/recording_sink.h"
#include "ui/frm_main.h"

#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <malloc.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace orvane::bench {

using test::nowNs;
using test::processCpuNs;
using test::threadCpuNs;

namespace {

// How often the calling thread has gone to sleep and been woken. Not every wake-up is a pass
// of the event loop: a pseudo-terminal's poll() also sleeps on the driver's work queue, once for
// each piece that arrives, and goes back to sleep if the descriptor is not readable yet.
long threadWakeUps()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

MemorySample memoryAt(int poll)
{
    return {poll, test::residentBytes(), static_cast<long long>(::mallinfo2().uordblks)};
}

// The paints of one box's place in the value pane: the first after each decoded reply stamped
// in the slot of that reply, and all of them counted. The pane is painted where the box stands
// whether the box draws itself on it or the pane draws the box.
class PaintWatch final : public QObject
{
public:
    PaintWatch(std::vector<std::int64_t> &stamps, int &count, const QWidget &box)
        : m_stamps(stamps), m_count(count), m_box(box)
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint
            && static_cast<QPaintEvent *>(event)->region().intersects(m_box.geometry())) {
            ++m_count;
            if (!m_stamps.empty() && m_stamps.back() == 0)
                m_stamps.back() = nowNs();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<std::int64_t> &m_stamps;
    int &m_count;
    const QWidget &m_box;
};

// The reply trace back into bytes: " 01 03 10 ...".
std::vector<std::uint8_t> traceBytes(const QString &trace)
{
    std::vector<std::uint8_t> bytes;
    for (const QString &digits : trace.split(u' ', Qt::SkipEmptyParts))
        bytes.push_back(std::uint8_t(digits.toUInt(nullptr, 16)));
    return bytes;
}

// The reply is whole and sound, and the boxes show what it carries, in black. Cheap, as it
// runs on every reply: the values are compared as text, as the window writes them.
bool valuesStand(FrmMain &ui, const PollSetup &setup, QChar decimalPoint)
{
    const std::vector<std::uint8_t> bytes = traceBytes(ui.txtState->toPlainText());
    const std::size_t n = std::size_t(setup.registers);
    if (bytes.size() != 2 * n + 5 || bytes[0] != setup.address || bytes[2] != 2 * n || !protocol::crcMatches(bytes))
        return false;
    for (std::size_t j = 0; j < std::min<std::size_t>(n, ui.txtValue.size()); ++j) {
        const int raw = bytes[3 + 2 * j] << 8 | bytes[4 + 2 * j];
        QLineEdit *box = ui.txtValue[j];
        QString expected = QStringLiteral("0");
        if (raw != 0xFFFF) {
            const int hundredths = raw > 20000 ? raw - 65536 : raw;
            expected = QStringLiteral("%1%2%3%4")
                           .arg(hundredths < 0 ? QStringLiteral("-") : QString())
                           .arg(std::abs(hundredths) / 100)
                           .arg(decimalPoint)
                           .arg(std::abs(hundredths) % 100, 2, 10, QLatin1Char('0'));
        }
        if (box->text() != expected || FrmMain::textColor(box) != QColor(0, 0, 0))
            return false;
    }
    return true;
}

// Until the window is on its screen and drawn there, or five seconds have passed.
void waitUntilDrawn(QWidget &window)
{
    const std::int64_t deadline = nowNs() + 5'000'000'000;
    QTimer wake;  // so that waiting for events never outlasts the deadline by much
    wake.start(10);
    while (nowNs() < deadline && !(window.windowHandle() && window.windowHandle()->isExposed()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The paint that the exposure asked for.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// What a user types before clicking "循环".
void typeSetup(FrmMain &ui, const PollSetup &setup)
{
    ui.txtStationID->setText(QString::number(setup.address));
    ui.txtDataLength->setText(QString::number(setup.registers));
    ui.txtTimerSet->setText(QString::number(setup.intervalMs));
}

// Stamps the window's ticks and replies into the run, and ends the loop when the polls are
// done. Connected after the window's own handlers, so it runs when those have returned; the
// CPU time it spends is counted apart, to be taken off the tool's.
class Observer
{
public:
    Observer(WindowController &window, const PollSetup &setup, WindowRun &run, QEventLoop &loop)
        : m_window(window), m_ui(window.ui()), m_setup(setup), m_run(run), m_loop(loop)
        , m_lastBox(m_ui.txtValue[std::size_t(std::min(setup.registers, int(m_ui.txtValue.size())) - 1)])
        , m_paints(run.paintedNs, run.boxPaints, *m_lastBox)
        , m_counter(m_ui.lblCounter->text())
    {
        const QString point = QLocale().decimalPoint();
        m_decimalPoint = point.isEmpty() ? QChar(u'.') : point.front();
        // Room for every stamp beforehand, so that the harness's own memory does not grow with the polls.
        run.tickNs.reserve(std::size_t(setup.polls) + 16);
        run.tickCpuNs.reserve(std::size_t(setup.polls) + 16);
        run.decodedNs.reserve(std::size_t(setup.polls) + 16);
        run.paintedNs.reserve(std::size_t(setup.polls) + 16);
        run.memory.reserve(std::size_t(setup.memoryEvery > 0 ? setup.polls / setup.memoryEvery : 0) + 4);
        m_ui.PictureShow->installEventFilter(&m_paints);
        QObject::connect(&window.timer(), &PollTimer::Timer, &loop, [this] { timed(&Observer::tick); });
        QObject::connect(&window.comm(), &CommControl::OnComm, &loop, [this] { timed(&Observer::received); });
    }
    ~Observer() { m_ui.PictureShow->removeEventFilter(&m_paints); }
    Observer(const Observer &) = delete;
    Observer &operator=(const Observer &) = delete;

    double seconds() const { return double(m_ns) / 1e9; }

private:
    void timed(void (Observer::*handler)(std::int64_t))
    {
        const std::int64_t now = nowNs();
        const std::int64_t cpu = threadCpuNs();
        (this->*handler)(now);
        m_ns += threadCpuNs() - cpu;
    }

    // A tick that changed the counter sent a request.
    void tick(std::int64_t now)
    {
        if (m_ui.lblCounter->text() == m_counter)
            return;
        m_counter = m_ui.lblCounter->text();
        const int sent = ++m_run.requestsSent;
        m_run.tickNs.push_back(now);
        m_run.tickCpuNs.push_back(processCpuNs());
        const bool note = sent == 1 || sent == m_setup.polls
            || (m_setup.memoryEvery > 0 && sent % m_setup.memoryEvery == 0);
        if (note)
            m_run.memory.push_back(memoryAt(sent));
        if (sent == m_setup.polls)
            m_ui.cmdStopOnce->click();
    }

    void received(std::int64_t now)
    {
        if (m_window.comm().commEvent() == CommEvents::Receive) {
            ++m_run.receiveEvents;
            if (valuesStand(m_ui, m_setup, m_decimalPoint)) {
                ++m_run.repliesDecoded;
                m_run.decodedNs.push_back(now);
                m_run.paintedNs.push_back(0);
            }
        }
        if (m_run.receiveEvents >= m_setup.polls)
            m_loop.quit();
    }

    WindowController &m_window;
    FrmMain &m_ui;
    const PollSetup &m_setup;
    WindowRun &m_run;
    QEventLoop &m_loop;
    QLineEdit *m_lastBox;
    PaintWatch m_paints;
    QString m_counter;
    QChar m_decimalPoint;
    std::int64_t m_ns = 0;
};

// The window with its port open and nothing to poll should cost next to nothing: no timer
// ticking, no repaint, no wake-up without a cause.
void measureIdle(const PollSetup &setup, WindowRun &run)
{
    // What is left of start-up (on xcb the input devices are asked for once the window is
    // up) comes first.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    QEventLoop idle;
    QTimer::singleShot(setup.idleMs, &idle, &QEventLoop::quit);
    const std::int64_t serverStart = setup.serverPid ? processCpuNs(setup.serverPid) : -1;
    const std::int64_t cpuStart = processCpuNs();
    idle.exec();
    run.idleCpuSeconds = double(processCpuNs() - cpuStart) / 1e9;
    const std::int64_t serverEnd = setup.serverPid ? processCpuNs(setup.serverPid) : -1;
    if (serverStart >= 0 && serverEnd >= 0)
        run.idleServerCpuSeconds = double(serverEnd - serverStart) / 1e9;
}

} // namespace

WindowRun runWindow(const PollSetup &setup, const QString &device, const QString &folder)
{
    WindowRun run;
    const QString settings = QDir(folder).filePath(QStringLiteral("comm.set"));
    saveCom4Settings(settings, setup.rate);
    PortMap ports;
    ports.map(4, device);
    // Boxes are recorded, not shown: a modal box would stop the run, and any box at all means
    // the polls did not go as they should.
    test::RecordingSink sink;
    PortCatalog catalog(ports, QString(), PortSource::none());
    WindowController window(std::make_unique<SerialCommControl>(ports), settings, &sink);
    window.usePortCatalog(catalog);
    window.load();
    if (!setup.hidden)
        window.show();
    typeSetup(window.ui(), setup);

    if (setup.idleMs > 0)
        measureIdle(setup, run);

    QEventLoop loop;
    Observer observer(window, setup, run, loop);
    // A reply that never comes must not hold the run up: give up two intervals after the last
    // tick, or when the polls stop coming at all.
    QTimer watchdog;
    watchdog.setInterval(4 * setup.intervalMs + 500);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        if (!run.tickNs.empty() && nowNs() - run.tickNs.back() > std::int64_t(watchdog.interval()) * 1'000'000)
            loop.quit();
    });
    watchdog.start();

    auto *profiler = setup.profile ? dynamic_cast<ProfilingApplication *>(QCoreApplication::instance()) : nullptr;
    if (profiler)
        profiler->start();
    // The first showing of the window is start-up, not polling: let it be drawn first.
    if (!setup.hidden)
        waitUntilDrawn(window.ui());
    run.startNs = nowNs();
    const std::int64_t serverStart = setup.serverPid ? processCpuNs(setup.serverPid) : -1;
    const std::int64_t cpuStart = processCpuNs();
    const long wakeStart = threadWakeUps();
    CALLGRIND_TOGGLE_COLLECT;
    window.ui().cmdOneM->click();
    loop.exec();
    CALLGRIND_TOGGLE_COLLECT;
    run.endNs = nowNs();
    run.cpuSeconds = double(processCpuNs() - cpuStart) / 1e9;
    run.wakeUps = threadWakeUps() - wakeStart;
    const std::int64_t serverEnd = setup.serverPid ? processCpuNs(setup.serverPid) : -1;
    if (serverStart >= 0 && serverEnd >= 0)
        run.serverCpuSeconds = double(serverEnd - serverStart) / 1e9;
    if (profiler)
        run.profile = profiler->stop();
    run.observerSeconds = observer.seconds();

    // The last paint follows the last reply at the next pass of the event loop.
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    run.messageBoxes = int(sink.boxes.size());
    return run;
}

} // namespace orvane::bench
