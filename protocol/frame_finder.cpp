/*
 * Cuts the bytes heard on a line into frames by trying, at each position, the lengths a frame
 * there could have and keeping the first whose CRC holds. feed appends a piece to the buffer and
 * scans it, leaving undecided bytes for later; flush scans once more with the stream taken as
 * ended. Candidates ranks the lengths for one position using the request remembered in m_pending.
 * scan takes a frame or skips one byte, stores each request it takes as the new m_pending so that
 * the next reply can pair with it, and keeps the counts and the skipped stretch up to date.
 */
#include "protocol/frame_finder.h"

#include "protocol/crc.h"
#include "protocol/registers.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::protocol {

namespace {

// Only functions 3 and 4 have a read request and a counted read reply.
bool isRead(std::uint8_t function) { return function == kReadHoldingRegisters || function == kReadInputRegisters; }

// Two bytes per register for 1 to kLongestReadRegisters registers, so an even count from 2 to 250:
// 16 (8 registers) passes, 3 or 0 does not.
bool isByteCount(std::uint8_t n) { return n >= 2 && n <= 2 * kLongestReadRegisters && n % 2 == 0; }

// The register count of a request, bytes 4 and 5, high-order first.
std::uint16_t countOf(const Frame8 &request) { return wordOf(request[4], request[5]); }

bool isQuery(const Frame8 &request) { return request[0] == kQueryAddress && request[1] == kQueryFunction; }

// One length to try at a position, and whether a frame of that length answers m_pending.
struct Candidate
{
    HeardKind kind;
    std::size_t length;
    bool paired;
};

// The lengths a frame at the front of `b` can have, in the order they are tried.
class Candidates
{
public:
    // The order of the add calls below is the order of trial; b holds at least two bytes, and b[2]
    // is read only once it has come.
    Candidates(std::span<const std::uint8_t> b, const std::optional<Frame8> &pending)
    {
        const std::uint8_t address = b[0];
        const std::uint8_t function = b[1];
        const bool read = isRead(function);
        // A read reply's length needs its byte count; until it has come, the request's 8 bytes
        // have not come either, and they are tried first.
        const bool counted = read && b.size() >= 3;
        bool pairedRead = false;
        bool pairedException = false;
        bool pairedAnswer = false;
        // After the address query its six-byte answer is tried first whatever the address and
        // function, since only the CRC can tell it.
        if (pending && isQuery(*pending)) {
            add(HeardKind::AddressReply, std::size_t(kAddressReplyLength), true);
            pairedAnswer = true;
        } else if (pending && address == (*pending)[0]) {
            // Example: pending 01 03 00 00 00 08 and bytes 01 03 10 give a byte count of 16 = 2 x
            // 8, so a paired reply of readReplyLength(8) = 21 bytes.
            if (counted && function == (*pending)[1] && isByteCount(b[2]) && b[2] == 2 * countOf(*pending)) {
                add(HeardKind::ReadReply, std::size_t(readReplyLength(b[2] / 2)), true);
                pairedRead = true;
            }
            if (function == ((*pending)[1] | kExceptionFlag)) {
                add(HeardKind::ExceptionReply, std::size_t(kExceptionReplyLength), true);
                pairedException = true;
            }
        }
        if (read)
            add(HeardKind::ReadRequest, kRequestLength, false);
        if (address == kQueryAddress && function == kQueryFunction)
            add(HeardKind::AddressQuery, kRequestLength, false);
        // A read reply of any valid byte count that is not the one the pending request asked for
        // is still tried, unpaired.
        if (counted && !pairedRead && isByteCount(b[2]))
            add(HeardKind::ReadReply, std::size_t(readReplyLength(b[2] / 2)), false);
        if ((function & kExceptionFlag) && !pairedException)
            add(HeardKind::ExceptionReply, std::size_t(kExceptionReplyLength), false);
        if (function == kQueryFunction && !pairedAnswer)
            add(HeardKind::AddressReply, std::size_t(kAddressReplyLength), false);
    }

    // Only the entries filled so far, in the order they were added.
    std::span<const Candidate> list() const { return std::span(m_list).first(m_size); }

private:
    void add(HeardKind kind, std::size_t length, bool paired) { m_list[m_size++] = {kind, length, paired}; }

    std::array<Candidate, 4> m_list{};
    std::size_t m_size = 0;
};

} // namespace

// The query and the read request are the two requests; each other kind is a reply.
Direction HeardFrame::direction() const
{
    return kind == HeardKind::ReadRequest || kind == HeardKind::AddressQuery ? Direction::Request : Direction::Reply;
}

// A read request carries its own start; a paired reply or exception takes the start of its
// request; an address reply or an unpaired reply gives 0.
std::uint16_t HeardFrame::start() const
{
    if (kind == HeardKind::ReadRequest)
        return wordOf(bytes[2], bytes[3]);
    if (request && (kind == HeardKind::ReadReply || kind == HeardKind::ExceptionReply))
        return wordOf((*request)[2], (*request)[3]);
    return 0;
}

std::uint16_t HeardFrame::count() const
{
    if (kind == HeardKind::ReadRequest)
        return wordOf(bytes[4], bytes[5]);
    if (request && (kind == HeardKind::ReadReply || kind == HeardKind::ExceptionReply))
        return countOf(*request);
    return 0;
}

// Every skipped byte is counted, but only the first kLongestHeardFrame (readReplyLength(125) =
// 255) of a stretch are kept.
void FrameFinder::skip(std::uint8_t byte)
{
    ++m_counts.skipped;
    if (m_skipped.count++ < kLongestHeardFrame)
        m_skipped.first.push_back(byte);
}

// Hands over the stretch and starts an empty one, so the next frame's before counts only what
// follows.
Skipped FrameFinder::takeSkipped() { return std::exchange(m_skipped, {}); }

std::vector<HeardFrame> FrameFinder::feed(std::span<const std::uint8_t> piece)
{
    m_buffer.insert(m_buffer.end(), piece.begin(), piece.end());
    m_counts.bytes += piece.size();
    std::vector<HeardFrame> out;
    scan(false, out);
    return out;
}

// Unlike feed, lengths longer than the buffered bytes are passed over instead of waited for, and a
// last lone byte is skipped.
std::vector<HeardFrame> FrameFinder::flush()
{
    std::vector<HeardFrame> out;
    scan(true, out);
    return out;
}

// head walks over the buffer; the bytes consumed are erased once, at the end, and what is left
// waits for the next piece.
void FrameFinder::scan(bool ended, std::vector<HeardFrame> &out)
{
    std::size_t head = 0;
    while (head < m_buffer.size()) {
        const std::span<const std::uint8_t> b = std::span(m_buffer).subspan(head);
        // With one byte the function code is unknown, so no candidate can be built yet.
        if (b.size() < 2 && !ended)
            break;
        std::optional<Candidate> taken;
        bool wait = false;
        if (b.size() >= 2) {
            const Candidates candidates(b, m_pending);
            for (const Candidate &c : candidates.list()) {
                // A higher-ranked length that has not fully arrived stops the scan even if a
                // later, shorter one would match; otherwise the outcome would depend on where the
                // bytes were cut.
                if (b.size() < c.length && !ended) {
                    wait = true;
                    break;
                }
                // Once the stream has ended, a length that can never be completed is only passed
                // over.
                if (b.size() < c.length)
                    continue;
                if (crcMatches(b.first(c.length))) {
                    taken = c;
                    break;
                }
            }
        }
        if (wait)
            break;
        // No length holds here: drop one byte and try again at the next position.
        if (!taken) {
            skip(b[0]);
            ++head;
            continue;
        }
        // The frame carries the skipped stretch before it, and a new stretch begins.
        HeardFrame frame{taken->kind, Bytes(b.begin(), b.begin() + std::ptrdiff_t(taken->length)), std::nullopt,
                         std::exchange(m_skipped, {})};
        // Clearing m_pending lets a request be answered once; a repeated reply is reported
        // unpaired.
        if (taken->paired) {
            frame.request = m_pending;
            m_pending.reset();
        }
        // A request replaces any earlier one still unanswered; an unpaired reply leaves m_pending
        // as it was.
        if (frame.direction() == Direction::Request) {
            ++m_counts.requests;
            Frame8 request{};
            std::copy_n(frame.bytes.begin(), kRequestLength, request.begin());
            m_pending = request;
        } else {
            ++m_counts.replies;
            if (!frame.paired())
                ++m_counts.unpairedReplies;
        }
        head += taken->length;
        out.push_back(std::move(frame));
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(head));
}

} // namespace orvane::protocol
