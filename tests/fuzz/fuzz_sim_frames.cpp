// The simulated module's frame parser on arbitrary line traffic, cut into arbitrary pieces with
// silences between: it never crashes, every reply is a well-formed frame with a valid CRC, no
// eight bytes are answered twice, and afterwards the module still answers a clean request.

#include "fuzz_check.h"
#include "protocol/crc.h"
#include "sim/module.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

using namespace orvane::protocol;
using namespace orvane::sim;

namespace {

std::uint16_t word(const Bytes &b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }

ModuleSetup setupFrom(FuzzedDataProvider &in)
{
    ModuleSetup setup;
    setup.address = in.ConsumeIntegralInRange<std::uint8_t>(1, 63);
    for (bool &f : setup.faulty)
        f = in.ConsumeIntegralInRange(0, 7) == 0;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
        setup.pinned[in.ConsumeIntegralInRange(0, kRegisterCount - 1)] = in.ConsumeIntegral<std::uint16_t>();
    setup.seed = in.ConsumeIntegral<std::uint64_t>();
    return setup;
}

void checkReply(const Bytes &reply, const ModuleSetup &setup)
{
    FUZZ_CHECK(reply.size() >= 5);
    FUZZ_CHECK(crcMatches(reply));
    FUZZ_CHECK(reply[0] == setup.address);
    const std::uint8_t function = reply[1];
    if (function == kQueryFunction) {
        FUZZ_CHECK(reply.size() == 6 && reply[2] == 1 && reply[3] == setup.address);
    } else if (function & 0x80) {
        FUZZ_CHECK(reply.size() == 5);
        // Illegal function, or for a read an illegal address range. A request whose own
        // function code has the top bit set (0x83) is refused as a function, so 0x83 01 is fine.
        const std::uint8_t asked = function & 0x7F;
        if (asked == 0x03 || asked == 0x04)
            FUZZ_CHECK(reply[2] == 0x01 || reply[2] == 0x02);
        else
            FUZZ_CHECK(reply[2] == 0x01);
    } else {
        FUZZ_CHECK(function == 0x03 || function == 0x04);
        const std::size_t count = reply[2];
        FUZZ_CHECK(count >= 2 && count <= 2 * kRegisterCount && count % 2 == 0);
        FUZZ_CHECK(reply.size() == count + 5);
    }
}

// A full read after the fuzzed traffic: one reply, every register as the setup says.
void checkCleanRead(Module &module, const ModuleSetup &setup)
{
    module.lineSilent();
    FUZZ_CHECK(module.buffered() == 0);
    Bytes request{setup.address, 0x03, 0x00, 0x00, 0x00, std::uint8_t(kRegisterCount)};
    appendCrc(request);
    const std::vector<Reply> replies = module.receive(request);
    FUZZ_CHECK(replies.size() == 1);
    const Bytes &reply = replies[0].bytes;
    checkReply(reply, setup);
    FUZZ_CHECK(reply[1] == 0x03 && reply.size() == 5 + 2 * kRegisterCount);
    for (int r = 0; r < kRegisterCount; ++r) {
        const std::uint16_t value = word(reply, 3 + 2 * std::size_t(r));
        FUZZ_CHECK(value == module.registerValue(r));
        if (r < 2 * kChannelCount && setup.faulty[r / 2])
            FUZZ_CHECK(value == kFaultMark);
        else if (setup.pinned[r])
            FUZZ_CHECK(value == *setup.pinned[r]);
        else if (r >= 2 * kChannelCount)
            FUZZ_CHECK(value == 0);
        else if (r % 2 == 0)
            FUZZ_CHECK(value >= 2000 && value <= 3000);
        else
            FUZZ_CHECK(value >= 3000 && value <= 7000);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const ModuleSetup setup = setupFrom(in);
    Module module(setup);

    while (in.remaining_bytes() > 0) {
        const std::uint8_t piece = in.ConsumeIntegral<std::uint8_t>();
        if (piece == 0xFF) {
            module.lineSilent();
            FUZZ_CHECK(module.buffered() == 0);
            continue;
        }
        const Bytes bytes = in.ConsumeBytes<std::uint8_t>(piece % 64);
        const std::size_t waiting = module.buffered() + bytes.size();
        const std::vector<Reply> replies = module.receive(bytes);
        // A partial request is all that can be left, and each reply used up eight bytes.
        FUZZ_CHECK(module.buffered() < kRequestLength);
        FUZZ_CHECK(replies.size() * kRequestLength <= waiting - module.buffered());
        for (const Reply &reply : replies)
            checkReply(reply.bytes, setup);
    }
    FUZZ_CHECK(module.registerValue(-1) == 0 && module.registerValue(kRegisterCount) == 0);
    checkCleanRead(module, setup);
    return 0;
}
