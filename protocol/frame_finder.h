#pragma once

#include "protocol/frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::protocol {

// What a frame heard on a line is, as its bytes tell.
enum class HeardKind {
    ReadRequest,    // function 3 or 4: address, function, start, count, CRC: 8 bytes
    ReadReply,      // address, function, byte count, the registers, CRC: 5 + the byte count
    ExceptionReply, // address, function | 0x80, exception code, CRC: 5 bytes
    AddressQuery,   // FA 25 and four bytes, CRC: 8 bytes
    AddressReply,   // the module's answer to the query: 6 bytes, the first its address
};

enum class Direction { Request, Reply };

// Bytes between two frames at which no frame began: a frame broken on the line, noise, a frame of
// a function that is not looked for, or a whole stream heard at the wrong rate.
struct Skipped
{
    std::uint64_t count = 0;
    Bytes first;  // the first kLongestHeardFrame of them: enough to judge a broken reply by

    friend bool operator==(const Skipped &, const Skipped &) = default;
};

// A read reply's byte count is two bytes a register, and a read asks for 1 to 125 registers.
inline constexpr int kLongestReadRegisters = 125;
inline constexpr std::size_t kLongestHeardFrame = std::size_t(readReplyLength(kLongestReadRegisters));

struct HeardFrame
{
    HeardKind kind = HeardKind::ReadRequest;
    Bytes bytes;  // the whole frame, its CRC included
    // A reply paired with the request heard before it (an address reply with the query): that
    // request, as it went on the line.
    std::optional<Frame8> request;
    // The bytes skipped since the frame before it (or since the stretch was last taken).
    Skipped before{};

    Direction direction() const;
    std::uint8_t address() const { return bytes[0]; }
    std::uint8_t function() const { return bytes[1]; }
    bool paired() const { return request.has_value(); }
    // The registers a read asks for: a read request's own, those of the request a read reply or
    // an exception is paired with; 0 for every other frame.
    std::uint16_t start() const;
    std::uint16_t count() const;
};

struct HeardCounts
{
    std::uint64_t bytes = 0;           // every byte taken in
    std::uint64_t skipped = 0;         // bytes at which no frame began
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    std::uint64_t unpairedReplies = 0; // of the replies, those with no request of theirs before them

    std::uint64_t frames() const { return requests + replies; }
    friend bool operator==(const HeardCounts &, const HeardCounts &) = default;
};

// Finds the frames in the bytes of a line that someone else's master polls, with no request of
// our own to say what comes next, and with no trust in the gaps between reads: an adapter glues
// two frames into one read and splits one over several. At each position the lengths that a
// frame of that function code can have are tried, and a frame is taken only where its CRC
// holds; where none holds, one byte is skipped.
//
// The order in which the lengths are tried, the first good one taken:
//   1. the reply that the request heard last calls for: its address and function with a byte
//      count of twice its registers, or its exception; after the address query, six bytes of
//      any content;
//   2. a request: 8 bytes for functions 3 and 4, and FA 25;
//   3. any other reply: 5 + an even byte count from 2 to 250 for functions 3 and 4, 5 bytes
//      for function | 0x80, 6 bytes for function 0x25.
// So where two lengths both have a good CRC, the reply that was asked for wins over a request,
// and a request over a reply that nobody asked for. (An 8-byte request never reads as a reply
// of the same length: that would take a byte count of 3, and a byte count is even.) A length
// whose bytes have not all come yet holds the decision until they have, unless a length before
// it has already been taken; so the frames found never depend on how the bytes were cut.
//
// A reply pairs with the last request only: same address and function (or the function with
// 0x80 for an exception), a byte count of twice its registers. A reply with no such request
// before it (listening began in mid-exchange, or a request was lost) is reported, unpaired.
class FrameFinder
{
public:
    // Takes the next piece of the stream; returns the frames that are now whole, in order.
    // What cannot yet be decided is kept for the next piece: less than kLongestHeardFrame bytes.
    std::vector<HeardFrame> feed(std::span<const std::uint8_t> piece);

    // The stream has ended, or has been quiet for longer than any adapter holds bytes back:
    // what is kept is decided with the bytes that are there, and the rest counted as skipped.
    std::vector<HeardFrame> flush();

    const HeardCounts &counts() const { return m_counts; }
    std::size_t buffered() const { return m_buffer.size(); }

    // The bytes skipped since the last frame that no frame has followed yet, as the next frame's
    // `before` would carry them.
    const Skipped &skipped() const { return m_skipped; }
    // Ends that stretch here (the line has gone quiet behind it, or the stream has ended): it is
    // handed over, and the next frame's `before` counts from now.
    Skipped takeSkipped();

private:
    void scan(bool ended, std::vector<HeardFrame> &out);
    void skip(std::uint8_t byte);

    Bytes m_buffer;
    // The last request heard that no reply has been paired with yet.
    std::optional<Frame8> m_pending;
    HeardCounts m_counts;
    Skipped m_skipped;
};

} // namespace orvane::protocol
