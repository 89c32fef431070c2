/*
 * Reads a Callgrind output file into a flat table of functions, each with its self cost, plus a
 * list of caller-to-callee calls with their counts and inclusive cost, then answers two questions
 * about that table. readCallgrind walks the file line by line, keeping the current object, source
 * file, function and pending call as shared state. Names undoes the numbered name compression, and
 * recursion copies are folded into one function. CallgrindProfile::inclusive sums a function's
 * cost from the calls into it. costsByKind spreads each function's self cost over given kinds, and
 * a function of no kind inherits its callers' mix.
 */
#include "bench/callgrind_profile.h"

#include <QFile>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <unordered_map>

namespace orvane::bench {

namespace {

// Callgrind names each thing once in full, "(12) name", and later by its number alone, "(12)";
// objects, files and functions are numbered apart.
class Names
{
public:
    // "(12) name" records and returns the name, "(12)" returns the recorded one, and text without
    // a leading '(' or a ')' comes back unchanged.
    std::string resolve(const std::string &text)
    {
        if (text.empty() || text.front() != '(')
            return text;
        const std::size_t close = text.find(')');
        if (close == std::string::npos)
            return text;
        const std::string id = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            std::string name = text.substr(close + 1);
            if (!name.empty() && name.front() == ' ')
                name.erase(0, 1);
            m_names[id] = name;
            return name;
        }
        // An id never named in full yields an empty string, because operator[] inserts one.
        return m_names[id];
    }

private:
    std::unordered_map<std::string, std::string> m_names;
};

// The same function at another depth of recursion is "name'2": one function here.
std::string withoutRecursionMark(std::string name)
{
    // "f'2" becomes "f", while "a'b" and "f'" stay as they are because no digits alone follow the
    // quote.
    const std::size_t quote = name.rfind('\'');
    if (quote != std::string::npos && quote + 1 < name.size()
        && name.find_first_not_of("0123456789", quote + 1) == std::string::npos)
        name.erase(quote);
    return name;
}

// Needs a non-empty line; the reading loop skips empty lines before calling this.
bool isCostLine(const std::string &line)
{
    const char c = line.front();
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*';
}

// The first event's count on a cost line, after its position columns.
std::int64_t firstCost(const std::string &line, int positions)
{
    // With positions 1 and line "16 200 3", column 0 skips "16" and column 1 reads 200; too few
    // columns gives 0.
    std::size_t at = 0;
    for (int column = 0; column <= positions; ++column) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return 0;
        if (column == positions)
            return std::strtoll(line.c_str() + at, nullptr, 10);
        at = line.find(' ', at);
        if (at == std::string::npos)
            return 0;
    }
    return 0;
}

} // namespace

// Calls from the function to itself are left out, so recursion is not counted twice.
std::optional<CallgrindProfile::Inclusive> CallgrindProfile::inclusive(const std::string &name) const
{
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < functions.size() && !index; ++i)
        if (functions[i].name == name)
            index = i;
    if (!index)
        return std::nullopt;
    Inclusive in;
    bool called = false;
    for (const Call &c : calls) {
        if (c.callee == *index && c.caller != *index) {
            in.instructions += c.inclusive;
            in.calls += c.count;
            called = true;
        }
    }
    // Nothing else calls it, for example an entry point, so its cost is its self cost plus what it
    // spends in calls to other functions; calls stays 0.
    if (!called) {
        in.instructions = functions[*index].self;
        for (const Call &c : calls)
            if (c.caller == *index && c.callee != *index)
                in.instructions += c.inclusive;
    }
    return in;
}

CallgrindProfile readCallgrind(const QString &path, QString *error)
{
    CallgrindProfile profile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return profile;
    }
    // Objects, files and functions are numbered separately, so each needs its own table. byName
    // keeps one entry per name after the recursion mark is stripped, and the object and source of
    // the first sighting stay.
    Names objects, files, functions;
    std::unordered_map<std::string, std::size_t> byName;
    const auto function = [&](const std::string &rawName, const std::string &object, const std::string &source) {
        const std::string name = withoutRecursionMark(rawName);
        auto [it, added] = byName.try_emplace(name, profile.functions.size());
        if (added)
            profile.functions.push_back({name, object, source, 0});
        return it->second;
    };

    // One position column, the line, is assumed until a "positions:" header says otherwise.
    int positions = 1;
    std::string object, source, calleeObject, calleeFile;
    std::size_t current = 0;
    bool inFunction = false;
    constexpr std::size_t kNone = std::size_t(-1);
    std::size_t callee = kNone;
    std::int64_t callCount = -1;  // not -1: the next cost line is that call's
    while (!file.atEnd()) {
        std::string line = file.readLine().toStdString();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (isCostLine(line)) {
            const std::int64_t cost = firstCost(line, positions);
            // The cost line after "calls=" is that call's inclusive cost, not self cost; clearing
            // both afterwards makes later lines count as self cost again. Cost lines before any
            // "fn=" are dropped.
            if (callCount >= 0 && callee != kNone && inFunction) {
                profile.calls.push_back({current, callee, callCount, cost});
                callCount = -1;
                callee = kNone;
            } else if (inFunction) {
                profile.functions[current].self += cost;
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        const std::size_t colon = line.find(':');
        // A colon before any '=' marks a "key: value" header; only positions is used, and
        // "positions: instr line" gives 2.
        if (colon != std::string::npos && (eq == std::string::npos || colon < eq)) {
            const std::string key = line.substr(0, colon);
            if (key == "positions") {
                positions = 0;
                for (std::size_t at = colon + 1; (at = line.find_first_not_of(' ', at)) != std::string::npos;
                     at = line.find(' ', at))
                    ++positions;
            }
            continue;
        }
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "ob") {
            object = objects.resolve(value);
        } else if (key == "fl") {
            source = files.resolve(value);
        } else if (key == "fi" || key == "fe") {
            files.resolve(value);
        } else if (key == "fn") {
            current = function(functions.resolve(value), object, source);
            inFunction = true;
            // Callee object and file carry over to later "cfn=" lines of the same function but
            // never into the next function.
            calleeObject.clear();
            calleeFile.clear();
        } else if (key == "cob") {
            calleeObject = objects.resolve(value);
        } else if (key == "cfi" || key == "cfl") {
            calleeFile = files.resolve(value);
        } else if (key == "cfn") {
            // Without "cob=" or "cfi=" the callee is taken to share the caller's object and
            // source.
            callee = function(functions.resolve(value), calleeObject.empty() ? object : calleeObject,
                              calleeFile.empty() ? source : calleeFile);
        } else if (key == "calls") {
            callCount = std::strtoll(value.c_str(), nullptr, 10);
        }
    }
    for (const CallgrindProfile::Function &f : profile.functions)
        profile.total += f.self;
    // An error text is set even though a profile is returned, so callers can tell an empty result
    // apart.
    if (profile.total == 0 && error)
        *error = QStringLiteral("%1 holds no instructions").arg(path);
    return profile;
}

std::map<std::string, std::int64_t> costsByKind(const CallgrindProfile &profile, const std::vector<CostKind> &kinds)
{
    // Index kinds.size() is the last slot of each share vector and collects cost of no kind.
    const std::size_t other = kinds.size();
    std::vector<std::regex> namePatterns;
    for (const CostKind &kind : kinds) {
        std::string alternatives;
        for (const std::string &n : kind.names)
            alternatives += (alternatives.empty() ? "" : "|") + n;
        // Each name is a regex fragment anchored at the start of the function name; a kind with no
        // names gets "$^", which matches nothing.
        namePatterns.emplace_back(alternatives.empty() ? std::string("$^") : "^(?:" + alternatives + ")",
                                  std::regex::optimize);
    }
    // The first matching kind in the given order wins. Within one kind, objects are checked before
    // folders, then names, and object and folder tests are substring matches.
    const auto kindOf = [&](const CallgrindProfile::Function &f) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            for (const std::string &o : kinds[k].objects)
                if (f.object.find(o) != std::string::npos)
                    return k;
            for (const std::string &folder : kinds[k].folders)
                if (f.file.find(folder) != std::string::npos)
                    return k;
            if (std::regex_search(f.name, namePatterns[k]))
                return k;
        }
        return std::nullopt;
    };

    const std::size_t n = profile.functions.size();
    std::vector<std::optional<std::size_t>> own(n);
    std::vector<std::vector<double>> share(n, std::vector<double>(kinds.size() + 1, 0.0));
    for (std::size_t f = 0; f < n; ++f) {
        own[f] = kindOf(profile.functions[f]);
        // A function of a kind holds share 1.0 in its slot for good; one of no kind starts wholly
        // in "other" until its callers reshape it.
        share[f][own[f].value_or(other)] = 1.0;
    }
    std::vector<std::vector<std::size_t>> into(n);
    for (std::size_t c = 0; c < profile.calls.size(); ++c)
        if (profile.calls[c].caller != profile.calls[c].callee)
            into[profile.calls[c].callee].push_back(c);
    // Each round carries the kinds one call further down; the deepest chains of calls of no
    // kind are well under this.
    for (int round = 0; round < 200; ++round) {
        bool changed = false;
        for (std::size_t f = 0; f < n; ++f) {
            // Functions that nobody calls keep their start share.
            if (own[f] || into[f].empty())
                continue;
            std::vector<double> mix(kinds.size() + 1, 0.0);
            double weight = 0;
            for (std::size_t c : into[f]) {
                const CallgrindProfile::Call &call = profile.calls[c];
                // Callers weigh by the inclusive cost of their calls, at least 1, so weight is
                // never zero. Callers of kind 0 with cost 300 and of "other" with cost 100 give
                // 0.75 and 0.25.
                const double w = double(std::max<std::int64_t>(call.inclusive, 1));
                weight += w;
                for (std::size_t k = 0; k <= kinds.size(); ++k)
                    mix[k] += w * share[call.caller][k];
            }
            for (std::size_t k = 0; k <= kinds.size(); ++k) {
                mix[k] /= weight;
                changed = changed || std::abs(mix[k] - share[f][k]) > 1e-9;
            }
            // Shares are replaced in place, so functions later in the same round already see this
            // update.
            share[f] = std::move(mix);
        }
        // Stops once no share moved by more than 1e-9, or after 200 rounds.
        if (!changed)
            break;
    }

    std::vector<double> cost(kinds.size() + 1, 0.0);
    for (std::size_t f = 0; f < n; ++f)
        for (std::size_t k = 0; k <= kinds.size(); ++k)
            cost[k] += double(profile.functions[f].self) * share[f][k];
    std::map<std::string, std::int64_t> byKind;
    for (std::size_t k = 0; k < kinds.size(); ++k)
        byKind[kinds[k].name] += std::llround(cost[k]);
    byKind["other"] += std::llround(cost[other]);
    return byKind;
}

} // namespace orvane::bench
