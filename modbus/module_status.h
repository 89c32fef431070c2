#pragma once

#include "modbus/readings.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvane {

// What is known of one module on the line, from the requests made to it and its replies: the
// overview's polling keeps it for the modules it polls, listening for every address heard.
struct ModuleStatus
{
    int address = 0;
    std::optional<Reading> last;  // the last reading, good or not
    QDateTime lastGood;           // of the last good reply
    ReadingStatus lastFailure{};  // why the last failed request failed
    // The registers that the request of `last` asked for.
    std::uint16_t start = 0;
    std::uint16_t count = 0;
    long long requests = 0;
    long long good = 0;
    long long failures = 0;
};

} // namespace orvane
