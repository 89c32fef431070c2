// The frame finder on arbitrary line traffic: it never crashes, keeps less than the longest frame
// between pieces, reports only frames with a good CRC and the length their kind gives, pairs a
// reply only with a request that fits it, accounts for every byte, and finds the same frames
// whether the stream comes whole or cut into pieces.
//
// Input: one byte that seeds the cuts, then the stream.

#include "fuzz_check.h"
#include "protocol/crc.h"
#include "protocol/frame_finder.h"

#include <algorithm>
#include <cstdint>
#include <random>

using namespace orvane::protocol;

namespace {

void checkFrame(const HeardFrame &f)
{
    FUZZ_CHECK(crcMatches(f.bytes));
    switch (f.kind) {
    case HeardKind::ReadRequest:
    case HeardKind::AddressQuery:
        FUZZ_CHECK(f.bytes.size() == kRequestLength);
        FUZZ_CHECK(!f.paired());
        break;
    case HeardKind::ReadReply:
        FUZZ_CHECK(f.bytes.size() == std::size_t(5 + f.bytes[2]) && f.bytes[2] % 2 == 0);
        if (f.paired())
            FUZZ_CHECK((*f.request)[0] == f.address() && (*f.request)[1] == f.function()
                       && 2 * f.count() == f.bytes[2]);
        break;
    case HeardKind::ExceptionReply:
        FUZZ_CHECK(f.bytes.size() == std::size_t(kExceptionReplyLength) && (f.function() & kExceptionFlag));
        if (f.paired())
            FUZZ_CHECK((*f.request)[0] == f.address() && ((*f.request)[1] | kExceptionFlag) == f.function());
        break;
    case HeardKind::AddressReply:
        FUZZ_CHECK(f.bytes.size() == std::size_t(kAddressReplyLength));
        if (f.paired())
            FUZZ_CHECK((*f.request)[0] == kQueryAddress && (*f.request)[1] == kQueryFunction);
        break;
    }
}

struct Heard
{
    std::vector<HeardFrame> frames;
    HeardCounts counts;
    Skipped trailing;
};

// Feeds the stream in pieces of 1 to `longest` bytes (the whole of it when longest is 0).
Heard hear(std::span<const std::uint8_t> stream, std::uint8_t seed, std::size_t longest)
{
    std::minstd_rand cuts(seed + 1u);
    FrameFinder finder;
    Heard heard;
    std::size_t framed = 0;
    std::uint64_t skipped = 0;
    const auto take = [&](std::vector<HeardFrame> frames) {
        for (HeardFrame &f : frames) {
            checkFrame(f);
            FUZZ_CHECK(f.before.first.size() == std::min<std::uint64_t>(f.before.count, kLongestHeardFrame));
            framed += f.bytes.size();
            skipped += f.before.count;
            heard.frames.push_back(std::move(f));
        }
    };
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = longest == 0 ? stream.size() : 1 + cuts() % longest;
        const auto piece = stream.subspan(at, std::min(n, stream.size() - at));
        take(finder.feed(piece));
        at += piece.size();
        FUZZ_CHECK(finder.buffered() < kLongestHeardFrame);
        FUZZ_CHECK(finder.counts().bytes == at);
        FUZZ_CHECK(framed + finder.counts().skipped + finder.buffered() == at);
    }
    take(finder.flush());
    FUZZ_CHECK(finder.buffered() == 0);
    FUZZ_CHECK(framed + finder.counts().skipped == stream.size());
    heard.trailing = finder.takeSkipped();
    // Every byte skipped stands before one frame, or behind the last.
    FUZZ_CHECK(skipped + heard.trailing.count == finder.counts().skipped);
    heard.counts = finder.counts();
    FUZZ_CHECK(heard.counts.frames() == heard.frames.size());
    return heard;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const Heard whole = hear(stream, data[0], 0);
    // An adapter's reads: a few bytes each, and up to a latency timer's worth at 38400 bit/s.
    for (std::size_t longest : {std::size_t(1), std::size_t(7), std::size_t(64)}) {
        const Heard cut = hear(stream, data[0], longest);
        FUZZ_CHECK(cut.counts == whole.counts && cut.trailing == whole.trailing);
        FUZZ_CHECK(cut.frames.size() == whole.frames.size());
        for (std::size_t i = 0; i < cut.frames.size(); ++i)
            FUZZ_CHECK(cut.frames[i].kind == whole.frames[i].kind && cut.frames[i].bytes == whole.frames[i].bytes
                       && cut.frames[i].request == whole.frames[i].request
                       && cut.frames[i].before == whole.frames[i].before);
    }
    return 0;
}
