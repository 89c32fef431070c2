#include "sim/mbap_bridge.h"

#include "protocol/crc.h"
#include "protocol/mbap.h"

namespace orvane::sim {

bool MbapBridge::receive(std::span<const std::uint8_t> bytes, std::vector<Request> &out)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    for (;;) {
        const protocol::Adu adu = protocol::firstAdu(m_buffer);
        if (adu.state == protocol::Adu::State::Broken) {
            m_buffer.clear();
            return false;
        }
        if (adu.state == protocol::Adu::State::Incomplete)
            return true;
        Request request{adu.header.transaction,
                        Bytes(m_buffer.begin() + std::ptrdiff_t(protocol::kMbapUnitOffset), m_buffer.begin() + std::ptrdiff_t(adu.size))};
        protocol::appendCrc(request.frame);
        out.push_back(std::move(request));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(adu.size));
    }
}

Bytes MbapBridge::reply(std::uint16_t transaction, const Bytes &frame)
{
    return protocol::mbapFrame(transaction, frame);
}

} // namespace orvane::sim
