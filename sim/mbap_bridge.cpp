/*
 * Converts a Modbus TCP byte stream into requests that carry serial frames, and wraps replies back
 * into ADUs, all through the shared ModbusTcp framing. Bytes that do not yet make a whole ADU stay
 * in m_buffer between receive calls, so an ADU split across reads is completed later.
 */
#include "sim/mbap_bridge.h"

#include "protocol/crc.h"
#include "protocol/framing.h"

namespace orvane::sim {

namespace {

const protocol::Framing &modbusTcp() { return protocol::framingOf(protocol::FramingKind::ModbusTcp); }

} // namespace

bool MbapBridge::receive(std::span<const std::uint8_t> bytes, std::vector<Request> &out)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    for (;;) {
        const protocol::FrameExtent extent = modbusTcp().ownExtent(m_buffer);
        if (extent.state == protocol::FrameExtent::State::Broken) {
            m_buffer.clear();
            return false;
        }
        if (extent.state == protocol::FrameExtent::State::Incomplete)
            return true;
        const std::span adu = std::span<const std::uint8_t>(m_buffer).first(extent.size);
        const std::span pdu = modbusTcp().pduOf(adu);
        Request request{modbusTcp().transactionOf(adu).value_or(0), Bytes(pdu.begin(), pdu.end())};
        protocol::appendCrc(request.frame);
        out.push_back(std::move(request));
        // Only the consumed ADU is erased, so the bytes of the next one move to the front for the
        // loop's next pass.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(extent.size));
    }
}

Bytes MbapBridge::reply(std::uint16_t transaction, const Bytes &frame)
{
    return modbusTcp().wrap(frame, transaction);
}

} // namespace orvane::sim
