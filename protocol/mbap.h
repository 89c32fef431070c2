#pragma once

#include "protocol/checks.h"
#include "protocol/frames.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::protocol {

// Modbus TCP: the same PDU as a serial line carries, after the MBAP header instead of the
// address and without the CRC. The header is the transaction id (echoed by the server),
// the protocol id (0 for MODBUS), the length of what follows it (unit id and PDU), and the
// unit id, which a gateway uses as the device address on its serial side; all high-order
// byte first.
inline constexpr std::size_t kMbapHeaderLength = 7;
// Where the unit id sits: the bytes of an ADU from here on are laid out as a serial frame
// without its CRC (address, function code, data).
inline constexpr std::size_t kMbapUnitOffset = 6;
// The unit id and the longest PDU (253 bytes): any greater length field is a broken frame.
inline constexpr int kMbapLongestLength = 254;
inline constexpr std::size_t kMbapLongestAdu = kMbapUnitOffset + kMbapLongestLength;

// An ADU is four bytes longer than the serial frame of the same PDU: seven bytes of header
// instead of one address byte, and no two CRC bytes.
constexpr int mbapLength(int rtuLength) { return rtuLength + 4; }

// The ADU of a request or a reply given as its serial frame (CRC included, and dropped here).
Bytes mbapFrame(std::uint16_t transaction, std::span<const std::uint8_t> rtuFrame);

struct MbapHeader
{
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;
    std::uint8_t unit = 0;
};

// How the first ADU of a stream of received bytes stands.
struct Adu
{
    enum class State {
        Incomplete, // more bytes are needed before it can be judged
        Broken,     // a protocol id other than 0, or a length field below 2 or above 254
        Whole,
    };
    State state = State::Incomplete;
    std::size_t size = 0;  // Whole: header and PDU
    MbapHeader header{};   // as far as it has arrived
};
Adu firstAdu(std::span<const std::uint8_t> received);

// Whether the first ADU of `received` answers a register read of `registers` registers sent
// with `transaction` to unit `unit` with `function`. In this order: a broken or incomplete
// header (BadHeader), another transaction id (StaleTransaction), another unit id
// (OtherAddress), an exception reply, another function code (OtherFunction), a byte count or
// length that is not that of the registers asked for (WrongCount). Bytes after the first
// ADU are not looked at.
ReplyCheck checkMbapReadReply(std::uint16_t transaction, std::uint8_t unit, std::uint8_t function,
                              int registers, std::span<const std::uint8_t> received);

// The address reply over Modbus TCP: a whole ADU of this transaction whose unit id is an
// address the module can have.
ReplyCheck checkMbapAddressReply(std::uint16_t transaction, std::span<const std::uint8_t> received);

} // namespace orvane::protocol
