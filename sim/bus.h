#pragma once

#include "sim/module.h"

#include <cstddef>
#include <span>
#include <vector>

namespace orvane::sim {

// Several modules on one RS-485 line, each at its own address. Every module hears every byte;
// a read reaches the one at its address. The address query is answered by all of them at the
// same moment: their drivers fight over the line and the master receives one reply's worth of
// bytes in which each bit is low wherever any module drove it low (a dominant space, as on a
// line of open drivers). With more than one module that no longer names any of them.
class Bus
{
public:
    explicit Bus(const std::vector<ModuleSetup> &modules);

    // Appends what came off the line and returns what goes back on it, in order: each module's
    // replies, or, for a frame that several answered at once, their collision (marked faulty
    // when any of them was).
    std::vector<Reply> receive(std::span<const std::uint8_t> bytes);

    void lineSilent();
    std::size_t buffered() const;

    std::size_t size() const { return m_modules.size(); }
    Module &module(std::size_t i) { return m_modules[i]; }

    // The bytes the master reads when these replies go out at once.
    static Bytes collision(std::span<const Reply> replies);

private:
    std::vector<Module> m_modules;
};

} // namespace orvane::sim
