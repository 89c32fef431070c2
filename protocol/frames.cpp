/*
 * Builds the eight-byte requests in serial layout, reads requests back off the line, and builds
 * the module's replies, each ending in its CRC, low-order byte first. readRequestBody and
 * addressQueryBody fill only bytes 0 to 5, so sealRequest has to run after them; readRequest does
 * both steps itself, and the reply builders append their CRC through appendCrc.
 */
#include "protocol/frames.h"

#include "protocol/crc.h"
#include "protocol/numeric.h"
#include "protocol/registers.h"

namespace orvane::protocol {

namespace {

// A byte stays 0 when its box is empty or asByte yields no byte for its value.
void storeByte(Frame8 &frame, std::size_t index, std::optional<double> whole)
{
    if (whole)
        if (const auto b = asByte(*whole))
            frame[index] = *b;
}

} // namespace

Frame8 readRequestBody(const ReadRequest &boxes)
{
    Frame8 frame{};
    storeByte(frame, 0, boxes.address);
    storeByte(frame, 1, boxes.function);
    // Start and count fill only their low-order bytes 3 and 5; bytes 2 and 4 stay 0.
    storeByte(frame, 3, boxes.start);
    storeByte(frame, 5, boxes.count);
    return frame;
}

Frame8 addressQueryBody() { return {kQueryAddress, kQueryFunction, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00}; }

// The CRC covers bytes 0 to 5 only; sealing again after a byte changes overwrites the old CRC.
void sealRequest(Frame8 &frame)
{
    const std::uint16_t crc = crcOf(std::span(frame).first(6));
    frame[6] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[7] = static_cast<std::uint8_t>(crc >> 8);
}

Frame8 readRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count)
{
    // Start and count go high-order byte first: a start of 0x0102 gives bytes 01 02.
    Frame8 frame{address,
                 function,
                 static_cast<std::uint8_t>(start >> 8),
                 static_cast<std::uint8_t>(start & 0xFF),
                 static_cast<std::uint8_t>(count >> 8),
                 static_cast<std::uint8_t>(count & 0xFF),
                 0,
                 0};
    sealRequest(frame);
    return frame;
}

std::optional<Request> parseRequest(std::span<const std::uint8_t, kRequestLength> frame)
{
    // Any eight bytes with a good CRC make a Request; the function code is not checked here.
    if (!crcMatches(frame))
        return std::nullopt;
    return Request{frame[0], frame[1], wordOf(frame[2], frame[3]), wordOf(frame[4], frame[5])};
}

bool isAddressQuery(const Request &request)
{
    return request.address == kQueryAddress && request.function == kQueryFunction;
}

Bytes readReply(std::uint8_t address, std::uint8_t function, std::span<const std::uint16_t> registers)
{
    // Byte count first, then each register high-order byte first: two registers give a byte count
    // of 4 and 5 + 4 = 9 bytes with the CRC.
    Bytes reply{address, function, static_cast<std::uint8_t>(2 * registers.size())};
    for (std::uint16_t value : registers) {
        reply.push_back(static_cast<std::uint8_t>(value >> 8));
        reply.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    appendCrc(reply);
    return reply;
}

Bytes exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code)
{
    Bytes reply{address, static_cast<std::uint8_t>(function | kExceptionFlag), code};
    appendCrc(reply);
    return reply;
}

Bytes addressReply(std::uint8_t address)
{
    // Four bytes plus the two CRC bytes make the kAddressReplyLength of six.
    Bytes reply{address, kQueryFunction, 0x01, address};
    appendCrc(reply);
    return reply;
}

} // namespace orvane::protocol
