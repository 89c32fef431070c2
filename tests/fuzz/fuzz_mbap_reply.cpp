// A Modbus TCP peer's bytes, as the tool judges them and as the simulated module reads them:
// where the first ADU ends, the checks of a reply to a read and to the address query, and
// the module's side cutting requests out of a stream that comes in arbitrary pieces.
//
// Input layout: 0-1 the transaction id the request went out with (big-endian), 2 its unit id,
// 3 its function code, 4 its register count (taken modulo 126), 5 how many pieces the
// module's side gets the stream in (modulo 8, plus 1), then the stream.

#include "fuzz_check.h"
#include "protocol/crc.h"
#include "protocol/mbap.h"
#include "sim/mbap_bridge.h"

#include <cstdint>
#include <span>
#include <vector>

using namespace orvane::protocol;

namespace {

std::uint16_t wordAt(std::span<const std::uint8_t> b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }

void checkFirstAdu(std::span<const std::uint8_t> stream)
{
    const Adu adu = firstAdu(stream);
    switch (adu.state) {
    case Adu::State::Whole:
        FUZZ_CHECK(adu.size >= kMbapUnitOffset + 2 && adu.size <= kMbapLongestAdu && adu.size <= stream.size());
        FUZZ_CHECK(wordAt(stream, 2) == 0 && adu.size == kMbapUnitOffset + wordAt(stream, 4));
        FUZZ_CHECK(adu.header.transaction == wordAt(stream, 0) && adu.header.unit == stream[6]);
        break;
    case Adu::State::Broken:
        FUZZ_CHECK(stream.size() >= 4);
        FUZZ_CHECK(wordAt(stream, 2) != 0 || (stream.size() >= 6 && (wordAt(stream, 4) < 2 || wordAt(stream, 4) > 254)));
        break;
    case Adu::State::Incomplete:
        FUZZ_CHECK(stream.size() < kMbapUnitOffset || stream.size() < kMbapUnitOffset + wordAt(stream, 4));
        break;
    }
}

void checkReadReply(std::uint16_t transaction, std::uint8_t unit, std::uint8_t function, int registers,
                    std::span<const std::uint8_t> stream)
{
    const ReplyCheck check = checkMbapReadReply(transaction, unit, function, registers, stream);
    const Adu adu = firstAdu(stream);
    if (check.fault != ReplyFault::BadHeader)
        FUZZ_CHECK(adu.state == Adu::State::Whole);
    if (check.ok()) {
        FUZZ_CHECK(wordAt(stream, 0) == transaction && stream[6] == unit && stream[7] == function);
        FUZZ_CHECK(stream[8] == 2 * registers && adu.size == std::size_t(9 + 2 * registers));
    }
    if (check.fault == ReplyFault::Exception)
        FUZZ_CHECK(stream[7] == (function | kExceptionFlag) && check.exceptionCode == stream[8] && adu.size == 9);
    // Only the first ADU is judged: what follows it changes nothing.
    if (adu.state == Adu::State::Whole && adu.size < stream.size())
        FUZZ_CHECK(checkMbapReadReply(transaction, unit, function, registers, stream.first(adu.size)) == check);
    const ReplyCheck address = checkMbapAddressReply(transaction, stream);
    if (address.ok())
        FUZZ_CHECK(stream[6] >= kLowestModuleAddress && stream[6] <= kHighestModuleAddress);
}

// The module's side: the requests it cuts out are the same however the stream is cut up.
void checkBridge(std::span<const std::uint8_t> stream, int pieces)
{
    using orvane::sim::MbapBridge;
    MbapBridge whole;
    std::vector<MbapBridge::Request> once;
    const bool wholeOk = whole.receive(stream, once);

    MbapBridge cut;
    std::vector<MbapBridge::Request> inPieces;
    bool cutOk = true;
    const std::size_t step = stream.size() / std::size_t(pieces) + 1;
    for (std::size_t at = 0; at < stream.size() && cutOk; at += step)
        cutOk = cut.receive(stream.subspan(at, std::min(step, stream.size() - at)), inPieces);
    FUZZ_CHECK(wholeOk == cutOk);
    FUZZ_CHECK(once.size() == inPieces.size());
    for (std::size_t i = 0; i < once.size(); ++i) {
        FUZZ_CHECK(once[i].transaction == inPieces[i].transaction && once[i].frame == inPieces[i].frame);
        FUZZ_CHECK(crcMatches(once[i].frame) && once[i].frame.size() >= 4);
        // The reply to it goes back in an ADU of the same transaction.
        const Bytes reply = MbapBridge::reply(once[i].transaction, once[i].frame);
        FUZZ_CHECK(firstAdu(reply).state == Adu::State::Whole && firstAdu(reply).header.transaction == once[i].transaction);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return 0;
    const std::span<const std::uint8_t> in(data, size);
    const std::uint16_t transaction = wordAt(in, 0);
    const std::uint8_t unit = in[2];
    const std::uint8_t function = in[3];
    const int registers = in[4] % 126;
    const int pieces = in[5] % 8 + 1;
    const std::span stream = in.subspan(6);
    checkFirstAdu(stream);
    checkReadReply(transaction, unit, function, registers, stream);
    checkBridge(stream, pieces);
    return 0;
}
