#pragma once

#include "protocol/frames.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::sim {

using protocol::Bytes;

// The module's side of Modbus TCP: requests come as ADUs, which the module reads as the
// serial frames they carry; its replies go back in ADUs with the request's transaction id.
class MbapBridge
{
public:
    struct Request
    {
        std::uint16_t transaction = 0;
        Bytes frame;  // address, PDU and a CRC of its own
    };

    // Takes what came off the connection; every request that is now whole goes into `out`.
    // False for a broken header: the stream has lost its framing and the connection must go.
    bool receive(std::span<const std::uint8_t> bytes, std::vector<Request> &out);

    // The ADU of the module's reply (its CRC dropped).
    static Bytes reply(std::uint16_t transaction, const Bytes &frame);

    void reset() { m_buffer.clear(); }

private:
    Bytes m_buffer;
};

} // namespace orvane::sim
