#pragma once

#include "protocol/registers.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::trend {

// The eight series of the trend, one a value of a reading: temperature and humidity of
// channel 1#, then 2#, 3#, 4# (two series a channel). Empty where the reading has no value for it.
inline constexpr int kSeries = protocol::kValueCount;
using Values = std::array<std::optional<double>, kSeries>;

// Times are milliseconds since the epoch.
using Millis = std::int64_t;

// One thing the trend holds of a channel: a value at its own time, or a gap mark (NaN): a
// reading with no value for the channel (a box the reply did not write, a fault mark, a failed
// or missing reply), or a pause in the readings.
struct Sample
{
    Millis time = 0;
    double value = 0;
    std::uint8_t address = 0;  // the device address of the reading the value came from

    bool isGap() const { return std::isnan(value); }
    bool operator==(const Sample &) const = default;
};
using Channels = std::array<std::vector<Sample>, kSeries>;

// A moment of the export: the channels that have a value kept at that time.
struct Row
{
    Millis time = 0;
    std::uint8_t address = 0;
    Values values{};
};

// A ring that grows and shrinks a block at a time: memory is taken as items come and given
// back as they go, at most a block beyond what the items fill at either end.
template <class T, std::size_t BlockItems>
class BlockRing
{
    static_assert((BlockItems & (BlockItems - 1)) == 0, "a power of two: no division on the way");

public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The charts walk thousands of items a drawing.
    const T &operator[](std::size_t i) const { return at(m_head + i); }
    T &operator[](std::size_t i) { return at(m_head + i); }
    const T &front() const { return (*this)[0]; }
    T &back() { return (*this)[m_size - 1]; }
    const T &back() const { return (*this)[m_size - 1]; }

    void push_back(const T &item)
    {
        const std::size_t j = m_head + m_size;
        if (j == m_blocks.size() * BlockItems)
            m_blocks.push_back(std::make_unique<Block>());
        at(j) = item;
        ++m_size;
    }
    void pop_front()
    {
        --m_size;
        if (++m_head == BlockItems) {
            m_blocks.erase(m_blocks.begin());
            m_head = 0;
        }
        if (m_size == 0) {
            m_blocks.clear();
            m_head = 0;
        }
    }
    // Every item, in order.
    template <class Change>
    void forEach(Change &&change)
    {
        for (std::size_t i = 0; i < m_size; ++i)
            change((*this)[i]);
    }

    std::size_t bytesHeld() const { return m_blocks.size() * sizeof(Block) + m_blocks.capacity() * sizeof(void *); }
    // The most a ring of `items` can hold, its list of blocks at twice what it needs.
    static constexpr std::size_t boundFor(std::size_t items)
    {
        const std::size_t blocks = (items + BlockItems - 1) / BlockItems + 1;
        return blocks * sizeof(Block) + 2 * blocks * sizeof(void *);
    }
    static constexpr std::size_t kBlockBytes = sizeof(T) * BlockItems;

private:
    using Block = std::array<T, BlockItems>;
    T &at(std::size_t j) { return (*m_blocks[j / BlockItems])[j % BlockItems]; }
    const T &at(std::size_t j) const { return (*m_blocks[j / BlockItems])[j % BlockItems]; }

    std::vector<std::unique_ptr<Block>> m_blocks;
    std::size_t m_head = 0;  // of the first item, in the first block
    std::size_t m_size = 0;
};

// The readings of the last 24 hours, at whatever rate they come, in memory that grows with
// what is kept.
//
// The last 10 minutes are kept reading by reading (at most kFullCapacity readings: faster
// readings shorten that stretch). Older readings are folded into buckets of one second, and
// after an hour those into buckets of ten seconds; after 24 hours a bucket is let go. A bucket
// keeps, of each channel, its minimum and its maximum each at its own time, so that no spike
// disappears, and the first and last gap in it, so that no gap disappears either: a channel
// with no value in a whole bucket is a gap there, and a channel that lost one reading in it
// still shows a break beside that reading's time. A bucket of a module read seldom (one of
// many on a line) takes in the seconds after it, up to ten, until it holds kFineFewest
// readings, and a ten-second one up to a minute until it holds kCoarseFewest: a bucket costs
// about as much as five readings, so it should stand for more than that.
//
// A reading is kept as the module sent it: the eight register words (a value in hundredths,
// 20001 to 65534 below zero), which of them hold a value, the device address and the time as
// milliseconds after the model's origin: 24 bytes (kReadingBytes). A bucket is 124 bytes
// (kBucketBytes). Memory is taken a block at a time as readings come and given back as they
// go, and never exceeds kMemoryBound (1.86 MB), whatever the rate and however long it runs:
// 16,384 readings, 3,602 one-second and 8,642 ten-second buckets.
//
// A value no register can hold (beyond -455.35 to 200.00) is kept as the nearest that can. A
// reading stamped earlier than the one before it (the clock was set back) is kept at the
// earlier one's time, so that the order holds. A reading that comes more than three times the
// spacing of the two before it after the last one, and more than a second after it, ends a
// pause (polling was stopped): a gap mark for every channel is kept where the next reading was
// due.
class TrendModel
{
public:
    static constexpr Millis kFullSpan = 10 * 60'000;
    static constexpr std::size_t kFullCapacity = 16'384;
    static constexpr Millis kFineWidth = 1'000;
    static constexpr Millis kFineWidest = 10'000;
    static constexpr std::uint16_t kFineFewest = 10;
    static constexpr Millis kFineReach = 60 * 60'000;
    static constexpr Millis kCoarseWidth = 10'000;
    static constexpr Millis kCoarseWidest = 60'000;
    static constexpr std::uint16_t kCoarseFewest = 100;
    static constexpr Millis kCoarseReach = 24 * 60 * 60'000;
    static constexpr Millis kPauseFloor = 1'000;
    static constexpr Millis kPauseFactor = 3;

    TrendModel();

    void add(Millis time, const Values &values, std::uint8_t address = 0);

    bool empty() const { return m_readings == 0; }
    // The times of the oldest and the newest sample held; only when not empty.
    Millis firstTime() const;
    Millis lastTime() const { return m_last; }

    // Everything held with a time from `from` to `to`, per channel in time order: the values
    // kept and a gap mark for each run of gaps.
    Channels samples(Millis from, Millis to) const;

    // What a chart `width` pixel columns wide needs to show `from` to `to`: per column and
    // channel at most its minimum and maximum at their own times and the first and last gap
    // mark, in time order, and the nearest sample on either side of the range so that a line
    // runs on to the edge. At most 4 * width + 2 samples a channel however many are held.
    Channels columns(Millis from, Millis to, int width) const;
    // The same into `out`, whose memory is used again: a chart drawn four times a second asks
    // for none.
    void columns(Millis from, Millis to, int width, Channels &out) const;

    // Every value held, as rows by time: one per distinct time, with the channels whose value
    // is kept at it.
    std::vector<Row> rows() const;

    // For the tests and the benchmark: how many items each resolution holds, and the memory
    // taken for them.
    std::size_t fullCount() const { return m_full.size(); }
    std::size_t fineCount() const { return m_levels[0].buckets.size(); }
    std::size_t coarseCount() const { return m_levels[1].buckets.size(); }
    std::size_t memoryHeld() const;

private:
    // Times are milliseconds after m_origin.
    using Offset = std::uint32_t;
    using Words = std::array<std::uint16_t, kSeries>;
    struct Point
    {
        Offset at = 0;
        Words words{};              // as the registers hold them
        std::uint8_t valued = 0;    // bit c: words[c] holds a value
        std::uint8_t address = 0;
    };
    // Of one channel in a bucket; times are milliseconds after the bucket's start.
    struct Extremes
    {
        std::uint16_t min = 0, max = 0;  // register words
        std::uint16_t minAt = 0, maxAt = 0;
        std::uint16_t firstGapAt = 0, lastGapAt = 0;
        std::uint8_t minAddress = 0, maxAddress = 0;
    };
    struct Bucket
    {
        Offset start = 0;
        std::uint16_t span = 0;      // milliseconds: it holds start to start + span - 1
        std::uint16_t readings = 0;  // how many readings it stands for, up to 65535
        std::uint8_t valued = 0;     // bit c: channel c has a value in the bucket
        std::uint8_t gapped = 0;     // bit c: a reading in the bucket has none for channel c
        std::array<Extremes, kSeries> channels{};
    };
    // A sample as the model hands it on, its value in hundredths.
    struct Mark
    {
        Millis time = 0;
        std::int32_t value = 0;
        std::uint8_t address = 0;
        bool gap = false;
    };
    using Points = BlockRing<Point, 256>;
    using Buckets = BlockRing<Bucket, 64>;
    struct Level
    {
        Millis width;    // of the narrowest bucket, which every bucket starts on
        Millis widest;   // a bucket never spans two of these
        std::uint16_t fewest;  // a bucket takes in the next width until it holds this many
        Millis reach;    // a bucket is handed on once all of it is older than this
        std::size_t capacity;
        Buckets buckets;
    };

public:
    static constexpr std::size_t kFineCapacity = kFineReach / kFineWidth + 2;
    static constexpr std::size_t kCoarseCapacity = kCoarseReach / kCoarseWidth + 2;
    static constexpr std::size_t kReadingBytes = sizeof(Point);
    static constexpr std::size_t kBucketBytes = sizeof(Bucket);
    // Memory is taken in blocks of this many bytes, of readings and of buckets.
    static constexpr std::size_t kReadingBlockBytes = Points::kBlockBytes;
    static constexpr std::size_t kBucketBlockBytes = Buckets::kBlockBytes;
    static constexpr std::size_t kMemoryBound = Points::boundFor(kFullCapacity) + Buckets::boundFor(kFineCapacity)
        + Buckets::boundFor(kCoarseCapacity);

private:
    Millis timeOf(const Point &p) const { return m_origin + p.at; }
    Millis startOf(const Bucket &b) const { return m_origin + b.start; }
    Millis endOf(const Bucket &b) const { return startOf(b) + b.span; }
    void keep(Millis time, const Words &words, std::uint8_t valued, std::uint8_t address);
    void letGoBefore(Millis time);
    void moveOrigin(Millis time);
    void fold(std::size_t level, const Bucket &bucket);
    static Bucket bucketOf(const Point &point);
    static void absorb(Bucket &into, const Bucket &from);
    static void append(std::vector<Sample> &out, const Mark &mark);
    // Calls see(channel, mark) for every sample of every item that reaches into [from, to],
    // and of the one item on either side, each channel's in time order: of the buckets only,
    // or of all.
    template <class Visit>
    void visitBuckets(Millis from, Millis to, Visit &&see) const;
    template <class Visit>
    void visit(Millis from, Millis to, Visit &&see) const;
    std::pair<std::size_t, std::size_t> fullWithin(Millis from, Millis to) const;
    Mark markOf(const Point &point, int channel) const;

    Points m_full;
    std::array<Level, 2> m_levels{
        Level{kFineWidth, kFineWidest, kFineFewest, kFineReach, kFineCapacity, {}},
        Level{kCoarseWidth, kCoarseWidest, kCoarseFewest, kCoarseReach, kCoarseCapacity, {}}};
    std::size_t m_readings = 0;
    Millis m_origin = 0;  // on a whole minute, no later than anything held
    Millis m_last = 0;
    Millis m_step = 0;  // between the last two readings
};

} // namespace orvane::trend
