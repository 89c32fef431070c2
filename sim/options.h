#pragma once

#include "sim/module.h"

#include <string>
#include <variant>

namespace orvane::sim {

struct Options
{
    ModuleSetup module;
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

} // namespace orvane::sim
