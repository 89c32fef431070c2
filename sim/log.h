#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace orvane::sim {

// --verbose: each line stamped with the seconds since the start, on stderr.
class Log
{
public:
    explicit Log(bool verbose) : m_verbose(verbose) {}

    void operator()(const std::string &text) const
    {
        if (!m_verbose)
            return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        std::fprintf(stderr, "[%10.6f] %s\n", seconds, text.c_str());
    }

    std::chrono::steady_clock::time_point started() const { return m_started; }

private:
    bool m_verbose;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

} // namespace orvane::sim
