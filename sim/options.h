#pragma once

#include "sim/module.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::sim {

struct Options
{
    ModuleSetup module;
    // The modules on the line, each at its own address (module.address is the first of them).
    std::vector<std::uint8_t> addresses{1};
    // A faulty channel (0 to 3) of the module at an address: --fault A:CH.
    std::vector<std::pair<std::uint8_t, int>> moduleFaults;
    // The module at an address answers this many requests, then falls silent.
    std::vector<std::pair<std::uint8_t, int>> silentAfter;
    int baud = 19200;
    std::string link;
    std::string listen;      // serve on this TCP address instead of a pseudo-terminal
    bool modbusTcp = false;  // with listen: Modbus TCP instead of RTU frames over TCP
    bool lineTiming = false;
    double drop = 0.0;
    double corrupt = 0.0;
    int delayMs = 0;
    bool split = false;
    bool garbage = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// The options of the command line, or the text that says what is wrong with them.
// Without --seed the seed is drawn at random.
std::variant<Options, std::string> parseOptions(int argc, char **argv);

const char *usageText();

// One setup a module on the line: the common one at each address, with a seed of its own and
// what was given for that address alone.
std::vector<ModuleSetup> moduleSetups(const Options &options);

} // namespace orvane::sim
