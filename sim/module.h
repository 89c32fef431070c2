#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace orvane::sim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kRegisterCount = 24;
inline constexpr int kChannelCount = 4;
// Every request the module handles is eight bytes: address, function, four data bytes, CRC.
inline constexpr std::size_t kRequestLength = 8;
// The address query goes to this address whatever the module's own address is.
inline constexpr std::uint8_t kQueryAddress = 0xFA;
inline constexpr std::uint8_t kQueryFunction = 0x25;
inline constexpr std::uint16_t kFaultValue = 0xFFFF;

struct ModuleSetup
{
    std::uint8_t address = 1;  // 1 to 63, as the module's DIP switch allows
    std::array<std::optional<std::uint16_t>, kRegisterCount> pinned{};
    std::array<bool, kChannelCount> faulty{};
    std::uint64_t seed = 1;
};

// The module's side of the bus, without any I/O: bytes from the line go in, replies come out.
class Module
{
public:
    explicit Module(const ModuleSetup &setup);

    // Appends what came off the line and answers every request that is now complete, in order.
    // A frame to another address, a broadcast or a frame with a bad CRC gets no reply; a head
    // that fails the CRC loses one byte at a time, so a frame behind garbage is still found.
    std::vector<Bytes> receive(std::span<const std::uint8_t> bytes);

    // The line has been quiet for longer than the gap between frames: a partial frame is dead.
    void lineSilent() { m_buffer.clear(); }

    std::size_t buffered() const { return m_buffer.size(); }

    // What register `index` (0 to 23) reads now: a fault, a pinned value or the measurement.
    std::uint16_t registerValue(int index) const;

private:
    std::optional<Bytes> answer(std::span<const std::uint8_t, kRequestLength> frame);
    Bytes exception(std::uint8_t function, std::uint8_t code) const;
    void drift();
    int step(int span);

    ModuleSetup m_setup;
    Bytes m_buffer;
    std::mt19937_64 m_random;
    // Measurements in hundredths of a degree and of a percent.
    std::array<int, kChannelCount> m_temperature{};
    std::array<int, kChannelCount> m_humidity{};
};

} // namespace orvane::sim
