#pragma once

#include "protocol/frames.h"
#include "protocol/registers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace orvane::sim {

using protocol::Bytes;

// Replies that do not answer their request, made on purpose for tests: each a well-formed frame
// with a good CRC, but for what is wrong with it. `first` also limits the line's own faults
// (dropped and corrupted replies), which the program applies to replies marked faulty.
struct ReplyFaults
{
    std::optional<std::uint8_t> answerAs;   // reply with this device address
    bool wrongFunction = false;             // reply with the other read function code
    bool wrongCount = false;                // a byte count of two more than the registers asked for
    std::optional<std::uint8_t> exception;  // refuse every read with this exception code
    int pad = 0;                            // zero bytes straight after each reply
    int first = -1;                         // only the first this many replies; -1: all

};

struct Reply
{
    Bytes bytes;
    bool faulty = false;  // within the replies that the faults are for
    std::uint64_t frame = 0;  // which frame off the line it answers, counted from 0
};

struct ModuleSetup
{
    std::uint8_t address = 1;  // 1 to 63, as the module's DIP switch allows
    std::array<std::optional<std::uint16_t>, protocol::kRegisterCount> pinned{};
    std::array<bool, protocol::kChannelCount> faulty{};
    std::uint64_t seed = 1;
    ReplyFaults faults;
    int answers = -1;  // answers only its first this many requests, then falls silent; -1: all
    // Its replies, counted from 1, that the line loses on the way (the module answered them).
    std::vector<int> lost;
};

// The module's side of the bus, without any I/O: bytes from the line go in, replies come out.
class Module
{
public:
    explicit Module(const ModuleSetup &setup);

    // Appends what came off the line and answers every request that is now complete, in order.
    // A frame to another address, a broadcast or a frame with a bad CRC gets no reply; a head
    // that fails the CRC loses one byte at a time, so a frame behind garbage is still found.
    std::vector<Reply> receive(std::span<const std::uint8_t> bytes);

    // The line has been quiet for longer than the gap between frames: a partial frame is dead.
    void lineSilent() { m_buffer.clear(); }

    std::size_t buffered() const { return m_buffer.size(); }

    // What register `index` (0 to 23) reads now: a fault, a pinned value or the measurement.
    std::uint16_t registerValue(int index) const;

private:
    std::optional<Reply> answer(const protocol::Request &request);
    Bytes answerRead(const protocol::Request &request, bool faulty);
    // Whether the reply just made is one that the line loses.
    bool lostOnTheLine() const;
    void drift();
    int step(int span);

    ModuleSetup m_setup;
    Bytes m_buffer;
    std::mt19937_64 m_random;
    // Measurements in hundredths of a degree and of a percent.
    std::array<int, protocol::kChannelCount> m_temperature{};
    std::array<int, protocol::kChannelCount> m_humidity{};
    int m_readReplies = 0;
    int m_answered = 0;
    std::uint64_t m_frames = 0;
};

} // namespace orvane::sim
