/*
 * Describes the two framings, serial and Modbus TCP, as constant tables of fields and function
 * pointers that framingOf hands out. A sealed serial request is built first, wrap turns it into
 * the bytes for the line, replyExtent tells how many received bytes the reply needs, check judges
 * them, and pduOf gives the address and PDU laid out alike for both framings. ReplyExpectation
 * carries what a request tells about its reply: kind, address, function, register count and
 * transaction id.
 */
#include "protocol/framing.h"

#include "protocol/mbap.h"
#include "protocol/registers.h"

#include <algorithm>

namespace orvane::protocol {

namespace {

// A serial line carries the sealed request unchanged; it has no transaction id.
Bytes wrapRtu(std::span<const std::uint8_t> sealedRequest, std::uint16_t)
{
    return Bytes(sealedRequest.begin(), sealedRequest.end());
}

// mbapFrame drops the CRC and puts the MBAP header in front.
Bytes wrapMbap(std::span<const std::uint8_t> sealedRequest, std::uint16_t transaction)
{
    return mbapFrame(transaction, sealedRequest);
}

// A serial frame carries no length: the request says how long its reply is, and an exception
// (the function code with its top bit set) is five bytes whatever was asked.
FrameExtent rtuReplyExtent(std::span<const std::uint8_t> received, const ReplyExpectation &expected)
{
    // Example: a read of 8 registers with function 3 waits for 21 bytes, but once the second byte
    // is 0x83 only 5.
    std::size_t length = std::size_t(expected.rtuLength());
    if (expected.kind == ReplyExpectation::Kind::Read && received.size() >= 2
        && received[1] == (expected.function | kExceptionFlag))
        length = std::size_t(kExceptionReplyLength);
    // The size goes back even while incomplete, so the caller knows how many bytes to wait for.
    if (received.size() < length)
        return {FrameExtent::State::Incomplete, length};
    return {FrameExtent::State::Whole, length};
}

FrameExtent rtuOwnExtent(std::span<const std::uint8_t>)
{
    // A serial frame never says its own length, so size 0 means unknown.
    return {FrameExtent::State::Incomplete, 0};
}

FrameExtent mbapOwnExtent(std::span<const std::uint8_t> received)
{
    const Adu adu = firstAdu(received);
    switch (adu.state) {
    case Adu::State::Broken:
        return {FrameExtent::State::Broken, 0};
    case Adu::State::Whole:
        return {FrameExtent::State::Whole, adu.size};
    case Adu::State::Incomplete:
        break;
    }
    // Before the length field has come, kMbapUnitOffset bytes are asked for; after it, the whole
    // header plus the length it gives.
    return {FrameExtent::State::Incomplete,
            received.size() >= kMbapUnitOffset ? kMbapUnitOffset + adu.header.length : kMbapUnitOffset};
}

FrameExtent mbapReplyExtent(std::span<const std::uint8_t> received, const ReplyExpectation &expected)
{
    // Once the length field is there it tells; before, the reply that was asked for.
    const FrameExtent own = mbapOwnExtent(received);
    // Until the header says more, the size expected is mbapLength of the expected serial length.
    if (own.state == FrameExtent::State::Incomplete && received.size() < kMbapUnitOffset)
        return {FrameExtent::State::Incomplete, std::size_t(mbapLength(expected.rtuLength()))};
    return own;
}

ReplyCheck rtuCheck(std::span<const std::uint8_t> received, const ReplyExpectation &expected)
{
    if (expected.kind == ReplyExpectation::Kind::AddressQuery)
        return checkAddressReply(received);
    return checkReadReply(expected.address, expected.function, expected.registers, received);
}

ReplyCheck mbapCheck(std::span<const std::uint8_t> received, const ReplyExpectation &expected)
{
    if (expected.kind == ReplyExpectation::Kind::AddressQuery)
        return checkMbapAddressReply(expected.transaction, received);
    return checkMbapReadReply(expected.transaction, expected.address, expected.function, expected.registers, received);
}

// A serial frame has no transaction id.
std::optional<std::uint16_t> noTransaction(std::span<const std::uint8_t>) { return std::nullopt; }

std::optional<std::uint16_t> mbapTransaction(std::span<const std::uint8_t> frame)
{
    // firstAdu fills the transaction as soon as two bytes are there, even when the header is not
    // yet whole or is broken.
    if (frame.size() < 2)
        return std::nullopt;
    return firstAdu(frame).header.transaction;
}

// Unit at offset 0, a two-byte CRC after the PDU, and a length known only from the request.
constexpr Framing kRtu{
    .kind = FramingKind::Rtu,
    .unitOffset = 0,
    .trailerLength = 2,
    .selfDelimiting = false,
    .wrap = wrapRtu,
    .ownExtent = rtuOwnExtent,
    .replyExtent = rtuReplyExtent,
    .check = rtuCheck,
    .transactionOf = noTransaction,
};

// Unit after the MBAP header, no trailer, and a length that the header itself gives.
constexpr Framing kModbusTcp{
    .kind = FramingKind::ModbusTcp,
    .unitOffset = kMbapUnitOffset,
    .trailerLength = 0,
    .selfDelimiting = true,
    .wrap = wrapMbap,
    .ownExtent = mbapOwnExtent,
    .replyExtent = mbapReplyExtent,
    .check = mbapCheck,
    .transactionOf = mbapTransaction,
};

} // namespace

// The register count comes from bytes 4 and 5, as a serial request carries it.
ReplyExpectation ReplyExpectation::read(const Frame8 &request, std::uint16_t transaction)
{
    return {.kind = Kind::Read,
            .address = request[0],
            .function = request[1],
            .registers = wordOf(request[4], request[5]),
            .transaction = transaction};
}

ReplyExpectation ReplyExpectation::addressQuery(std::uint16_t transaction)
{
    return {.kind = Kind::AddressQuery, .address = kQueryAddress, .function = kQueryFunction, .transaction = transaction};
}

int ReplyExpectation::rtuLength() const
{
    return kind == Kind::AddressQuery ? kAddressReplyLength : readReplyLength(registers);
}

// Example: a read of 8 registers is 21 serial bytes, 19 without the CRC; the serial framing adds 0
// + 2 to make 21, Modbus TCP adds unitOffset and 0.
std::size_t Framing::replyLength(const ReplyExpectation &expected) const
{
    // The serial frame's address and PDU, after this framing's header and before its trailer.
    const std::size_t unitAndPdu = std::size_t(expected.rtuLength()) - 2;
    return unitOffset + unitAndPdu + trailerLength;
}

std::span<const std::uint8_t> Framing::pduOf(std::span<const std::uint8_t> frame) const
{
    if (frame.size() <= unitOffset)
        return {};
    // A frame too short to have its trailer (an address answer of one byte) is all PDU.
    const std::size_t body = frame.size() - unitOffset;
    // Example: a serial 21-byte frame gives 19 bytes from offset 0; a one-byte frame gives that
    // byte, since 1 is not more than 2.
    return frame.subspan(unitOffset, body > trailerLength ? body - trailerLength : body);
}

const Framing &framingOf(FramingKind kind)
{
    // Every kind other than ModbusTcp gets the serial table.
    return kind == FramingKind::ModbusTcp ? kModbusTcp : kRtu;
}

} // namespace orvane::protocol
