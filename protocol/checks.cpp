#include "protocol/checks.h"

#include "protocol/crc.h"
#include "protocol/hex.h"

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
    if (isExceptionReply(function, received)) {
        if (received[0] != address)
            return {ReplyFault::OtherAddress};
        return {ReplyFault::Exception, received[2]};
    }
    const std::size_t length = std::size_t(readReplyLength(registers));
    if (received.size() < length || !crcMatches(received.first(length)))
        return {ReplyFault::BadCrc};
    if (received[0] != address)
        return {ReplyFault::OtherAddress};
    if (received[1] != function)
        return {ReplyFault::OtherFunction};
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

std::string faultText(const ReplyCheck &check)
{
    switch (check.fault) {
    case ReplyFault::None: return {};
    case ReplyFault::BadCrc: return "CRC错误";
    case ReplyFault::OtherAddress: return "地址不符";
    case ReplyFault::OtherFunction: return "功能码不符";
    case ReplyFault::WrongCount: return "字节数不符";
    case ReplyFault::Exception: return "异常码" + hexByte(check.exceptionCode);
    case ReplyFault::AddressOutOfRange: return "地址超出范围";
    case ReplyFault::BadHeader: return "报文头错误";
    case ReplyFault::StaleTransaction: return "事务号不符";
    }
    return {};
}

} // namespace orvane::protocol
