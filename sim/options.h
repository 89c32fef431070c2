#pragma once

#include "sim/module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::sim {

// A master of the simulator's own that polls the modules as a PLC would (--master): one read of
// the same registers from each address in turn.
struct MasterSetup
{
    std::vector<std::uint8_t> addresses;
    std::uint8_t function = 3;
    std::uint16_t start = 0;
    std::uint16_t count = 8;
    int intervalMs = 100;  // from one request to the next, or more when an exchange takes longer
    int polls = -1;        // requests in all, then it stops; -1: until the simulator is stopped
};

struct Options
{
    ModuleSetup module;
    // The modules on the line, each at its own address (module.address is the first of them).
    std::vector<std::uint8_t> addresses{1};
    // A faulty channel (0 to 3) of the module at an address: --fault A:CH.
    std::vector<std::pair<std::uint8_t, int>> moduleFaults;
    // The module at an address answers this many requests, then falls silent.
    std::vector<std::pair<std::uint8_t, int>> silentAfter;
    // The module at an address has its Nth reply lost on the line: --drop-once A:N.
    std::vector<std::pair<std::uint8_t, int>> lostReplies;
    int baud = 19200;
    std::string link;
    std::string listen;      // serve on this TCP address instead of a pseudo-terminal
    bool modbusTcp = false;  // with listen: Modbus TCP instead of RTU frames over TCP
    std::optional<MasterSetup> master;
    bool relay = false;   // three ends for someone else's master and slave, and a listener
    int latencyMs = 16;   // the listening end's adapter hands over what came every this many ms
    bool lineTiming = false;
    double drop = 0.0;
    double corrupt = 0.0;
    int delayMs = 0;
    // With listen: a reply waits this long for the next one, and the two go out together.
    int glueMs = 0;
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
