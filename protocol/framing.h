#pragma once

#include "protocol/checks.h"
#include "protocol/frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane::protocol {

// How the requests and replies are framed on a line.
enum class FramingKind {
    Rtu,       // a serial line, or its bytes through a TCP connection: address first, CRC last
    ModbusTcp, // the MBAP header instead of the address, no CRC
};

// The reply a request waits for: what a framing needs to find the reply's end and to judge it.
struct ReplyExpectation
{
    enum class Kind { Read, AddressQuery };
    Kind kind = Kind::Read;
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    int registers = 0;             // a read's register count
    std::uint16_t transaction = 0; // Modbus TCP: the id the request went out with

    // What a register read request (bytes 0 to 5 as a serial line carries them) waits for: the
    // reply of its address and function code with the count of bytes 4 and 5.
    static ReplyExpectation read(const Frame8 &request, std::uint16_t transaction = 0);
    static ReplyExpectation addressQuery(std::uint16_t transaction = 0);
    // The length of the reply as a serial frame: a read's, or the address reply's six bytes.
    int rtuLength() const;
};

// How much of a stream of received bytes is its first frame.
struct FrameExtent
{
    enum class State {
        Incomplete, // more bytes are needed: `size` in all, as far as the bytes so far tell
        Broken,     // no frame can begin here (a header that no frame has)
        Whole,      // the first `size` bytes are the frame
    };
    State state = State::Incomplete;
    std::size_t size = 0;

    friend bool operator==(const FrameExtent &, const FrameExtent &) = default;
};

// One entry of the framing table: everything the exchange needs to know of a line's framing.
// The bytes of a frame from unitOffset on are laid out as a serial frame without its CRC
// (address or unit id, function code, data): the same PDU on every line.
struct Framing
{
    FramingKind kind;
    // Where the address (the unit id over Modbus TCP) stands in a frame.
    std::size_t unitOffset;
    // Bytes after the PDU: the CRC on a serial line, none over Modbus TCP.
    std::size_t trailerLength;
    // Whether a frame says its own length (the MBAP length field), so that the line can tell
    // where a reply ends without knowing its request.
    bool selfDelimiting;

    // The bytes that go on the line for a sealed request of a serial line (CRC included).
    Bytes (*wrap)(std::span<const std::uint8_t> sealedRequest, std::uint16_t transaction);
    // How much of `received` is its first frame by what the bytes alone say, without knowing the
    // request: a Modbus TCP frame by its header; a serial frame never says (Incomplete, size 0).
    FrameExtent (*ownExtent)(std::span<const std::uint8_t> received);
    // How much of `received` is the reply that `expected` describes. A serial line's reply is
    // known by its request (an exception by its function code); a Modbus TCP reply by its header.
    FrameExtent (*replyExtent)(std::span<const std::uint8_t> received, const ReplyExpectation &expected);
    // Whether the first frame of `received` answers the request; bytes after it are not looked at.
    ReplyCheck (*check)(std::span<const std::uint8_t> received, const ReplyExpectation &expected);
    // The transaction id that a frame carries (Modbus TCP); a serial frame carries none.
    std::optional<std::uint16_t> (*transactionOf)(std::span<const std::uint8_t> frame);

    // The length on the line of the reply that `expected` describes when it is a good one.
    std::size_t replyLength(const ReplyExpectation &expected) const;
    // The PDU of a whole frame with the address (unit id) before it, without the CRC: laid out
    // alike on every line. Empty when the frame is no longer than its header; a frame too short
    // for its trailer has none.
    std::span<const std::uint8_t> pduOf(std::span<const std::uint8_t> frame) const;
};

const Framing &framingOf(FramingKind kind);

} // namespace orvane::protocol
