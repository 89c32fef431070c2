/*
 * Wraps serial frames in the MBAP header and reads incoming ADUs field by field. The checks of a
 * reply start from firstAdu, let headerFault reject a header that is not whole or a transaction
 * that is not the one sent, and only then compare the unit and the PDU with what was asked.
 */
#include "protocol/mbap.h"

namespace orvane::protocol {

namespace {

// A two-byte field, high-order byte first.
std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint16_t((bytes[at] << 8) | bytes[at + 1]);
}

void putWord(Bytes &bytes, std::uint16_t word)
{
    bytes.push_back(std::uint8_t(word >> 8));
    bytes.push_back(std::uint8_t(word & 0xFF));
}

// A whole ADU of this transaction, or why the bytes are not one.
std::optional<ReplyCheck> headerFault(std::uint16_t transaction, const Adu &adu)
{
    // A header that is still incomplete and one that is broken both count as BadHeader.
    if (adu.state != Adu::State::Whole)
        return ReplyCheck{ReplyFault::BadHeader};
    if (adu.header.transaction != transaction)
        return ReplyCheck{ReplyFault::StaleTransaction};
    return std::nullopt;
}

} // namespace

Bytes mbapFrame(std::uint16_t transaction, std::span<const std::uint8_t> rtuFrame)
{
    // Address and PDU: everything but the two CRC bytes.
    const std::size_t body = rtuFrame.size() >= 3 ? rtuFrame.size() - 2 : rtuFrame.size();
    Bytes adu;
    adu.reserve(kMbapUnitOffset + body);
    putWord(adu, transaction);
    putWord(adu, 0);
    putWord(adu, std::uint16_t(body));
    adu.insert(adu.end(), rtuFrame.begin(), rtuFrame.begin() + std::ptrdiff_t(body));
    return adu;
}

Adu firstAdu(std::span<const std::uint8_t> received)
{
    Adu adu;
    // Each field is judged as soon as it has arrived, so that a broken header is known before
    // the bytes it claims.
    if (received.size() >= 2)
        adu.header.transaction = wordAt(received, 0);
    if (received.size() >= 4) {
        adu.header.protocol = wordAt(received, 2);
        // A protocol id other than 0 is rejected as soon as its four bytes have come, before any
        // length is read.
        if (adu.header.protocol != 0) {
            adu.state = Adu::State::Broken;
            return adu;
        }
    }
    if (received.size() < kMbapUnitOffset)
        return adu;
    adu.header.length = wordAt(received, 4);
    // The length must cover at least a unit id and a function code, and no more than
    // kMbapLongestLength.
    if (adu.header.length < 2 || adu.header.length > kMbapLongestLength) {
        adu.state = Adu::State::Broken;
        return adu;
    }
    const std::size_t size = kMbapUnitOffset + adu.header.length;
    if (received.size() < size)
        return adu;
    // The unit id is read only once the whole ADU has come.
    adu.header.unit = received[kMbapUnitOffset];
    adu.state = Adu::State::Whole;
    adu.size = size;
    return adu;
}

ReplyCheck checkMbapReadReply(std::uint16_t transaction, std::uint8_t unit, std::uint8_t function,
                              int registers, std::span<const std::uint8_t> received)
{
    const Adu adu = firstAdu(received);
    if (const auto fault = headerFault(transaction, adu))
        return *fault;
    if (adu.header.unit != unit)
        return {ReplyFault::OtherAddress};
    // Example: a reply to 8 registers has PDU 03 10 and 16 data bytes, 18 bytes in all, with
    // pdu[1] = 16.
    const std::span pdu = received.subspan(kMbapHeaderLength, adu.size - kMbapHeaderLength);
    // An exception counts only when the PDU is exactly its function and its code.
    if (pdu[0] == (function | kExceptionFlag) && pdu.size() == 2)
        return {ReplyFault::Exception, pdu[1]};
    if (pdu[0] != function)
        return {ReplyFault::OtherFunction};
    if (pdu.size() < 2 || pdu[1] != 2 * registers || pdu.size() != std::size_t(2 + 2 * registers))
        return {ReplyFault::WrongCount};
    return {};
}

ReplyCheck checkMbapAddressReply(std::uint16_t transaction, std::span<const std::uint8_t> received)
{
    const Adu adu = firstAdu(received);
    if (const auto fault = headerFault(transaction, adu))
        return *fault;
    // The address reply is judged on the bytes from the unit id to the end of the ADU.
    return checkAddressReply(received.subspan(kMbapUnitOffset, adu.size - kMbapUnitOffset));
}

} // namespace orvane::protocol
