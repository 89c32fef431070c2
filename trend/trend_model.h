#pragma once

#include "protocol/registers.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// A ring of fixed capacity, all of its memory set aside when it is made.
template <class T>
class Ring
{
public:
    explicit Ring(std::size_t capacity) : m_items(capacity) {}

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_items.size(); }
    bool empty() const { return m_size == 0; }
    bool full() const { return m_size == m_items.size(); }

    const T &operator[](std::size_t i) const { return m_items[slot(i)]; }
    T &operator[](std::size_t i) { return m_items[slot(i)]; }
    const T &front() const { return (*this)[0]; }
    T &back() { return (*this)[m_size - 1]; }
    const T &back() const { return (*this)[m_size - 1]; }

    // Only while not full.
    void push_back(const T &item)
    {
        m_items[slot(m_size)] = item;
        ++m_size;
    }
    void pop_front()
    {
        m_head = slot(1);
        --m_size;
    }

private:
    // i < capacity: no division on the way, the charts walk thousands of items a drawing.
    std::size_t slot(std::size_t i) const
    {
        const std::size_t j = m_head + i;
        return j >= m_items.size() ? j - m_items.size() : j;
    }

    std::vector<T> m_items;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

// The readings of the last 24 hours, at whatever rate they come, in memory set aside once.
//
// The last 10 minutes are kept reading by reading (at most kFullCapacity readings: faster
// readings shorten that stretch). Older readings are folded into buckets of one second, and
// after an hour those into buckets of ten seconds; after 24 hours a bucket is let go. A bucket
// keeps, of each channel, its minimum and its maximum each at its own time, so that no spike
// disappears, and the first and last gap in it, so that no gap disappears either: a channel
// with no value in a whole bucket is a gap there, and a channel that lost one reading in it
// still shows a break beside that reading's time.
//
// Memory bound: kMemoryBound bytes (2.9 MB), whatever the rate and however long it runs:
// 16,384 readings of 48 bytes, 3,602 one-second and 8,642 ten-second buckets of 176 bytes.
//
// Values are kept in hundredths, as the module's registers hold them. A reading stamped earlier
// than the one before it (the clock was set back) is kept at the earlier one's time, so that
// the order holds. A reading that comes more than three times the spacing of the two before it
// after the last one, and more than a second after it, ends a pause (polling was stopped): a
// gap mark for every channel is kept where the next reading was due.
class TrendModel
{
public:
    static constexpr Millis kFullSpan = 10 * 60'000;
    static constexpr std::size_t kFullCapacity = 16'384;
    static constexpr Millis kFineWidth = 1'000;
    static constexpr Millis kFineReach = 60 * 60'000;
    static constexpr Millis kCoarseWidth = 10'000;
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

    // Every value held, as rows by time: one per distinct time, with the channels whose value
    // is kept at it.
    std::vector<Row> rows() const;

    // For the tests: how many items each resolution holds and can hold.
    std::size_t fullCount() const { return m_full.size(); }
    std::size_t fineCount() const { return m_levels[0].buckets.size(); }
    std::size_t coarseCount() const { return m_levels[1].buckets.size(); }
    std::size_t memoryHeld() const;

private:
    struct Point
    {
        Millis time = 0;
        std::array<std::int32_t, kSeries> values{};  // hundredths
        std::uint8_t valued = 0;                       // bit c: values[c] holds a value
        std::uint8_t address = 0;
    };
    // Of one channel in a bucket; times are milliseconds after the bucket's start.
    struct Extremes
    {
        std::int32_t min = 0, max = 0;
        std::uint16_t minAt = 0, maxAt = 0;
        std::uint16_t firstGapAt = 0, lastGapAt = 0;
        std::uint8_t minAddress = 0, maxAddress = 0;
    };
    struct Bucket
    {
        Millis start = 0;
        std::uint8_t valued = 0;  // bit c: channel c has a value in the bucket
        std::uint8_t gapped = 0;  // bit c: a reading in the bucket has none for channel c
        std::array<Extremes, kSeries> channels{};
    };
    // A sample as the model holds it, its value in hundredths.
    struct Mark
    {
        Millis time = 0;
        std::int32_t value = 0;
        std::uint8_t address = 0;
        bool gap = false;
    };
    struct Level
    {
        Millis width;
        Millis reach;  // a bucket is handed on once all of it is older than this
        Ring<Bucket> buckets;
    };

public:
    static constexpr std::size_t kFineCapacity = kFineReach / kFineWidth + 2;
    static constexpr std::size_t kCoarseCapacity = kCoarseReach / kCoarseWidth + 2;
    static constexpr std::size_t kMemoryBound = kFullCapacity * sizeof(Point)
        + (kFineCapacity + kCoarseCapacity) * sizeof(Bucket);

private:
    void keep(const Point &point);
    void fold(std::size_t level, const Bucket &bucket);
    static Bucket bucketOf(const Point &point);
    static void append(std::vector<Sample> &out, const Mark &mark);
    static void absorb(Bucket &into, const Bucket &from);
    // Calls see(channel, mark) for every sample of every item that reaches into [from, to],
    // and of the one item on either side, each channel's in time order: of the buckets only,
    // or of all.
    template <class Visit>
    void visitBuckets(Millis from, Millis to, Visit &&see) const;
    template <class Visit>
    void visit(Millis from, Millis to, Visit &&see) const;
    std::pair<std::size_t, std::size_t> fullWithin(Millis from, Millis to) const;
    static Mark markOf(const Point &point, int channel);

    Ring<Point> m_full{kFullCapacity};
    std::array<Level, 2> m_levels{Level{kFineWidth, kFineReach, Ring<Bucket>(kFineCapacity)},
                                  Level{kCoarseWidth, kCoarseReach, Ring<Bucket>(kCoarseCapacity)}};
    std::size_t m_readings = 0;
    Millis m_last = 0;
    Millis m_step = 0;  // between the last two readings
};

} // namespace orvane::trend
