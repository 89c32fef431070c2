#pragma once

#include "protocol/frames.h"

#include <cstdint>
#include <span>
#include <string>

namespace orvane::protocol {

// Why a reply is not taken for an answer to its request.
enum class ReplyFault {
    None,
    BadCrc,           // not a whole frame with a good CRC
    OtherAddress,     // another device answered
    OtherFunction,
    WrongCount,       // the byte count is not twice the registers asked for
    Exception,        // the module refused the request: function code | 0x80, then its code
    AddressOutOfRange, // an address reply whose address the module cannot have
    // Modbus TCP only:
    BadHeader,        // not a whole ADU: a protocol id other than 0, a length out of range
    StaleTransaction  // the reply to an earlier request (another transaction id)
};

struct ReplyCheck
{
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;  // for ReplyFault::Exception

    bool ok() const { return fault == ReplyFault::None; }
    friend bool operator==(const ReplyCheck &, const ReplyCheck &) = default;
};

// Whether the first readReplyLength(registers) bytes of `received` answer a register read of
// `registers` registers sent to `address` with `function`: the CRC over them, then the
// address, the function code and the byte count. An exception reply (five bytes with their own
// good CRC) is recognised as such however many bytes follow it. Bytes beyond the reply's
// length are not looked at.
ReplyCheck checkReadReply(std::uint8_t address, std::uint8_t function, int registers,
                          std::span<const std::uint8_t> received);

// The address reply is known only by its first byte: an address the module can have.
ReplyCheck checkAddressReply(std::span<const std::uint8_t> received);

} // namespace orvane::protocol
