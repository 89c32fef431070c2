/*
 * Judges received bytes against the request they should answer. Each check returns the first fault
 * it finds, or a default ReplyCheck when there is none.
 */
#include "protocol/checks.h"

#include "protocol/crc.h"

namespace orvane::protocol {

namespace {

bool isExceptionReply(std::uint8_t function, std::span<const std::uint8_t> received)
{
    return received.size() >= std::size_t(kExceptionReplyLength)
        && received[1] == (function | kExceptionFlag)
        && crcMatches(received.first(kExceptionReplyLength));
}

} // namespace

ReplyCheck checkReadReply(std::uint8_t address, std::uint8_t function, int registers,
                          std::span<const std::uint8_t> received)
{
    // The exception reply is tried first because it is shorter than a read reply and would
    // otherwise fail as BadCrc.
    if (isExceptionReply(function, received)) {
        if (received[0] != address)
            return {ReplyFault::OtherAddress};
        return {ReplyFault::Exception, received[2]};
    }
    const std::size_t length = std::size_t(readReplyLength(registers));
    // The CRC is judged before any field, so a damaged frame counts as BadCrc even when its
    // address also differs.
    if (received.size() < length || !crcMatches(received.first(length)))
        return {ReplyFault::BadCrc};
    if (received[0] != address)
        return {ReplyFault::OtherAddress};
    if (received[1] != function)
        return {ReplyFault::OtherFunction};
    // For example, a read of eight registers needs a byte count of 16.
    if (received[2] != 2 * registers)
        return {ReplyFault::WrongCount};
    return {};
}

ReplyCheck checkAddressReply(std::span<const std::uint8_t> received)
{
    if (received.empty() || received[0] < kLowestModuleAddress || received[0] > kHighestModuleAddress)
        return {ReplyFault::AddressOutOfRange};
    return {};
}

} // namespace orvane::protocol
