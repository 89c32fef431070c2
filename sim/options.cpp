/*
 * Reads the command line into Options and turns them into one ModuleSetup per module address.
 * parseOptions walks the arguments once, taking each value after '=' or from the next argument and
 * checking it with the range-bounded parsers here. Only after every argument is read does it check
 * that per-address options name a module on the line and that the options go together. The
 * simulated master's settings are gathered in a local MasterSetup and kept only if --master
 * appears, so --read may come before it. moduleSetups then copies the shared module setup for each
 * address, gives each a seed of its own and applies the faults, silences and lost replies aimed at
 * that address.
 */
#include "sim/options.h"

#include <algorithm>
#include "sim/tcp_listen.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace orvane::sim {

namespace {

template<typename T>
std::optional<T> parseNumber(std::string_view text, T low, T high)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only text that from_chars consumes whole, with a value in the inclusive range, is accepted:
    // '12x' stops at the x and fails, an empty string fails, and for an unsigned T a leading '-'
    // fails. The range test is negated so that a NaN, which from_chars can give for double, fails
    // every comparison and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high))
        return std::nullopt;
    return value;
}

// R=V: a register from 0 to 23 and its raw value; a negative value stands for its two's complement.
bool parsePin(std::string_view text, ModuleSetup &setup)
{
    // Without '=' the text is no pin.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        return false;
    const auto index = parseNumber<int>(text.substr(0, eq), 0, protocol::kRegisterCount - 1);
    const auto value = parseNumber<int>(text.substr(eq + 1), -32768, 65535);
    if (!index || !value)
        return false;
    // A negative value wraps on the cast: -100 becomes 65436. A later pin of the same register
    // replaces an earlier one.
    setup.pinned[*index] = static_cast<std::uint16_t>(*value);
    return true;
}

std::uint64_t mixed(std::uint64_t z)
{
    // A fixed increment, then two xor-shift-and-multiply rounds and a final xor-shift, so inputs
    // one apart give outputs that differ in many bits.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A:N, the address of one of the modules and a number from low to high.
std::optional<std::pair<std::uint8_t, int>> parseAddressed(std::string_view text, int low, int high)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // The address must lie in the module address range; the caller sets the range of the number.
    const auto address = parseNumber<int>(text.substr(0, colon), protocol::kLowestModuleAddress,
                                          protocol::kHighestModuleAddress);
    const auto n = parseNumber<int>(text.substr(colon + 1), low, high);
    if (!address || !n)
        return std::nullopt;
    return std::pair{static_cast<std::uint8_t>(*address), *n};
}

// A,B,C: distinct addresses from 1 to `highest`.
bool parseAddresses(std::string_view text, std::vector<std::uint8_t> &addresses,
                    int highest = protocol::kHighestModuleAddress)
{
    // Cleared first, so a repeated option replaces the earlier list rather than adding to it.
    addresses.clear();
    for (;;) {
        const auto comma = text.find(',');
        // With no comma left, substr takes the whole rest. An empty piece, as in '1,,2' or after a
        // trailing comma, parses as nothing and fails, and so does an address listed twice.
        const auto n = parseNumber<int>(text.substr(0, comma), protocol::kLowestModuleAddress, highest);
        if (!n || std::find(addresses.begin(), addresses.end(), *n) != addresses.end())
            return false;
        addresses.push_back(static_cast<std::uint8_t>(*n));
        if (comma == std::string_view::npos)
            return true;
        text = text.substr(comma + 1);
    }
}

// F:S:C, a read of C registers (1 to 125) from S with function 3 or 4.
bool parseRead(std::string_view text, MasterSetup &master)
{
    const auto first = text.find(':');
    // second stays npos when there is no first colon, so a single missing colon fails the check
    // below.
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    const auto function = parseNumber<int>(text.substr(0, first), 3, 4);
    // The start is bounded only as a 16-bit value here, not by the module's registers.
    const auto start = parseNumber<int>(text.substr(first + 1, second - first - 1), 0, 65535);
    // Everything after the second colon is the count, so '3:0:8:1' fails because '8:1' is not a
    // whole number.
    const auto count = parseNumber<int>(text.substr(second + 1), 1, 125);
    if (!function || !start || !count)
        return false;
    // The master's fields change only once all three parts have parsed.
    master.function = std::uint8_t(*function);
    master.start = std::uint16_t(*start);
    master.count = std::uint16_t(*count);
    return true;
}

// A master's address: any a MODBUS slave can have, whether or not a module is there.
constexpr int kHighestSlaveAddress = 247;

} // namespace

std::vector<ModuleSetup> moduleSetups(const Options &options)
{
    std::vector<ModuleSetup> setups;
    // One setup per listed address, in the list's order.
    for (std::size_t i = 0; i < options.addresses.size(); ++i) {
        ModuleSetup setup = options.module;
        setup.address = options.addresses[i];
        // Seeds one apart start generators whose first numbers are alike: each module's seed is
        // mixed (SplitMix64's finaliser) so that the modules read unlike one another. A lone
        // module keeps the seed given.
        setup.seed = i == 0 ? options.module.seed : mixed(options.module.seed + i);
        // Channels were stored zero-based when parsed, so they index faulty directly.
        for (const auto &[address, channel] : options.moduleFaults)
            if (address == setup.address)
                setup.faulty[std::size_t(channel)] = true;
        // If several --fall-silent entries name this address, the last one given wins; lost
        // replies, below, accumulate instead.
        for (const auto &[address, count] : options.silentAfter)
            if (address == setup.address)
                setup.answers = count;
        for (const auto &[address, nth] : options.lostReplies)
            if (address == setup.address)
                setup.lost.push_back(nth);
        setups.push_back(setup);
    }
    return setups;
}

const char *usageText()
{
    // A string literal has static storage, so the pointer stays valid and the caller has nothing
    // to free.
    return "Usage: orvane-sim [OPTION]...\n"
           "Plays the temperature and humidity module on a pseudo-terminal. Prints\n"
           "\"device: /dev/pts/N\" on stdout and serves until SIGINT or SIGTERM.\n"
           "With --listen it serves on a TCP port instead. With --master or --relay\n"
           "the device is a listener's end of a line that another master polls.\n"
           "\n"
           "  --link PATH      also make PATH a symbolic link to the device; an existing\n"
           "                   symbolic link is replaced, any other file is left alone\n"
           "                   and the program ends; the link is removed at exit\n"
           "  --listen HOST:PORT\n"
           "                   serve on TCP instead, as a serial device server does (RTU\n"
           "                   frames with their CRC through the connection); prints\n"
           "                   \"listening: HOST:PORT\" (port 0: one the system picks).\n"
           "                   One client at a time: a second connection is closed at\n"
           "                   once. IPv6 in brackets: [::1]:1502\n"
           "  --modbus-tcp     with --listen: Modbus TCP (MBAP header, no CRC), as a\n"
           "                   MODBUS gateway does; the faults apply to its replies\n"
           "  --address N[,N]...\n"
           "                   the module's device address, 1 to 63 (default 1); a list\n"
           "                   puts that many modules on the line, each with readings of\n"
           "                   its own; they all answer the address query at once, which\n"
           "                   collides into bytes that name none of them\n"
           "  --baud B         the module's rate: 9600, 19200 or 38400 (default 19200);\n"
           "                   requests sent at another rate, or not as 8N1, are not\n"
           "                   answered\n"
           "  --seed N         seed of the readings' random walk and of the faults\n"
           "                   (default: drawn at random)\n"
           "  --value R=V      pin register R (0 to 23) to V, a raw value 0 to 65535;\n"
           "                   -32768 to -1 stand for their two's complement\n"
           "                   (--value 0=-100 reads -1.00); may be repeated\n"
           "  --fault CH       channel CH (1 to 4) reads 65535 in both its registers;\n"
           "                   may be repeated\n"
           "  --fault A:CH     the same for the module at address A only\n"
           "  --fall-silent A:N\n"
           "                   the module at address A answers its first N requests\n"
           "                   (0 to 1000000), then none\n"
           "  --line-timing    take the time a real line would: 3.5 characters of\n"
           "                   turnaround, then 10 bits per byte at the module's rate\n"
           "  --drop P         leave a request unanswered with probability P (0 to 1)\n"
           "  --drop-once A:N  the line loses the Nth reply (1 to 1000000, its answer to\n"
           "                   the address query counted) of the module at address A;\n"
           "                   may be repeated\n"
           "  --corrupt P      change one byte of a reply with probability P (0 to 1)\n"
           "  --delay MS       answer MS milliseconds late (0 to 60000)\n"
           "  --glue MS        with --listen: a gateway that glues replies: each reply\n"
           "                   waits up to MS ms (1 to 60000) for the next one, and the\n"
           "                   two go out in one piece; not with --line-timing, --split\n"
           "                   or --garbage\n"
           "  --split          write each reply in two pieces, 10 ms apart\n"
           "  --garbage        put 1 to 4 random bytes on the line after each reply\n"
           "  --answer-as N    answer reads with device address N (0 to 255) instead\n"
           "                   of the module's own\n"
           "  --wrong-function answer function 3 with function 4 and the other way round\n"
           "  --wrong-count    give a byte count two more than the registers asked for\n"
           "  --exception C    refuse every read with MODBUS exception code C (1 to 255)\n"
           "  --pad N          put N zero bytes (0 to 255) straight after each read reply\n"
           "  --bad-replies K  the five options above, --drop and --corrupt hold for\n"
           "                   the first K read replies only (default: for every reply)\n"
           "  --master A[,A]...\n"
           "                   a master of the simulator's own polls the modules on the\n"
           "                   line as a PLC would, one address after the other (1 to\n"
           "                   247, with or without a module), and the device is a\n"
           "                   listener's end of that line: it hears the requests and\n"
           "                   the replies, 10 bits a byte at --baud, handed over as a\n"
           "                   USB adapter does (see --latency); what it writes is\n"
           "                   reported and never reaches the line. A request that gets\n"
           "                   no reply is given up 100 ms after the reply would have\n"
           "                   ended. With --listen the line's bytes go to the TCP\n"
           "                   client, as a serial device server's do, while one is\n"
           "                   connected; not with --modbus-tcp\n"
           "  --read F:S:C     with --master: read C registers (1 to 125) from S with\n"
           "                   function F, 3 or 4 (default 3:0:8)\n"
           "  --interval MS    with --master: from one request to the next, 0 to 60000\n"
           "                   (default 100); 0 polls back to back\n"
           "  --polls N        with --master: stop after N requests (1 to 100000000),\n"
           "                   and once the last reply has reached the listener's end\n"
           "                   print \"master done: R requests, P replies\" on stderr\n"
           "  --relay          no module: a line with three ends, printed as \"master:\n"
           "                   PATH\", \"slave: PATH\" and \"device: PATH\", for a master\n"
           "                   and a slave of other programs and a listener; the\n"
           "                   master's bytes go to the slave and the slave's to the\n"
           "                   master as they come, and both to the device as with\n"
           "                   --master\n"
           "  --latency MS     with --master or --relay: the listener's adapter hands\n"
           "                   over what has come every MS ms (0 to 1000, default 16);\n"
           "                   0: each byte as it comes. A listener whose line is not at\n"
           "                   --baud 8N1 hears noise\n"
           "  --verbose        log every received and sent piece in hex on stderr\n"
           "  --version        print the version and exit\n"
           "  -h, --help       show this text and exit\n"
           "\n"
           "Registers 0 to 7 hold temperature (2c) and humidity (2c+1) of channels 1 to 4\n"
           "in hundredths; registers 8 to 23 read 0. Functions 3 and 4 read them; the\n"
           "address query (FA 25 02 00 00 01 99 FE) is answered too.\n";
}

std::variant<Options, std::string> parseOptions(int argc, char **argv)
{
    Options options;
    // Kept apart from options.module so that a random seed is drawn only when --seed is absent,
    // and only after every check has passed.
    std::optional<std::uint64_t> seed;
    // The master, whose options may come before --master too.
    MasterSetup master;
    bool masterGiven = false;
    // Names of the master's own options as given, so the error for using them without --master can
    // name the first.
    std::vector<std::string_view> mastersOwn;
    bool latencyGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string_view> inlineValue;
        // Only arguments that start with '--' can carry '=value'; '-h=1' is therefore an unknown
        // option, while '--help=1' fails through flag.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const auto flag = [&](bool &target) {
            target = true;
            // A flag given a value is refused: ok comes back false and the argument is reported as
            // unknown, e.g. '--split=1'.
            return !inlineValue;
        };
        // The value of an option comes after '=' or as the next argument.
        const auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue)
                return inlineValue;
            // Takes the next argument as the value and moves i past it, so that argument is never
            // read as an option, even if it starts with '--'.
            if (i + 1 < argc)
                return std::string_view(argv[++i]);
            return std::nullopt;
        };

        bool ok = false;
        if (arg == "--help" || arg == "-h") {
            ok = flag(options.help);
        } else if (arg == "--version") {
            ok = flag(options.version);
        } else if (arg == "--line-timing") {
            ok = flag(options.lineTiming);
        } else if (arg == "--split") {
            ok = flag(options.split);
        } else if (arg == "--garbage") {
            ok = flag(options.garbage);
        } else if (arg == "--verbose") {
            ok = flag(options.verbose);
        } else if (arg == "--modbus-tcp") {
            ok = flag(options.modbusTcp);
        } else if (arg == "--wrong-function") {
            ok = flag(options.module.faults.wrongFunction);
        } else if (arg == "--wrong-count") {
            ok = flag(options.module.faults.wrongCount);
        } else if (arg == "--relay") {
            ok = flag(options.relay);
        } else if (arg == "--link" || arg == "--listen" || arg == "--address" || arg == "--baud" || arg == "--seed"
                   || arg == "--value" || arg == "--fault" || arg == "--drop" || arg == "--corrupt"
                   || arg == "--delay" || arg == "--answer-as" || arg == "--exception" || arg == "--pad"
                   || arg == "--bad-replies" || arg == "--fall-silent" || arg == "--drop-once" || arg == "--glue"
                   || arg == "--master" || arg == "--read" || arg == "--interval" || arg == "--polls"
                   || arg == "--latency") {
            // Every option in this list needs a value; a missing one is reported before the
            // option's own checks.
            const auto text = value();
            if (!text)
                return std::string("option ") + std::string(arg) + " needs a value";
            if (arg == "--link") {
                options.link = std::string(*text);
                // An empty path is stored but refused.
                ok = !text->empty();
            } else if (arg == "--listen") {
                options.listen = std::string(*text);
                // Only checked here; the text itself is kept for later.
                ok = parseListenAddress(*text).has_value();
            } else if (arg == "--address") {
                ok = parseAddresses(*text, options.addresses);
                // The shared setup takes the first listed address; moduleSetups overrides it for
                // each module.
                options.module.address = ok ? options.addresses.front() : 1;
            } else if (arg == "--baud") {
                const auto n = parseNumber<int>(*text, 0, 1000000);
                // The parse range only bounds the text. An empty optional compares unequal to
                // every rate, so only the three listed rates pass.
                ok = n == 9600 || n == 19200 || n == 38400;
                options.baud = n.value_or(0);
            } else if (arg == "--seed") {
                seed = parseNumber<std::uint64_t>(*text, 0, UINT64_MAX);
                ok = seed.has_value();
            } else if (arg == "--value") {
                ok = parsePin(*text, options.module);
            } else if (arg == "--fault" && text->find(':') != std::string_view::npos) {
                const auto fault = parseAddressed(*text, 1, protocol::kChannelCount);
                ok = fault.has_value();
                if (fault)
                    options.moduleFaults.emplace_back(fault->first, fault->second - 1);
            } else if (arg == "--fault") {
                const auto n = parseNumber<int>(*text, 1, protocol::kChannelCount);
                ok = n.has_value();
                if (n)
                    options.module.faulty[*n - 1] = true;
            } else if (arg == "--fall-silent") {
                // Zero is allowed: that module then answers nothing at all.
                const auto silent = parseAddressed(*text, 0, 1000000);
                ok = silent.has_value();
                if (silent)
                    options.silentAfter.push_back(*silent);
            } else if (arg == "--drop-once") {
                // Counted from 1, to match the module's answer counter, which is raised before
                // losses are checked.
                const auto lost = parseAddressed(*text, 1, 1000000);
                ok = lost.has_value();
                if (lost)
                    options.lostReplies.push_back(*lost);
            } else if (arg == "--glue") {
                const auto n = parseNumber<int>(*text, 1, 60000);
                ok = n.has_value();
                options.glueMs = n.value_or(0);
            } else if (arg == "--drop" || arg == "--corrupt") {
                // Probabilities are parsed as double: '0.25' is accepted, and '1.5' is out of
                // range.
                const auto p = parseNumber<double>(*text, 0.0, 1.0);
                ok = p.has_value();
                (arg == "--drop" ? options.drop : options.corrupt) = p.value_or(0.0);
            } else if (arg == "--answer-as" || arg == "--exception") {
                // An exception code starts at 1, while --answer-as also allows 0.
                const auto n = parseNumber<int>(*text, arg == "--exception" ? 1 : 0, 255);
                ok = n.has_value();
                if (n)
                    (arg == "--exception" ? options.module.faults.exception : options.module.faults.answerAs) =
                        static_cast<std::uint8_t>(*n);
            } else if (arg == "--pad") {
                const auto n = parseNumber<int>(*text, 0, 255);
                ok = n.has_value();
                options.module.faults.pad = n.value_or(0);
            } else if (arg == "--master") {
                // Master addresses reach 247 and need no module behind them, so they are not
                // checked against --address later.
                ok = parseAddresses(*text, master.addresses, kHighestSlaveAddress);
                masterGiven = true;
            } else if (arg == "--read") {
                ok = parseRead(*text, master);
                // Recorded so that --read given without --master can be reported.
                mastersOwn.push_back(arg);
            } else if (arg == "--interval" || arg == "--polls") {
                const auto n = arg == "--interval" ? parseNumber<int>(*text, 0, 60000) : parseNumber<int>(*text, 1, 100000000);
                ok = n.has_value();
                (arg == "--interval" ? master.intervalMs : master.polls) = n.value_or(0);
                mastersOwn.push_back(arg);
            } else if (arg == "--latency") {
                const auto n = parseNumber<int>(*text, 0, 1000);
                ok = n.has_value();
                options.latencyMs = n.value_or(0);
                latencyGiven = true;
            } else if (arg == "--bad-replies") {
                // Only 1 upward can be given; the -1 default, meaning every reply, is reached only
                // by leaving the option out.
                const auto n = parseNumber<int>(*text, 1, INT32_MAX);
                ok = n.has_value();
                options.module.faults.first = n.value_or(-1);
            } else {
                // The one option left in the list here is --delay.
                const auto n = parseNumber<int>(*text, 0, 60000);
                ok = n.has_value();
                options.delayMs = n.value_or(0);
            }
            if (!ok)
                return std::string("bad value '") + std::string(*text) + "' for " + std::string(arg);
        }
        // Value options have already returned on failure, so ok is false here only for an
        // unrecognised argument or a flag given '='.
        if (!ok)
            return std::string("unknown option '") + argv[i] + "'";
    }
    const auto onTheLine = [&](std::uint8_t address) {
        return std::find(options.addresses.begin(), options.addresses.end(), address) != options.addresses.end();
    };
    // Checked after all arguments, so per-address options may come before --address; an entry
    // aimed at an address that is not listed ends parsing with an error.
    for (const auto &given : {options.moduleFaults, options.silentAfter, options.lostReplies})
        for (const auto &entry : given)
            if (!onTheLine(entry.first))
                return "no module at address " + std::to_string(entry.first) + " (see --address)";
    // mastersOwn matters only without --master, and then the first of them is named.
    if (masterGiven) {
        options.master = master;
        // The master's line is a line: its bytes take their time, and so do the modules'.
        options.lineTiming = true;
    } else if (!mastersOwn.empty()) {
        return std::string(mastersOwn.front()) + " needs --master";
    }
    // The combination checks run in a fixed order, and only the first conflict found is reported.
    if (latencyGiven && !options.master && !options.relay)
        return std::string("--latency needs --master or --relay");
    if (options.master && options.relay)
        return std::string("--relay plays no module: not with --master");
    if (options.relay && !options.listen.empty())
        return std::string("--relay joins pseudo-terminals: not with --listen");
    if (options.master && options.modbusTcp)
        return std::string("--master is heard as RTU frames: not with --modbus-tcp");
    if (options.modbusTcp && options.listen.empty())
        return std::string("--modbus-tcp needs --listen HOST:PORT");
    if (options.glueMs > 0 && options.listen.empty())
        return std::string("--glue is a gateway's: it needs --listen HOST:PORT");
    if (options.glueMs > 0 && (options.lineTiming || options.split || options.garbage))
        return std::string("--glue sends replies whole: not with --line-timing, --split or --garbage");
    if (!options.listen.empty() && !options.link.empty())
        return std::string("--link is for the pseudo-terminal; --listen serves none");
    // std::random_device yields an unsigned int, which is widened here to the 64-bit seed.
    options.module.seed = seed ? *seed : std::random_device{}();
    return options;
}

} // namespace orvane::sim
