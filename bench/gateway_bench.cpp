// orvane-bench-gateways: what a poll costs over loopback TCP against the pty, in the same run,
// and how long the window's thread stalls while connections are made, fail and are made again.
//
// CPU: the exchange client on the port list's control (what the window and --read use) polls
// orvane-sim on its pty, behind --listen (RTU over TCP) and behind --listen --modbus-tcp, one
// after the other, `--runs` times each in turn; each run's figure is the process's CPU time
// over its polls, per poll. Printed as the median of the runs and their spread (min to max).
//
// Stall: a 1 ms timer on the thread that would be the window's measures the longest gap
// between its ticks, minus the millisecond, while the control connects to a live server,
// to a closed port, to a name that does not resolve, to a listener that never answers (its
// connect gives up after 3 s), and while a broken connection is made again.
//
//   orvane-bench-gateways [--polls N] [--runs R] [--rounds K]

#include "modbus/exchange_client.h"
#include "protocol/frames.h"
#include "serial/network_address.h"
#include "serial/port_comm.h"
#include "serial/port_selection.h"
#include "support/sim_process.h"
#include "support/stats.h"
#include "support/tcp_peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

double cpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Options
{
    int polls = 500;
    int runs = 5;
    int rounds = 10;
};

Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const int n = std::max(1, args[i + 1].toInt());
        if (args[i] == u"--polls")
            o.polls = n;
        else if (args[i] == u"--runs")
            o.runs = n;
        else if (args[i] == u"--rounds")
            o.rounds = n;
    }
    return o;
}

// CPU seconds per poll of `polls` requests of eight registers, each sent when the reply to the
// one before has come; a negative figure when the line did not open or a reply did not come.
double cpuPerPoll(const QString &device, int polls)
{
    PortMap ports;
    ports.map(4, device);
    auto comm = std::make_unique<PortCommControl>(ports);
    comm->setCommPort(4);
    comm->setSettings(QStringLiteral("38400,N,8,1"));
    comm->setPortOpen(true);
    QElapsedTimer wait;
    wait.start();
    while (comm->opening() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (comm->lineState() != ByteLine::State::Open)
        return -1;
    OpenOnComm(*comm);
    ExchangeClient client(std::move(comm));
    const ExchangeRequest request = ExchangeRequest::read(1, 3, 0, 8).within(std::chrono::milliseconds(2000));
    QObject caller;
    int done = 0;
    bool failed = false;
    const double start = cpuSeconds();
    std::function<void()> next = [&] {
        client.send(&caller, request, [&](const ExchangeOutcome &outcome) {
            failed |= !(outcome.reading && outcome.reading->answered());
            if (++done < polls && !failed)
                QTimer::singleShot(0, &caller, next);
        });
    };
    next();
    while (done < polls && !failed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double used = cpuSeconds() - start;
    client.line().setPortOpen(false);
    return failed ? -1 : used / polls;
}

// The longest gap between the ticks of a 1 ms timer, less the millisecond: `begin` runs from
// the event loop once the timer ticks, and the loop runs until `done` says so.
double longestStallMs(const std::function<void()> &begin, const std::function<bool()> &done)
{
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    QTimer::singleShot(5, begin);
    QElapsedTimer settle;
    settle.start();
    // The loop runs a little before `begin` too, so that its own call is measured.
    while (settle.elapsed() < 10 || !done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return std::max(0.0, double(longest) / 1e6 - 1.0);
}

// The port list's control with COM1 standing for `address`.
std::unique_ptr<CommControl> gatewayControl(const NetworkAddress &address)
{
    PortMap ports;
    ports.map(1, address.text());
    return std::make_unique<CommControl>(ports);
}

// The first connection attempt of the control to `address`, to its end; its stall.
double attemptStall(const NetworkAddress &address)
{
    const std::unique_ptr<CommControl> comm = gatewayControl(address);
    bool begun = false;
    const double stall = longestStallMs([&] { begun = comm->setPortOpen(true); },
                                        [&] { return begun && !comm->opening(); });
    comm->setPortOpen(false);
    return stall;
}

void print(const char *what, const std::vector<double> &values, double scale, const char *unit)
{
    const Summary s = summarise(values);
    std::printf("  %-34s median %8.1f %s   spread %8.1f .. %-8.1f (%zu runs)\n", what, s.median * scale, unit,
                s.min * scale, s.max * scale, s.count);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The controls tell every failed and broken connection on stderr; here they are the point.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const Options o = parse(app.arguments());
    QTemporaryDir dir;

    std::printf("CPU a poll of 8 registers (µs of this process's CPU time), %d polls a run\n", o.polls);
    SimProcess pty(dir.filePath(u"module"_s), {u"--baud"_s, u"38400"_s});
    SimProcess rtu({u"--listen"_s, u"127.0.0.1:0"_s});
    SimProcess mbap({u"--listen"_s, u"127.0.0.1:0"_s, u"--modbus-tcp"_s});
    const QString rtuAddress = QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(rtu.listeningPort());
    const QString mbapAddress = QStringLiteral("tcp://127.0.0.1:%1").arg(mbap.listeningPort());
    std::vector<double> onPty, overRtu, overMbap;
    for (int r = 0; r < o.runs; ++r) {
        onPty.push_back(cpuPerPoll(pty.link(), o.polls));
        overRtu.push_back(cpuPerPoll(rtuAddress, o.polls));
        overMbap.push_back(cpuPerPoll(mbapAddress, o.polls));
    }
    print("pty (orvane-sim, 38400 bit/s)", onPty, 1e6, "µs");
    print("RTU over TCP (loopback)", overRtu, 1e6, "µs");
    print("Modbus TCP (loopback)", overMbap, 1e6, "µs");

    std::printf("Longest stall of the window's thread (ms beyond a 1 ms tick; target < 10 ms), %d rounds\n", o.rounds);
    QTcpServer live;
    live.listen(QHostAddress::LocalHost, 0);
    // Its connections stay until it goes, so that none breaks under the control it served.
    QObject::connect(&live, &QTcpServer::newConnection, [&] { live.nextPendingConnection()->setParent(&live); });
    std::vector<double> connects, refused, unresolved, hanging, reconnects;
    FullBacklogListener backlog;
    for (int r = 0; r < o.rounds; ++r) {
        connects.push_back(attemptStall({NetworkAddress::Kind::ModbusTcp, QStringLiteral("127.0.0.1"), live.serverPort()}));
        refused.push_back(attemptStall({NetworkAddress::Kind::ModbusTcp, QStringLiteral("127.0.0.1"), closedLoopbackPort()}));
        unresolved.push_back(attemptStall({NetworkAddress::Kind::ModbusTcp, QStringLiteral("no-such-gateway.invalid"), 502}));
    }
    // Each waits out the connect's three seconds: fewer of them.
    for (int r = 0; r < std::min(o.rounds, 2) && backlog.port() != 0; ++r)
        hanging.push_back(attemptStall({NetworkAddress::Kind::ModbusTcp, QStringLiteral("127.0.0.1"), backlog.port()}));
    {
        // A server that drops each connection once it is made: lost, waited for (1 s), made again.
        QTcpServer dropping;
        dropping.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&dropping, &QTcpServer::newConnection, [&] {
            QTcpSocket *s = dropping.nextPendingConnection();
            QTimer::singleShot(20, s, [s] { s->abort(); s->deleteLater(); });
        });
        const std::unique_ptr<CommControl> comm =
            gatewayControl({NetworkAddress::Kind::RtuOverTcp, QStringLiteral("127.0.0.1"), dropping.serverPort()});
        int opens = 0;
        QObject::connect(comm.get(), &CommControl::openStateChanged, [&] {
            opens += comm->lineState() == ByteLine::State::Open ? 1 : 0;
        });
        comm->setPortOpen(true);
        while (opens == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        for (int r = 0; r < std::min(o.rounds, 3); ++r) {
            const int target = opens + 1;
            reconnects.push_back(longestStallMs([] {}, [&] { return opens >= target; }));
        }
        comm->setPortOpen(false);
    }
    print("connect (loopback)", connects, 1, "ms");
    print("refused", refused, 1, "ms");
    print("name that does not resolve", unresolved, 1, "ms");
    if (!hanging.empty())
        print("connect that hangs (3 s)", hanging, 1, "ms");
    print("broken and made again", reconnects, 1, "ms");
    return 0;
}
