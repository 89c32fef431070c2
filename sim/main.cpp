// orvane-sim: the module on a pseudo-terminal, or behind a TCP port as a gateway would be, so
// that the tool can be tried without hardware; or a line that a master polls, for a listener.

#include "protocol/hex.h"
#include "sim/bus.h"
#include "sim/listener_end.h"
#include "sim/log.h"
#include "sim/module.h"
#include "sim/options.h"
#include "sim/mbap_bridge.h"
#include "sim/pty.h"
#include "sim/relay.h"
#include "sim/tcp_listen.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::sim;
namespace protocol = orvane::protocol;
// The log shows frames as the tool's receive trace does: a space before each byte.
using orvane::protocol::receiveTrace;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: deadlines must not move with the wall clock
using Nanos = std::chrono::nanoseconds;

constexpr auto kSplitGap = 10ms;
// A pty hands a whole write over at once, so a few ms of quiet already means the sender stopped.
constexpr auto kMinSilence = 5ms;
// How long the master waits beyond the end a reply would have had.
constexpr auto kGiveUp = 100ms;

// Which frame the last byte of a piece ends, so that the frames on the line can be counted.
enum class FrameEnd { None, Request, Reply };

// One piece of output and the moment it may be on the line, not earlier.
struct Chunk
{
    Clock::time_point due;
    Bytes bytes;
    std::string note;  // logged when the piece goes out
    Nanos pause{};     // quiet on the line before it, counted from when the piece before left
    FrameEnd ends = FrameEnd::None;
};

class Server
{
public:
    Server(const Options &options, int master)
        : m_options(options)
        , m_module(moduleSetups(options))
        , m_random(options.module.seed ^ 0x5eedfa17u)
        , m_master(master)
        , m_charTime(Nanos(10'000'000'000LL / options.baud))
        , m_turnaround(m_charTime * 7 / 2)
        , m_silence(std::max<Nanos>(m_turnaround, kMinSilence))
        , m_log(options.verbose)
    {
        // With a master of its own the device is the listener's end of the line.
        if (options.master)
            m_tap.emplace(master, options.baud, std::chrono::milliseconds(options.latencyMs), m_log.started());
    }

    // Serves until a signal arrives on signalFd or a TCP client goes (peerGone()); false
    // when the line failed.
    bool run(int signalFd);

    // A TCP client's connection instead of the pty; connections that come meanwhile on
    // `listener` are refused. The module itself goes on from where it was.
    void serve(int connection, int listener)
    {
        m_master = connection;
        m_listener = listener;
        m_out.clear();
        m_holding = false;
        m_blocked = false;
        m_peerGone = false;
        m_bridge.reset();
        m_module.lineSilent();
        // A serial device server gives its client the bytes of the line from now on.
        if (m_options.master)
            m_tap.emplace(connection, m_options.baud, std::chrono::milliseconds(m_options.latencyMs), m_log.started());
    }
    bool peerGone() const { return m_peerGone; }

private:
    void readLine();
    void receiveAdus(std::span<const std::uint8_t> bytes);
    void refuseWaiting();
    bool polling() const;
    void pollModules(Clock::time_point now);
    void reportDone();
    void schedule(Reply reply, Clock::time_point receivedAt);
    void glue(const Bytes &reply, Clock::time_point at);
    Clock::time_point queue(const Bytes &piece, Clock::time_point at, const char *label, Nanos pause = {},
                            FrameEnd ends = FrameEnd::None);
    void writeDue(Clock::time_point now);
    bool chance(double p);

    Options m_options;
    Bus m_module;  // the modules on the line
    std::mt19937_64 m_random;
    int m_master = -1;
    Nanos m_charTime{};
    Nanos m_turnaround{};
    Nanos m_silence{};
    Log m_log;
    Clock::time_point m_lastRx{};
    Clock::time_point m_lineFree{};  // when the last queued byte has left
    std::deque<Chunk> m_out;
    bool m_holding = false;  // --glue: the last piece queued is a reply waiting for the next
    bool m_blocked = false;  // the pty took only part of a write; wait until it drains
    int m_listener = -1;
    bool m_peerGone = false;
    MbapBridge m_bridge;
    // --master: the listener's end, and the master's progress.
    std::optional<ListenerEnd> m_tap;
    Clock::time_point m_nextPoll{};
    int m_polled = 0;
    std::uint64_t m_requestsOut = 0;  // frames whose last byte has reached the listener's end
    std::uint64_t m_repliesOut = 0;
    bool m_doneReported = false;
};

bool Server::run(int signalFd)
{
    for (;;) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> wake;
        if (!m_out.empty() && !m_blocked)
            wake = m_out.front().due;
        const auto wakeBy = [&](Clock::time_point at) { wake = std::min(wake.value_or(Clock::time_point::max()), at); };
        if (m_module.buffered() > 0)
            wakeBy(m_lastRx + m_silence);
        if (m_tap && m_tap->due())
            wakeBy(*m_tap->due());
        if (polling())
            wakeBy(m_nextPoll);
        timespec timeout{};
        if (wake) {
            const auto wait = std::max<Nanos>(Nanos::zero(), *wake - now);
            timeout.tv_sec = time_t(wait.count() / 1'000'000'000);
            timeout.tv_nsec = long(wait.count() % 1'000'000'000);
        }
        const bool writable = m_blocked || (m_tap && m_tap->waiting());
        pollfd fds[3] = {{signalFd, POLLIN, 0}, {m_master, short(POLLIN | (writable ? POLLOUT : 0)), 0}, {m_listener, POLLIN, 0}};
        if (::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            std::perror("orvane-sim: poll");
            return false;
        }
        if (fds[0].revents & POLLIN)
            return true;
        if ((fds[1].revents & POLLIN) && m_tap)
            m_peerGone = !m_tap->readable();
        else if (fds[1].revents & POLLIN)
            readLine();
        if (fds[1].revents & POLLOUT)
            m_blocked = false;
        if (fds[2].revents & POLLIN)
            refuseWaiting();
        if (m_peerGone)
            return true;

        const auto after = Clock::now();
        if (m_module.buffered() > 0 && after - m_lastRx >= m_silence) {
            m_log("-- partial frame dropped after silence");
            m_module.lineSilent();
        }
        pollModules(after);
        writeDue(after);
        if (m_tap) {
            m_tap->service(after);
            reportDone();
        }
    }
}

void Server::readLine()
{
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    // A pty never ends: the slave side stays open here. A TCP client does.
    if (n == 0 || (n < 0 && m_listener >= 0 && errno != EAGAIN && errno != EINTR)) {
        m_log("-- client gone");
        m_peerGone = true;
        return;
    }
    if (n < 0)
        return;
    m_lastRx = Clock::now();
    const std::span<const std::uint8_t> bytes(buffer, std::size_t(n));
    if (!lineMatches(m_master, m_options.baud)) {
        // A module at another rate reads noise, which spoils any frame it had begun, too.
        m_log("rx" + receiveTrace(bytes) + " -- line not at " + std::to_string(m_options.baud) + " 8N1, not understood");
        m_module.lineSilent();
        return;
    }
    m_log("rx" + receiveTrace(bytes));
    if (m_options.modbusTcp) {
        receiveAdus(bytes);
        return;
    }
    for (Reply &reply : m_module.receive(bytes))
        schedule(std::move(reply), m_lastRx);
}

// Each request the ADUs carry goes to the module as the serial frame it is; its replies go
// back in ADUs of the request's transaction, and the faults apply to those.
void Server::receiveAdus(std::span<const std::uint8_t> bytes)
{
    std::vector<MbapBridge::Request> requests;
    if (!m_bridge.receive(bytes, requests)) {
        m_log("-- broken MBAP header: connection closed");
        m_peerGone = true;
    }
    for (const MbapBridge::Request &request : requests) {
        m_module.lineSilent();
        for (Reply &reply : m_module.receive(request.frame)) {
            reply.bytes = MbapBridge::reply(request.transaction, reply.bytes);
            schedule(std::move(reply), m_lastRx);
        }
    }
    m_module.lineSilent();
}

// One client at a time: a second one is accepted and closed at once, so that it knows.
void Server::refuseWaiting()
{
    for (;;) {
        const int other = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (other < 0)
            return;
        m_log("-- a second client refused: one at a time");
        ::close(other);
    }
}

bool Server::polling() const
{
    return m_options.master && (m_options.master->polls < 0 || m_polled < m_options.master->polls);
}

// The master's next request, once its time has come: to the next address in turn, after the
// exchange before it has ended. The modules hear it at once, and their replies go on the line
// behind it, so the line carries both in the order a real one would.
void Server::pollModules(Clock::time_point now)
{
    if (!polling() || now < m_nextPoll)
        return;
    const MasterSetup &master = *m_options.master;
    const std::uint8_t address = master.addresses[std::size_t(m_polled++) % master.addresses.size()];
    protocol::Frame8 request{address, master.function, std::uint8_t(master.start >> 8), std::uint8_t(master.start),
                             std::uint8_t(master.count >> 8), std::uint8_t(master.count), 0, 0};
    protocol::sealRequest(request);
    const Bytes bytes(request.begin(), request.end());
    const auto start = std::max(now, m_lineFree);
    const auto sent = queue(bytes, start, "master", {}, FrameEnd::Request);
    m_lineFree = sent;
    for (Reply &reply : m_module.receive(bytes))
        schedule(std::move(reply), sent);
    // The master waits for the whole reply, or gives it up a while after it would have ended.
    const auto ended = m_lineFree > sent
        ? m_lineFree
        : sent + m_turnaround + m_charTime * protocol::readReplyLength(master.count) + kGiveUp;
    m_nextPoll = std::max(start + std::chrono::milliseconds(master.intervalMs), ended + m_turnaround);
}

// With --polls: once the last exchange has reached the listener's end.
void Server::reportDone()
{
    if (m_doneReported || polling() || !m_out.empty() || !m_tap->idle())
        return;
    m_doneReported = true;
    std::fprintf(stderr, "orvane-sim: master done: %llu requests, %llu replies\n",
                 static_cast<unsigned long long>(m_requestsOut), static_cast<unsigned long long>(m_repliesOut));
}

void Server::schedule(Reply answer, Clock::time_point receivedAt)
{
    Bytes &reply = answer.bytes;
    if (answer.faulty && chance(m_options.drop)) {
        m_log("-- reply" + receiveTrace(reply) + " dropped");
        return;
    }
    if (answer.faulty && chance(m_options.corrupt)) {
        const std::size_t at = m_random() % reply.size();
        reply[at] ^= std::uint8_t(1 + m_random() % 255);
        m_log("-- reply byte " + std::to_string(at) + " corrupted");
    }
    auto at = std::max(receivedAt, m_lineFree) + std::chrono::milliseconds(m_options.delayMs);
    if (m_options.lineTiming)
        at += m_turnaround;
    if (m_options.glueMs > 0) {
        glue(reply, at);
        return;
    }
    if (m_options.split && reply.size() > 1) {
        const auto middle = reply.begin() + std::ptrdiff_t(reply.size() / 2);
        at = queue(Bytes(reply.begin(), middle), at, "tx (1/2)");
        at = queue(Bytes(middle, reply.end()), at + kSplitGap, "tx (2/2)", kSplitGap, FrameEnd::Reply);
    } else {
        at = queue(reply, at, "tx", {}, FrameEnd::Reply);
    }
    if (m_options.garbage) {
        Bytes noise(1 + m_random() % 4);
        for (auto &b : noise)
            b = std::uint8_t(m_random());
        at = queue(noise, at + m_silence, "tx garbage");
    }
    m_lineFree = at;
}

// A gateway that packs what its serial side brings: a reply is held back until the next one
// comes (or its time is up), and the two go out in one piece, the late one first. Replies are
// the only pieces queued then, so one that waits is the last of them.
void Server::glue(const Bytes &reply, Clock::time_point at)
{
    m_lineFree = at;
    if (m_holding && !m_out.empty() && Clock::now() < m_out.back().due) {
        Chunk &held = m_out.back();
        held.bytes.insert(held.bytes.end(), reply.begin(), reply.end());
        held.due = at;
        held.note += " + glued" + receiveTrace(reply);
        m_holding = false;
        return;
    }
    queue(reply, at + std::chrono::milliseconds(m_options.glueMs), "tx (held)", {}, FrameEnd::Reply);
    m_holding = true;
}

// Queues a piece to start at `at`; returns when its last byte has left. With line timing every
// byte is its own chunk, due when the line would have delivered all of it. A pause is kept even
// when the piece before went out late.
Clock::time_point Server::queue(const Bytes &piece, Clock::time_point at, const char *label, Nanos pause,
                                FrameEnd ends)
{
    std::string note = std::string(label) + receiveTrace(piece);
    if (!m_options.lineTiming) {
        m_out.push_back({at, piece, std::move(note), pause, ends});
        return at;
    }
    // The first byte is due a character's time after the pause.
    if (pause > Nanos::zero())
        pause += m_charTime;
    for (std::uint8_t b : piece) {
        at += m_charTime;
        m_out.push_back({at, {b}, std::exchange(note, {}), std::exchange(pause, {})});
    }
    if (!piece.empty())
        m_out.back().ends = ends;
    return at;
}

void Server::writeDue(Clock::time_point now)
{
    while (!m_out.empty() && !m_blocked && m_out.front().due <= now) {
        Chunk &chunk = m_out.front();
        if (!chunk.note.empty())
            m_log(std::exchange(chunk.note, {}));
        if (m_tap) {
            // On the line at its time, whenever this loop came round to it.
            m_tap->put(chunk.bytes, chunk.due);
            m_requestsOut += chunk.ends == FrameEnd::Request;
            m_repliesOut += chunk.ends == FrameEnd::Reply;
            m_out.pop_front();
            continue;
        }
        const ssize_t n = ::write(m_master, chunk.bytes.data(), chunk.bytes.size());
        if (n < 0 && errno == EAGAIN) {
            m_blocked = true;
        } else if (n < 0) {
            m_log(std::string("-- write failed: ") + std::strerror(errno));
            m_out.pop_front();
        } else {
            chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + n);
            if (!chunk.bytes.empty()) {
                m_blocked = true;
                continue;
            }
            m_out.pop_front();
            if (!m_out.empty() && m_out.front().pause > Nanos::zero())
                m_out.front().due = std::max(m_out.front().due, Clock::now() + m_out.front().pause);
        }
    }
}

bool Server::chance(double p)
{
    return p > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p;
}

// --listen: the module behind a TCP port, one client after the other, until a signal.
int serveTcp(const Options &options, int signalFd)
{
    std::string error = "not HOST:PORT";
    std::string bound;
    const auto address = parseListenAddress(options.listen);
    const int listener = address ? listenOn(*address, error, bound) : -1;
    if (listener < 0) {
        std::fprintf(stderr, "orvane-sim: cannot listen on %s: %s\n", options.listen.c_str(), error.c_str());
        return 1;
    }
    std::printf("listening: %s\n", bound.c_str());
    std::fflush(stdout);
    if (options.verbose)
        std::fprintf(stderr, "orvane-sim: address %d, %s over TCP, seed %llu\n", options.module.address,
                     options.modbusTcp ? "Modbus TCP" : "RTU", static_cast<unsigned long long>(options.module.seed));
    Server server(options, -1);
    bool ok = true;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            std::perror("orvane-sim: poll");
            ok = false;
            break;
        }
        if (fds[0].revents & POLLIN)
            break;
        if (!(fds[1].revents & POLLIN))
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            continue;
        server.serve(client, listener);
        ok = server.run(signalFd);
        ::close(client);
        if (!ok || !server.peerGone())
            break;
    }
    ::close(listener);
    return ok ? 0 : 1;
}

// Replaces an old link of ours, but never a file that someone else may need.
bool makeLink(const std::string &path, const char *device)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "orvane-sim: %s exists and is not a symbolic link; not replaced\n", path.c_str());
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::symlink(device, path.c_str()) != 0) {
        std::fprintf(stderr, "orvane-sim: cannot make link %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Removes the link only while it still points at our device; another instance may own it now.
void removeLink(const std::string &path, const char *device)
{
    char target[PATH_MAX] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, std::size_t(n)) == device)
        ::unlink(path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const auto parsed = parseOptions(argc, argv);
    if (const auto *error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "orvane-sim: %s\nUsage: orvane-sim [OPTION]...\nTry 'orvane-sim --help' for the options.\n",
                     error->c_str());
        return 2;
    }
    const Options &options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("orvane-sim " ORVANE_VERSION);
        return 0;
    }

    // Blocked before anything is announced, so that a signal sent at once still removes the link.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    // Line timing wants wake-ups close to the deadline, not the default 50 µs later.
    ::prctl(PR_SET_TIMERSLACK, 1UL);

    if (!options.listen.empty())
        return serveTcp(options, signalFd);

    // The device: the tool's end of the line, or with --master or --relay the listener's.
    auto device = signalFd >= 0 ? openPty(options.baud) : std::nullopt;
    // With --relay, the ends of the other programs' master and slave too.
    std::optional<Pty> masterEnd;
    std::optional<Pty> slaveEnd;
    if (device && options.relay) {
        masterEnd = openPty(options.baud);
        slaveEnd = openPty(options.baud);
    }
    if (!device || (options.relay && (!masterEnd || !slaveEnd))) {
        std::perror("orvane-sim: cannot open a pseudo-terminal");
        return 1;
    }
    if (!options.link.empty() && !makeLink(options.link, device->device.c_str()))
        return 1;
    if (options.relay)
        std::printf("master: %s\nslave: %s\n", masterEnd->device.c_str(), slaveEnd->device.c_str());
    std::printf("device: %s\n", device->device.c_str());
    std::fflush(stdout);
    if (options.verbose && !options.relay)
    {
        std::string addresses;
        for (const std::uint8_t a : options.addresses)
            addresses += (addresses.empty() ? "" : ",") + std::to_string(a);
        std::fprintf(stderr, "orvane-sim: address %s, %d baud, seed %llu\n", addresses.c_str(), options.baud,
                     static_cast<unsigned long long>(options.module.seed));
    }

    bool ok = false;
    if (options.relay) {
        Relay relay(options, masterEnd->master, slaveEnd->master, device->master);
        ok = relay.run(signalFd);
        closePty(*masterEnd);
        closePty(*slaveEnd);
    } else {
        Server server(options, device->master);
        ok = server.run(signalFd);
    }

    if (!options.link.empty())
        removeLink(options.link, device->device.c_str());
    closePty(*device);
    return ok ? 0 : 1;
}
