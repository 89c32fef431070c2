#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::protocol {

using Bytes = std::vector<std::uint8_t>;

// Both requests the tool sends are eight bytes: address, function code, four data bytes, and
// the CRC of bytes 0 to 5 in bytes 6 (low-order byte) and 7.
inline constexpr std::size_t kRequestLength = 8;
using Frame8 = std::array<std::uint8_t, kRequestLength>;

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kReadInputRegisters = 0x04;
// An exception reply repeats the function code with this bit set, then its code.
inline constexpr std::uint8_t kExceptionFlag = 0x80;
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;

// The module answers the address query at this address, whatever its own address is.
inline constexpr std::uint8_t kQueryAddress = 0xFA;
inline constexpr std::uint8_t kQueryFunction = 0x25;
// The module's answer to the query: six bytes, the first of which is its address (1 to 63,
// set by its DIP switch). Nothing more of it is known.
inline constexpr int kAddressReplyLength = 6;
inline constexpr std::uint8_t kLowestModuleAddress = 1;
inline constexpr std::uint8_t kHighestModuleAddress = 63;

// A register read reply: address, function code, byte count, two bytes a register, CRC.
constexpr int readReplyLength(int registers) { return registers * 2 + 5; }
inline constexpr int kExceptionReplyLength = 5;

// Bytes 0 to 5 of a register read request from the four whole numbers of the request boxes;
// a value that does not fit a byte leaves its 0, and the high-order bytes of start and count
// are always 0. Bytes 6 and 7 are left 0 for the CRC.
struct ReadRequest
{
    std::optional<double> address;
    std::optional<double> function;
    std::optional<double> start;
    std::optional<double> count;
};
Frame8 readRequestBody(const ReadRequest &boxes);

// Bytes 0 to 5 of the address query (FA 25 02 00 00 01); 6 and 7 left for the CRC.
Frame8 addressQueryBody();

// The CRC of bytes 0 to 5 into bytes 6 and 7.
void sealRequest(Frame8 &frame);

// A register read request of `count` registers from `start` at `address`, sealed.
Frame8 readRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count);

// A request as the module reads it off the line: any eight bytes whose CRC matches.
struct Request
{
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    std::uint16_t start = 0;   // bytes 2 and 3, high-order first
    std::uint16_t count = 0;   // bytes 4 and 5
};
std::optional<Request> parseRequest(std::span<const std::uint8_t, kRequestLength> frame);
bool isAddressQuery(const Request &request);

// The replies the module sends, each with its CRC.
Bytes readReply(std::uint8_t address, std::uint8_t function, std::span<const std::uint16_t> registers);
Bytes exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code);
// Of the address reply only the first byte and the length are known; the simulated module
// fills the rest with bytes of its own.
Bytes addressReply(std::uint8_t address);

} // namespace orvane::protocol
