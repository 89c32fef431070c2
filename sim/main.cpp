// orvane-sim: the module on a pseudo-terminal, or behind a TCP port as a gateway would be, so
// that the tool can be tried without hardware.

#include "protocol/hex.h"
#include "sim/bus.h"
#include "sim/module.h"
#include "sim/options.h"
#include "sim/mbap_bridge.h"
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

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace orvane::sim;
// The log shows frames as the tool's receive trace does: a space before each byte.
using orvane::protocol::receiveTrace;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: deadlines must not move with the wall clock
using Nanos = std::chrono::nanoseconds;

constexpr auto kSplitGap = 10ms;
// A pty hands a whole write over at once, so a few ms of quiet already means the sender stopped.
constexpr auto kMinSilence = 5ms;

speed_t speedOf(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 38400: return B38400;
    default: return B19200;
    }
}

// One piece of output and the moment it may be on the line, not earlier.
struct Chunk
{
    Clock::time_point due;
    Bytes bytes;
    std::string note;  // logged when the piece goes out
    Nanos pause{};     // quiet on the line before it, counted from when the piece before left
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
    {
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
        m_blocked = false;
        m_peerGone = false;
        m_bridge.reset();
        m_module.lineSilent();
    }
    bool peerGone() const { return m_peerGone; }

private:
    void readLine();
    void receiveAdus(std::span<const std::uint8_t> bytes);
    void refuseWaiting();
    bool lineMatches() const;
    void schedule(Reply reply, Clock::time_point receivedAt);
    Clock::time_point queue(const Bytes &piece, Clock::time_point at, const char *label, Nanos pause = {});
    void writeDue(Clock::time_point now);
    bool chance(double p);
    void log(const std::string &text) const;

    Options m_options;
    Bus m_module;  // the modules on the line
    std::mt19937_64 m_random;
    int m_master = -1;
    Nanos m_charTime{};
    Nanos m_turnaround{};
    Nanos m_silence{};
    Clock::time_point m_started = Clock::now();
    Clock::time_point m_lastRx{};
    Clock::time_point m_lineFree{};  // when the last queued byte has left
    std::deque<Chunk> m_out;
    bool m_blocked = false;  // the pty took only part of a write; wait until it drains
    int m_listener = -1;
    bool m_peerGone = false;
    MbapBridge m_bridge;
};

bool Server::run(int signalFd)
{
    for (;;) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> wake;
        if (!m_out.empty() && !m_blocked)
            wake = m_out.front().due;
        if (m_module.buffered() > 0)
            wake = std::min(wake.value_or(Clock::time_point::max()), m_lastRx + m_silence);
        timespec timeout{};
        if (wake) {
            const auto wait = std::max<Nanos>(Nanos::zero(), *wake - now);
            timeout.tv_sec = time_t(wait.count() / 1'000'000'000);
            timeout.tv_nsec = long(wait.count() % 1'000'000'000);
        }
        pollfd fds[3] = {{signalFd, POLLIN, 0}, {m_master, short(POLLIN | (m_blocked ? POLLOUT : 0)), 0}, {m_listener, POLLIN, 0}};
        if (::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            std::perror("orvane-sim: poll");
            return false;
        }
        if (fds[0].revents & POLLIN)
            return true;
        if (fds[1].revents & POLLIN)
            readLine();
        if (fds[1].revents & POLLOUT)
            m_blocked = false;
        if (fds[2].revents & POLLIN)
            refuseWaiting();
        if (m_peerGone)
            return true;

        const auto after = Clock::now();
        if (m_module.buffered() > 0 && after - m_lastRx >= m_silence) {
            log("-- partial frame dropped after silence");
            m_module.lineSilent();
        }
        writeDue(after);
    }
}

void Server::readLine()
{
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    // A pty never ends: the slave side stays open here. A TCP client does.
    if (n == 0 || (n < 0 && m_listener >= 0 && errno != EAGAIN && errno != EINTR)) {
        log("-- client gone");
        m_peerGone = true;
        return;
    }
    if (n < 0)
        return;
    m_lastRx = Clock::now();
    const std::span<const std::uint8_t> bytes(buffer, std::size_t(n));
    if (!lineMatches()) {
        // A module at another rate reads noise, which spoils any frame it had begun, too.
        log("rx" + receiveTrace(bytes) + " -- line not at " + std::to_string(m_options.baud) + " 8N1, not understood");
        m_module.lineSilent();
        return;
    }
    log("rx" + receiveTrace(bytes));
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
        log("-- broken MBAP header: connection closed");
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
        log("-- a second client refused: one at a time");
        ::close(other);
    }
}

// The master side reports the termios that the tool set on the device.
bool Server::lineMatches() const
{
    termios t{};
    if (::tcgetattr(m_master, &t) != 0)
        return true;
    return cfgetospeed(&t) == speedOf(m_options.baud) && (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB);
}

void Server::schedule(Reply answer, Clock::time_point receivedAt)
{
    Bytes &reply = answer.bytes;
    if (answer.faulty && chance(m_options.drop)) {
        log("-- reply" + receiveTrace(reply) + " dropped");
        return;
    }
    if (answer.faulty && chance(m_options.corrupt)) {
        const std::size_t at = m_random() % reply.size();
        reply[at] ^= std::uint8_t(1 + m_random() % 255);
        log("-- reply byte " + std::to_string(at) + " corrupted");
    }
    auto at = std::max(receivedAt, m_lineFree) + std::chrono::milliseconds(m_options.delayMs);
    if (m_options.lineTiming)
        at += m_turnaround;
    if (m_options.split && reply.size() > 1) {
        const auto middle = reply.begin() + std::ptrdiff_t(reply.size() / 2);
        at = queue(Bytes(reply.begin(), middle), at, "tx (1/2)");
        at = queue(Bytes(middle, reply.end()), at + kSplitGap, "tx (2/2)", kSplitGap);
    } else {
        at = queue(reply, at, "tx");
    }
    if (m_options.garbage) {
        Bytes noise(1 + m_random() % 4);
        for (auto &b : noise)
            b = std::uint8_t(m_random());
        at = queue(noise, at + m_silence, "tx garbage");
    }
    m_lineFree = at;
}

// Queues a piece to start at `at`; returns when its last byte has left. With line timing every
// byte is its own chunk, due when the line would have delivered all of it. A pause is kept even
// when the piece before went out late.
Clock::time_point Server::queue(const Bytes &piece, Clock::time_point at, const char *label, Nanos pause)
{
    std::string note = std::string(label) + receiveTrace(piece);
    if (!m_options.lineTiming) {
        m_out.push_back({at, piece, std::move(note), pause});
        return at;
    }
    // The first byte is due a character's time after the pause.
    if (pause > Nanos::zero())
        pause += m_charTime;
    for (std::uint8_t b : piece) {
        at += m_charTime;
        m_out.push_back({at, {b}, std::exchange(note, {}), std::exchange(pause, {})});
    }
    return at;
}

void Server::writeDue(Clock::time_point now)
{
    while (!m_out.empty() && !m_blocked && m_out.front().due <= now) {
        Chunk &chunk = m_out.front();
        if (!chunk.note.empty())
            log(std::exchange(chunk.note, {}));
        const ssize_t n = ::write(m_master, chunk.bytes.data(), chunk.bytes.size());
        if (n < 0 && errno == EAGAIN) {
            m_blocked = true;
        } else if (n < 0) {
            log(std::string("-- write failed: ") + std::strerror(errno));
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

void Server::log(const std::string &text) const
{
    if (!m_options.verbose)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
    std::fprintf(stderr, "[%10.6f] %s\n", seconds, text.c_str());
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

void setRaw(int fd, int baud)
{
    termios t{};
    ::tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speedOf(baud));
    cfsetospeed(&t, speedOf(baud));
    ::tcsetattr(fd, TCSANOW, &t);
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

    int master = -1;
    int slave = -1;
    char device[PATH_MAX] = {};
    if (signalFd < 0 || ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0
        || ::ttyname_r(slave, device, sizeof device) != 0) {
        std::perror("orvane-sim: cannot open a pseudo-terminal");
        return 1;
    }
    // The slave stays open here, so the pty does not hang up when the tool closes the port.
    setRaw(slave, options.baud);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);

    if (!options.link.empty() && !makeLink(options.link, device))
        return 1;
    std::printf("device: %s\n", device);
    std::fflush(stdout);
    if (options.verbose)
    {
        std::string addresses;
        for (const std::uint8_t a : options.addresses)
            addresses += (addresses.empty() ? "" : ",") + std::to_string(a);
        std::fprintf(stderr, "orvane-sim: address %s, %d baud, seed %llu\n", addresses.c_str(), options.baud,
                     static_cast<unsigned long long>(options.module.seed));
    }

    Server server(options, master);
    const bool ok = server.run(signalFd);

    if (!options.link.empty())
        removeLink(options.link, device);
    ::close(master);
    ::close(slave);
    return ok ? 0 : 1;
}
