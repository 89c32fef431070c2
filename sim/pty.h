#pragma once

#include "protocol/frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <termios.h>

namespace orvane::sim {

using protocol::Bytes;

// A pseudo-terminal for a program at its device. Its slave side stays open here, so that the
// line does not hang up when that program closes the device.
struct Pty
{
    int master = -1;
    int slave = -1;
    std::string device;
};

// Raw, 8N1 at the rate, until the program at the device sets it; the master side non-blocking,
// both close-on-exec. Empty when none could be made (errno says why).
std::optional<Pty> openPty(int baud);
void closePty(Pty &pty);

speed_t speedOf(int baud);

// Whether the program at the device has set it to the rate, 8 data bits and no parity, as the
// master side reports; true when it cannot be told.
bool lineMatches(int master, int baud);

// Bytes for a non-blocking descriptor that may take only part of them: the rest waits for
// drain(), up to a bound beyond which the oldest are dropped, as a full buffer would.
class Outlet
{
public:
    explicit Outlet(int fd) : m_fd(fd) {}

    // Returns how many waiting bytes were dropped to make room.
    std::size_t send(std::span<const std::uint8_t> bytes);
    void drain();
    bool waiting() const { return !m_backlog.empty(); }
    int fd() const { return m_fd; }

private:
    static constexpr std::size_t kBound = 1 << 16;
    int m_fd;
    Bytes m_backlog;
};

} // namespace orvane::sim
