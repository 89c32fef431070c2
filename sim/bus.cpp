#include "sim/bus.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace orvane::sim {

Bus::Bus(const std::vector<ModuleSetup> &modules)
{
    m_modules.reserve(modules.size());
    for (const ModuleSetup &setup : modules)
        m_modules.emplace_back(setup);
}

std::vector<Reply> Bus::receive(std::span<const std::uint8_t> bytes)
{
    // Every module parses the same bytes into the same frames, so replies that carry the same
    // frame number answer the same request and go out at the same moment.
    std::vector<std::vector<Reply>> each;
    each.reserve(m_modules.size());
    for (Module &m : m_modules)
        each.push_back(m.receive(bytes));

    std::vector<Reply> out;
    std::vector<std::size_t> at(each.size(), 0);
    for (;;) {
        // The next frame answered: the smallest request index among the modules' next replies.
        std::optional<std::uint64_t> frame;
        for (std::size_t i = 0; i < each.size(); ++i)
            if (at[i] < each[i].size())
                frame = std::min(frame.value_or(UINT64_MAX), each[i][at[i]].frame);
        if (!frame)
            break;
        std::vector<Reply> together;
        for (std::size_t i = 0; i < each.size(); ++i)
            if (at[i] < each[i].size() && each[i][at[i]].frame == *frame)
                together.push_back(std::move(each[i][at[i]++]));
        if (together.size() == 1) {
            out.push_back(std::move(together.front()));
        } else {
            const bool faulty = std::any_of(together.begin(), together.end(), [](const Reply &r) { return r.faulty; });
            out.push_back(Reply{collision(together), faulty, *frame});
        }
    }
    return out;
}

void Bus::lineSilent()
{
    for (Module &m : m_modules)
        m.lineSilent();
}

std::size_t Bus::buffered() const
{
    std::size_t most = 0;
    for (const Module &m : m_modules)
        most = std::max(most, m.buffered());
    return most;
}

Bytes Bus::collision(std::span<const Reply> replies)
{
    std::size_t longest = 0;
    for (const Reply &r : replies)
        longest = std::max(longest, r.bytes.size());
    // Where a reply has ended its driver is idle (all ones) and no longer pulls the line low.
    Bytes mixed(longest, 0xFF);
    for (const Reply &r : replies)
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            mixed[i] &= r.bytes[i];
    return mixed;
}

} // namespace orvane::sim
