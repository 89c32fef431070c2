/*
 * Plays one temperature and humidity module on a serial line. receive buffers the incoming bytes
 * and slides over them until a request parses, then hands each request to answer. answer applies
 * the address filter, falling silent, lost replies and the setup's test faults; answerRead then
 * builds the reply. Each read that passes its checks calls drift, which moves every channel's
 * readings one random step held within fixed bands. The generator is seeded from the setup, so a
 * given seed gives the same readings.
 */
#include "sim/module.h"

#include "protocol/crc.h"

#include <algorithm>

namespace orvane::sim {

using namespace protocol;

namespace {

// Plausible indoor readings, in hundredths; the random walk stays inside these bands.
constexpr int kTemperatureLow = 2000;
constexpr int kTemperatureHigh = 3000;
constexpr int kHumidityLow = 3000;
constexpr int kHumidityHigh = 7000;
constexpr int kTemperatureStep = 5;
constexpr int kHumidityStep = 20;

} // namespace

Module::Module(const ModuleSetup &setup)
    : m_setup(setup)
    , m_random(setup.seed)
{
    for (int c = 0; c < kChannelCount; ++c) {
        // Starting values are uniform over the whole band, ends included: the temperature draw is
        // taken modulo 1001, so it lands from 2000 to 3000.
        m_temperature[c] = kTemperatureLow + int(m_random() % (kTemperatureHigh - kTemperatureLow + 1));
        m_humidity[c] = kHumidityLow + int(m_random() % (kHumidityHigh - kHumidityLow + 1));
    }
}

std::vector<Reply> Module::receive(std::span<const std::uint8_t> bytes)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    std::vector<Reply> replies;
    std::size_t head = 0;
    // head marks how far the scan has got; a parse is tried only while a whole request's length
    // remains past it.
    while (m_buffer.size() - head >= kRequestLength) {
        const auto request = parseRequest(std::span<const std::uint8_t, kRequestLength>(m_buffer.data() + head, kRequestLength));
        if (!request) {
            // A head that does not parse moves the scan on by a single byte, so a good frame
            // behind garbage is still reached.
            ++head;
            continue;
        }
        if (auto reply = answer(*request)) {
            reply->frame = m_frames;
            replies.push_back(std::move(*reply));
        }
        // Every parsed request is counted, answered or not, so Reply::frame numbers frames off the
        // line rather than replies.
        ++m_frames;
        head += kRequestLength;
    }
    // The consumed bytes go in one erase; a tail shorter than a request waits for the next call or
    // for lineSilent.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(head));
    return replies;
}

std::uint16_t Module::registerValue(int index) const
{
    if (index < 0 || index >= kRegisterCount)
        return 0;
    // The fault mark covers both registers of channel index / 2 and wins over a pin; pins also
    // reach registers past the values, which otherwise read 0. Register 5, for example, reads
    // m_humidity[2].
    if (index < kValueCount && m_setup.faulty[index / 2])
        return kFaultMark;
    if (m_setup.pinned[index])
        return *m_setup.pinned[index];
    if (index >= kValueCount)
        return 0;
    const int value = index % 2 == 0 ? m_temperature[index / 2] : m_humidity[index / 2];
    return static_cast<std::uint16_t>(value);
}

std::optional<Reply> Module::answer(const Request &request)
{
    const std::uint8_t own = m_setup.address;
    const ReplyFaults &faults = m_setup.faults;
    if (!isAddressQuery(request) && request.address != own)
        return std::nullopt;
    // A module that has gone quiet (its supply lost, say) answers nothing at all.
    if (m_setup.answers >= 0 && m_answered >= m_setup.answers)
        return std::nullopt;
    // Raised before the loss check, so lost numbers count from 1 and include the answer to the
    // address query.
    ++m_answered;
    if (isAddressQuery(request))
        return lostOnTheLine() ? std::nullopt : std::optional(Reply{addressReply(own), faults.first < 0});
    // With faults.first = 2, the first two read replies are faulty and the third onward are not;
    // address-query replies do not use up this count.
    const bool faulty = faults.first < 0 || m_readReplies < faults.first;
    ++m_readReplies;
    Bytes reply = answerRead(request, faulty);
    if (faulty)
        reply.insert(reply.end(), std::size_t(faults.pad), 0x00);
    // A lost reply was made all the same: the readings walk on as if it had arrived.
    if (lostOnTheLine())
        return std::nullopt;
    return Reply{std::move(reply), faulty};
}

bool Module::lostOnTheLine() const
{
    return std::find(m_setup.lost.begin(), m_setup.lost.end(), m_answered) != m_setup.lost.end();
}

Bytes Module::answerRead(const Request &request, bool faulty)
{
    const ReplyFaults none;
    const ReplyFaults &faults = faulty ? m_setup.faults : none;
    const std::uint8_t from = faults.answerAs.value_or(m_setup.address);
    if (request.function != kReadHoldingRegisters && request.function != kReadInputRegisters)
        return exceptionReply(from, request.function, kIllegalFunction);
    if (request.count == 0 || request.start + request.count > kRegisterCount)
        return exceptionReply(from, request.function, kIllegalDataAddress);
    if (faults.exception)
        return exceptionReply(from, request.function, *faults.exception);

    drift();
    std::array<std::uint16_t, kRegisterCount> values{};
    for (int r = 0; r < request.count; ++r)
        values[std::size_t(r)] = registerValue(request.start + r);
    const std::uint8_t function = !faults.wrongFunction ? request.function
                                  : request.function == kReadHoldingRegisters ? kReadInputRegisters
                                                                              : kReadHoldingRegisters;
    Bytes reply = readReply(from, function, std::span(values).first(request.count));
    if (faults.wrongCount) {
        // The byte count claims two more bytes than follow; the old CRC is cut off and a fresh one
        // appended, so the frame still passes its CRC.
        reply[2] = static_cast<std::uint8_t>(reply[2] + 2);
        reply.resize(reply.size() - 2);
        appendCrc(reply);
    }
    return reply;
}

// One small step per read keeps successive readings close, as a real sensor's would be.
void Module::drift()
{
    for (int c = 0; c < kChannelCount; ++c) {
        m_temperature[c] = std::clamp(m_temperature[c] + step(kTemperatureStep), kTemperatureLow, kTemperatureHigh);
        m_humidity[c] = std::clamp(m_humidity[c] + step(kHumidityStep), kHumidityLow, kHumidityHigh);
    }
}

int Module::step(int span)
{
    // Uniform over -span to span: with span 5, the draw modulo 11 gives 0 to 10, less 5.
    return int(m_random() % std::uint64_t(2 * span + 1)) - span;
}

} // namespace orvane::sim
