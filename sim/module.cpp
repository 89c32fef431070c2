#include "sim/module.h"

#include "modbus/crc16.h"

#include <algorithm>

namespace orvane::sim {

namespace {

// Plausible indoor readings, in hundredths; the random walk stays inside these bands.
constexpr int kTemperatureLow = 2000;
constexpr int kTemperatureHigh = 3000;
constexpr int kHumidityLow = 3000;
constexpr int kHumidityHigh = 7000;
constexpr int kTemperatureStep = 5;
constexpr int kHumidityStep = 20;

constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalAddress = 0x02;

std::uint16_t word(std::uint8_t high, std::uint8_t low)
{
    return static_cast<std::uint16_t>(high << 8 | low);
}

} // namespace

Module::Module(const ModuleSetup &setup)
    : m_setup(setup)
    , m_random(setup.seed)
{
    for (int c = 0; c < kChannelCount; ++c) {
        m_temperature[c] = kTemperatureLow + int(m_random() % (kTemperatureHigh - kTemperatureLow + 1));
        m_humidity[c] = kHumidityLow + int(m_random() % (kHumidityHigh - kHumidityLow + 1));
    }
}

std::vector<Bytes> Module::receive(std::span<const std::uint8_t> bytes)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    std::vector<Bytes> replies;
    std::size_t head = 0;
    while (m_buffer.size() - head >= kRequestLength) {
        const std::span<const std::uint8_t, kRequestLength> frame(m_buffer.data() + head, kRequestLength);
        if (!crcMatches(frame)) {
            ++head;
            continue;
        }
        if (auto reply = answer(frame))
            replies.push_back(std::move(*reply));
        head += kRequestLength;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(head));
    return replies;
}

std::uint16_t Module::registerValue(int index) const
{
    if (index < 0 || index >= kRegisterCount)
        return 0;
    if (index < 2 * kChannelCount && m_setup.faulty[index / 2])
        return kFaultValue;
    if (m_setup.pinned[index])
        return *m_setup.pinned[index];
    if (index >= 2 * kChannelCount)
        return 0;
    const int value = index % 2 == 0 ? m_temperature[index / 2] : m_humidity[index / 2];
    return static_cast<std::uint16_t>(value);
}

std::optional<Bytes> Module::answer(std::span<const std::uint8_t, kRequestLength> frame)
{
    const std::uint8_t address = frame[0];
    const std::uint8_t function = frame[1];
    const std::uint8_t own = m_setup.address;

    if (address == kQueryAddress && function == kQueryFunction) {
        Bytes reply{own, kQueryFunction, 0x01, own};
        appendCrc(reply);
        return reply;
    }
    if (address != own)
        return std::nullopt;
    if (function != 0x03 && function != 0x04)
        return exception(function, kIllegalFunction);

    const int start = word(frame[2], frame[3]);
    const int count = word(frame[4], frame[5]);
    if (count == 0 || start + count > kRegisterCount)
        return exception(function, kIllegalAddress);

    drift();
    Bytes reply{own, function, static_cast<std::uint8_t>(2 * count)};
    for (int r = start; r < start + count; ++r) {
        const std::uint16_t value = registerValue(r);
        reply.push_back(static_cast<std::uint8_t>(value >> 8));
        reply.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    appendCrc(reply);
    return reply;
}

Bytes Module::exception(std::uint8_t function, std::uint8_t code) const
{
    Bytes reply{m_setup.address, static_cast<std::uint8_t>(function | 0x80), code};
    appendCrc(reply);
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
    return int(m_random() % std::uint64_t(2 * span + 1)) - span;
}

} // namespace orvane::sim
