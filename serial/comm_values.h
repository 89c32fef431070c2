#pragma once

namespace orvane {

// What the port controls accept of their callers.
inline constexpr int kLastCommPort = 255;

// Stores the value when it is acceptable; says whether it was.
inline bool storeIf(bool acceptable, int &field, int value)
{
    if (acceptable)
        field = value;
    return acceptable;
}

} // namespace orvane
