#pragma once

// A callgrind profile (valgrind --tool=callgrind) read back: instructions by function and by
// call, and those instructions put into kinds of work, each instruction counted once.

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::bench {

struct CallgrindProfile
{
    struct Function
    {
        std::string name;    // as callgrind names it, without its recursion mark ('2)
        std::string object;  // the library or program it is in
        std::string file;    // its source file; "???" without debug information
        std::int64_t self = 0;
    };
    struct Call
    {
        std::size_t caller = 0;
        std::size_t callee = 0;
        std::int64_t count = 0;
        std::int64_t inclusive = 0;  // the callee's instructions and everything it called, in these calls
    };
    std::vector<Function> functions;
    std::vector<Call> calls;
    std::int64_t total = 0;

    // A function's instructions and everything below it, over all its calls from other
    // functions, and how often it was called; nothing when no function has that name.
    struct Inclusive
    {
        std::int64_t instructions = 0;
        std::int64_t calls = 0;
    };
    std::optional<Inclusive> inclusive(const std::string &name) const;
};

// Reads a profile that callgrind wrote; empty with `error` set when it cannot.
CallgrindProfile readCallgrind(const QString &path, QString *error);

// A kind of work, known by the functions that do it: by name (a prefix or a regular
// expression), by the library they are in, or by the folder of their source file.
struct CostKind
{
    std::string name;
    std::vector<std::string> names;    // regular expressions, matched from the start of a name
    std::vector<std::string> objects;  // substrings of the library's path
    std::vector<std::string> folders;  // "/serial/": substrings of the source file's path
};

// The profile's instructions by kind. A function of no kind works for whoever called it: its
// instructions are shared among its callers' kinds as their calls to it weigh. So the
// innermost kind on the way to an instruction gets it, and every instruction is counted once;
// work called from nothing of a kind is "other". The kinds are tried in order for each
// function, the first that knows it taking it.
std::map<std::string, std::int64_t> costsByKind(const CallgrindProfile &profile, const std::vector<CostKind> &kinds);

} // namespace orvane::bench
