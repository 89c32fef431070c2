// A line that someone else's master polls, heard on a third end by the frame finder: the
// simulator's own master and modules (--master), and mbpoll polling pymodbus through the
// simulator's relay (--relay).

#include "modbus/readings.h"
#include "protocol/checks.h"
#include "protocol/frame_finder.h"
#include "support/frames.h"
#include "support/line_log.h"
#include "support/mbpoll_run.h"
#include "support/pymodbus_line.h"
#include "support/raw_device.h"
#include "support/sim_process.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::protocol;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QString hexOf(std::span<const std::uint8_t> bytes) { return QString::fromLatin1(toByteArray(bytes).toHex(' ')); }

// A TCP connection to 127.0.0.1:port, non-blocking once made; -1 when none could be made.
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The listener's end, a serial device opened as a listening program would open its port or a
// TCP connection to a device server, never written to but where a test says so. Each read goes
// to the frame finder as it comes, from the event loop.
class Listener
{
public:
    Listener(const QString &device, int baud) : Listener(openRawDevice(device, baud)) {}
    explicit Listener(int fd) : m_fd(fd)
    {
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
    }
    ~Listener()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isOpen() const { return m_fd >= 0; }
    void setRate(int baud) { setRawRate(m_fd, baud); }
    bool write(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }

    // What waits now, then the finder's last decisions.
    void finish()
    {
        drain();
        take(m_finder.flush());
    }

    const FrameFinder &finder() const { return m_finder; }
    const std::vector<HeardFrame> &frames() const { return m_frames; }
    std::uint64_t pairedReplies() const { return m_finder.counts().replies - m_finder.counts().unpairedReplies; }

    // Each frame heard as "request 01 03 ..." or "reply 01 03 ...".
    QStringList heard() const
    {
        QStringList out;
        for (const HeardFrame &f : m_frames)
            out << (f.direction() == Direction::Request ? u"request "_s : u"reply "_s) + hexOf(f.bytes);
        return out;
    }

private:
    void drain()
    {
        std::uint8_t buffer[512];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            take(m_finder.feed(std::span(buffer, std::size_t(n))));
    }
    void take(std::vector<HeardFrame> frames)
    {
        for (HeardFrame &f : frames)
            m_frames.push_back(std::move(f));
    }

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    FrameFinder m_finder;
    std::vector<HeardFrame> m_frames;
};

} // namespace

class TstSimListen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ORVANE_SIM"))
            QSKIP("ORVANE_SIM does not name the simulator; run through CTest");
    }

    // Every frame the master sent and every reply the modules sent, heard in order, exactly, on
    // the listener's end; every reply paired with its request.
    void the_simulators_master_heard_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("baud");
        QTest::newRow("two modules, 8 registers each")
            << QStringList{"--address", "3,17", "--master", "3,17", "--interval", "20", "--polls", "16"} << 19200;
        QTest::newRow("24 registers at 38400, back to back")
            << QStringList{"--baud", "38400", "--master", "1", "--read", "4:0:24", "--interval", "0", "--polls", "40"}
            << 38400;
        QTest::newRow("an address with no module, a module that falls silent")
            << QStringList{"--address", "3,17", "--fall-silent", "17:3", "--master", "3,17,40", "--interval", "0",
                           "--polls", "12"}
            << 19200;
        QTest::newRow("reads past the registers: exceptions")
            << QStringList{"--master", "1", "--read", "3:20:8", "--interval", "0", "--polls", "6"} << 19200;
        QTest::newRow("each byte as it comes")
            << QStringList{"--master", "1", "--latency", "0", "--interval", "0", "--polls", "10"} << 19200;
        QTest::newRow("a burst every 50 ms at 9600")
            << QStringList{"--baud", "9600", "--master", "1", "--latency", "50", "--interval", "0", "--polls", "12"}
            << 9600;
        QTest::newRow("noise between frames, broken replies")
            << QStringList{"--master", "1", "--garbage", "--corrupt", "0.3", "--interval", "0", "--polls", "20"} << 19200;
        QTest::newRow("behind --listen, as a serial device server's client")
            << QStringList{"--listen", "127.0.0.1:0", "--address", "3,17", "--master", "3,17", "--interval", "0",
                           "--polls", "12"}
            << 19200;
    }
    void the_simulators_master_heard()
    {
        QFETCH(QStringList, args);
        QFETCH(int, baud);
        SimProcess sim(args + QStringList{"--verbose", "--seed", "11"});
        Listener listener(args.contains(u"--listen"_s) ? connectLoopback(sim.listeningPort())
                                                       : openRawDevice(sim.device(), baud));
        QVERIFY(listener.isOpen());
        QVERIFY(sim.waitForLog("master done", 1, 60000));
        listener.finish();

        const OnTheLine sent = onTheLine(sim.log());
        QCOMPARE(listener.finder().counts().bytes, sent.bytes);
        QCOMPARE(listener.heard(), sent.described());
        QCOMPARE(listener.finder().counts().requests, args[args.indexOf(u"--polls"_s) + 1].toULongLong());
        QCOMPARE(listener.finder().counts().unpairedReplies, 0u);
        const int at = int(args.indexOf(u"--read"_s));
        const QStringList read = at >= 0 ? args[at + 1].split(u':') : QStringList{"3", "0", "8"};
        for (const HeardFrame &f : listener.frames()) {
            QCOMPARE(f.function() & 0x7F, read[0].toInt());
            if (f.direction() == Direction::Reply)
                QCOMPARE((std::pair{int(f.start()), int(f.count())}), (std::pair{read[1].toInt(), read[2].toInt()}));
        }
    }

    // A listener set to the wrong rate hears noise; what a listener writes reaches no module.
    void the_listener_only_listens()
    {
        SimProcess sim({"--master", "1", "--interval", "20"});
        const QString device = sim.device();
        QVERIFY(!device.isEmpty());
        Listener listener(device, 9600);
        QVERIFY(listener.isOpen());
        QVERIFY(sim.waitForLog("not at 19200 8N1: it hears noise"));
        QTRY_VERIFY_WITH_TIMEOUT(listener.finder().counts().skipped > 200, 10000);
        QCOMPARE(listener.finder().counts().frames(), 0u);

        listener.setRate(19200);
        QVERIFY(sim.waitForLog("at 19200 8N1 again"));
        QVERIFY(listener.write(withCrc("010300000001")));
        QVERIFY(sim.waitForLog("the listening end wrote 8 bytes, kept off the line: 01 03 00 00 00 01 84 0A"));
        // Only the master's reads of 8 registers and their replies are on the line: a reply to
        // the request written would be of one register.
        QTRY_VERIFY_WITH_TIMEOUT(listener.pairedReplies() >= 10, 10000);
        for (const HeardFrame &f : listener.frames())
            QVERIFY(f.direction() == Direction::Request ? f.count() == 8 : f.bytes.size() == 21);
    }

    // mbpoll, a master we did not write, polls pymodbus's serial server through the relay; what
    // the listener makes of each reply is what mbpoll printed.
    void an_independent_master_heard_through_the_relay()
    {
        if (QStandardPaths::findExecutable(u"mbpoll"_s).isEmpty())
            QSKIP("mbpoll is missing (scripts/test installs it)");
        SimProcess sim({"--relay"});
        const QString masterEnd = sim.announced(u"master"_s);
        const QString slaveEnd = sim.announced(u"slave"_s);
        const QString device = sim.device();
        QVERIFY(!masterEnd.isEmpty() && !slaveEnd.isEmpty() && !device.isEmpty());
        Listener listener(device, 19200);
        QVERIFY(listener.isOpen());
        // Unit 3 holds these plus 300 (so register 5 reads 65535, a fault), unit 17 plus 1700.
        QList<int> registers;
        for (int r = 0; r < 24; ++r)
            registers << (r == 5 ? 65235 : r == 1 ? 65000 : 2000 + 37 * r);
        PymodbusSlave slave(slaveEnd, {3, 17}, registers);
        QVERIFY2(slave.isReady(), "Debian's pymodbus is missing (scripts/test installs it)");

        struct Poll
        {
            int unit;
            int function;
            int start;
            int count;
        };
        const QList<Poll> polls{{3, 3, 0, 8}, {17, 4, 2, 4}, {3, 4, 0, 24}, {17, 3, 6, 2}};
        QList<PollResult> printed;
        for (const Poll &p : polls) {
            printed << mbpoll({"-m", "rtu", "-b", "19200", "-P", "none", "-a", QString::number(p.unit), "-t",
                               p.function == 3 ? "4" : "3", "-r", QString::number(p.start + 1), "-c",
                               QString::number(p.count), "-1", "-o", "5", masterEnd});
            QCOMPARE(printed.back().exitCode, 0);
            QCOMPARE(printed.back().values.size(), p.count);
        }
        QTRY_VERIFY_WITH_TIMEOUT(listener.pairedReplies() >= std::uint64_t(polls.size()), 10000);
        listener.finish();

        QCOMPARE(listener.finder().counts().skipped, 0u);
        QCOMPARE(listener.finder().counts().unpairedReplies, 0u);
        QList<const HeardFrame *> replies;
        for (const HeardFrame &f : listener.frames())
            if (f.kind == HeardKind::ReadReply)
                replies << &f;
        QCOMPARE(replies.size(), polls.size());
        for (qsizetype i = 0; i < polls.size(); ++i) {
            const Poll &p = polls[i];
            const HeardFrame &f = *replies[i];
            QCOMPARE((QList<int>{f.address(), f.function(), f.start(), f.count()}),
                     (QList<int>{p.unit, p.function, p.start, p.count}));
            const ReplyCheck check = checkReadReply(f.address(), f.function(), f.count(), f.bytes);
            QVERIFY(check.ok());
            const Reading reading = readingOf(*f.request, f.bytes, check);
            for (int j = 0; j < p.count; ++j) {
                const int value = printed[i].values.value(p.start + j + 1, -1);
                QCOMPARE(int(wordOf(f.bytes[3 + 2 * std::size_t(j)], f.bytes[4 + 2 * std::size_t(j)])), value);
                if (p.start + j < kValueCount)
                    QCOMPARE(reading.values[std::size_t(p.start + j)], registerValue(std::uint8_t(value >> 8), std::uint8_t(value)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstSimListen)
#include "tst_sim_listen.moc"
