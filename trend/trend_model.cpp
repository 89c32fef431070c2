#include "trend/trend_model.h"

#include <algorithm>
#include <limits>

namespace orvane::trend {

namespace {

static_assert(TrendModel::kMemoryBound < 2'000'000, "the bound the comment promises");

// The lowest value a register holds, in hundredths: -455.35.
constexpr std::int32_t kLowest = std::int32_t(protocol::kLargestPositive) + 1 - 65536;
// Offsets after the origin stay below this, so that a day held and the next reading fit.
constexpr Millis kOriginReach = Millis(1) << 31;

// The register word that holds a value; for a value no register can hold, the nearest.
std::uint16_t registerWord(double value)
{
    const double limited = std::clamp(std::round(value * 100), double(kLowest), double(protocol::kLargestPositive));
    const auto hundredths = static_cast<std::int32_t>(limited);
    return static_cast<std::uint16_t>(hundredths < 0 ? hundredths + 65536 : hundredths);
}

std::int32_t hundredthsOf(std::uint16_t word)
{
    return word > protocol::kLargestPositive ? std::int32_t(word) - 65536 : std::int32_t(word);
}

Millis floorTo(Millis time, Millis width)
{
    const Millis q = time / width;
    return (q - (time % width < 0 ? 1 : 0)) * width;
}

Millis ceilTo(Millis time, Millis width) { return floorTo(time + width - 1, width); }

// The samples of one channel in a bucket or column: at most the minimum, the maximum and the
// first and last gap, put in time order.
template <class Mark>
struct Few
{
    std::array<Mark, 4> items;
    int count = 0;

    void add(const Mark &m) { items[count++] = m; }
    template <class Emit>
    void emitSorted(Emit &&emit)
    {
        // Four at most: a plain insertion, where a library sort would ask for memory.
        for (int i = 1; i < count; ++i)
            for (int j = i; j > 0 && items[j].time < items[j - 1].time; --j)
                std::swap(items[j], items[j - 1]);
        for (int i = 0; i < count; ++i)
            emit(items[i]);
    }
};

} // namespace

TrendModel::TrendModel() = default;

// A run of gaps is one break: a second gap mark in a row says nothing more.
void TrendModel::append(std::vector<Sample> &out, const Mark &mark)
{
    if (mark.gap && !out.empty() && out.back().isGap())
        return;
    out.push_back(Sample{mark.time, mark.gap ? std::numeric_limits<double>::quiet_NaN() : mark.value / 100.0,
                         mark.address});
}

void TrendModel::add(Millis time, const Values &values, std::uint8_t address)
{
    if (m_readings > 0) {
        time = std::max(time, m_last);
        const Millis step = time - m_last;
        if (m_step > 0 && step > std::max(kPauseFloor, kPauseFactor * m_step))
            keep(m_last + m_step, Words{}, 0, address);
        if (step > 0)
            m_step = step;
    } else {
        m_origin = floorTo(time, kCoarseWidest);
    }
    Words words{};
    std::uint8_t valued = 0;
    for (int c = 0; c < kSeries; ++c) {
        if (values[c] && std::isfinite(*values[c])) {
            words[c] = registerWord(*values[c]);
            valued |= std::uint8_t(1u << c);
        }
    }
    keep(time, words, valued, address);
    m_last = time;
    ++m_readings;
}

void TrendModel::keep(Millis time, const Words &words, std::uint8_t valued, std::uint8_t address)
{
    letGoBefore(time);
    if (time - m_origin >= kOriginReach)
        moveOrigin(time);
    m_full.push_back(Point{Offset(time - m_origin), words, valued, address});
}

// What is older than each resolution keeps goes on to the next, or after a day away.
void TrendModel::letGoBefore(Millis time)
{
    while (!m_full.empty() && (m_full.size() >= kFullCapacity || timeOf(m_full.front()) <= time - kFullSpan)) {
        fold(0, bucketOf(m_full.front()));
        m_full.pop_front();
    }
    for (std::size_t i = 0; i < m_levels.size(); ++i) {
        Level &level = m_levels[i];
        while (!level.buckets.empty() && endOf(level.buckets.front()) <= time - level.reach) {
            fold(i + 1, level.buckets.front());
            level.buckets.pop_front();
        }
    }
}

// Offsets would run out after 49 days: the origin moves up to the oldest item held, which,
// once what is older than a day has gone, is less than a day and a minute old.
void TrendModel::moveOrigin(Millis time)
{
    Millis oldest = time;
    if (!m_full.empty())
        oldest = std::min(oldest, timeOf(m_full.front()));
    for (const Level &level : m_levels)
        if (!level.buckets.empty())
            oldest = std::min(oldest, startOf(level.buckets.front()));
    const Millis origin = floorTo(oldest, kCoarseWidest);
    const auto shift = static_cast<Offset>(origin - m_origin);
    m_full.forEach([shift](Point &p) { p.at -= shift; });
    for (Level &level : m_levels)
        level.buckets.forEach([shift](Bucket &b) { b.start -= shift; });
    m_origin = origin;
}

// Offsets and widths alike: the origin is on a whole minute, and every width divides one.
void TrendModel::fold(std::size_t index, const Bucket &bucket)
{
    if (index == m_levels.size())
        return;  // older than a day
    Level &level = m_levels[index];
    const Millis start = bucket.start, end = start + bucket.span;
    if (!level.buckets.empty()) {
        Bucket &back = level.buckets.back();
        if (start < Millis(back.start) + back.span) {
            absorb(back, bucket);
            return;
        }
        // Too few readings yet to be worth a bucket of their own: it takes in this width too.
        if (back.readings < level.fewest && floorTo(back.start, level.widest) == floorTo(start, level.widest)) {
            back.span = static_cast<std::uint16_t>(ceilTo(end, level.width) - back.start);
            absorb(back, bucket);
            return;
        }
    }
    if (level.buckets.size() >= level.capacity) {
        fold(index + 1, level.buckets.front());
        level.buckets.pop_front();
    }
    Bucket fresh;
    fresh.start = static_cast<Offset>(floorTo(start, level.width));
    fresh.span = static_cast<std::uint16_t>(ceilTo(end, level.width) - fresh.start);
    absorb(fresh, bucket);
    level.buckets.push_back(fresh);
}

TrendModel::Bucket TrendModel::bucketOf(const Point &point)
{
    Bucket b;
    b.start = point.at;
    b.span = 1;
    b.readings = 1;
    for (int c = 0; c < kSeries; ++c) {
        Extremes &e = b.channels[c];
        e.min = e.max = point.words[c];
        e.minAddress = e.maxAddress = point.address;
    }
    b.valued = point.valued;
    b.gapped = std::uint8_t(~point.valued);
    return b;
}

// `from` lies within `into` and comes later than anything in it already.
void TrendModel::absorb(Bucket &into, const Bucket &from)
{
    const auto shift = static_cast<std::uint16_t>(from.start - into.start);
    for (int c = 0; c < kSeries; ++c) {
        const std::uint8_t bit = std::uint8_t(1u << c);
        const Extremes &f = from.channels[c];
        Extremes &e = into.channels[c];
        if (from.valued & bit) {
            const bool first = !(into.valued & bit);
            if (first || hundredthsOf(f.min) < hundredthsOf(e.min)) {
                e.min = f.min;
                e.minAt = std::uint16_t(f.minAt + shift);
                e.minAddress = f.minAddress;
            }
            if (first || hundredthsOf(f.max) > hundredthsOf(e.max)) {
                e.max = f.max;
                e.maxAt = std::uint16_t(f.maxAt + shift);
                e.maxAddress = f.maxAddress;
            }
        }
        if (from.gapped & bit) {
            const std::uint16_t firstAt = std::uint16_t(f.firstGapAt + shift);
            const std::uint16_t lastAt = std::uint16_t(f.lastGapAt + shift);
            if (!(into.gapped & bit)) {
                e.firstGapAt = firstAt;
                e.lastGapAt = lastAt;
            } else {
                e.firstGapAt = std::min(e.firstGapAt, firstAt);
                e.lastGapAt = std::max(e.lastGapAt, lastAt);
            }
        }
    }
    into.valued |= from.valued;
    into.gapped |= from.gapped;
    into.readings = static_cast<std::uint16_t>(std::min(0xFFFF, into.readings + from.readings));
}

namespace {

// The items to look at for [from, to]: those that reach into it and one beyond either end.
// Every item has a sample of every channel (a value or a gap), so the one beyond gives each
// channel its nearest sample outside the range.
template <class Ring, class StartOf, class EndOf>
std::pair<std::size_t, std::size_t> within(const Ring &ring, Millis from, Millis to, StartOf startOf, EndOf endOf)
{
    auto firstWhere = [&](auto past) {
        std::size_t lo = 0, hi = ring.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (past(ring[mid]))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    const std::size_t first = firstWhere([&](const auto &item) { return endOf(item) < from; });
    const std::size_t end = firstWhere([&](const auto &item) { return startOf(item) <= to; });
    return {first > 0 ? first - 1 : 0, std::min(end + 1, ring.size())};
}

} // namespace

std::pair<std::size_t, std::size_t> TrendModel::fullWithin(Millis from, Millis to) const
{
    auto time = [this](const Point &p) { return timeOf(p); };
    return within(m_full, from, to, time, time);
}

TrendModel::Mark TrendModel::markOf(const Point &p, int channel) const
{
    const bool valued = p.valued & (1u << channel);
    return {timeOf(p), hundredthsOf(p.words[channel]), valued ? p.address : std::uint8_t(0), !valued};
}

template <class Visit>
void TrendModel::visitBuckets(Millis from, Millis to, Visit &&see) const
{
    for (const Level *level : {&m_levels[1], &m_levels[0]}) {
        const auto [first, end] = within(level->buckets, from, to, [this](const Bucket &b) { return startOf(b); },
                                         [this](const Bucket &b) { return endOf(b) - 1; });
        for (std::size_t i = first; i < end; ++i) {
            const Bucket &b = level->buckets[i];
            const Millis start = startOf(b);
            for (int c = 0; c < kSeries; ++c) {
                const std::uint8_t bit = std::uint8_t(1u << c);
                const Extremes &e = b.channels[c];
                Few<Mark> few;
                if (b.valued & bit) {
                    few.add({start + e.minAt, hundredthsOf(e.min), e.minAddress, false});
                    if (e.maxAt != e.minAt || e.max != e.min)
                        few.add({start + e.maxAt, hundredthsOf(e.max), e.maxAddress, false});
                }
                if (b.gapped & bit) {
                    few.add({start + e.firstGapAt, 0, 0, true});
                    if (e.lastGapAt != e.firstGapAt)
                        few.add({start + e.lastGapAt, 0, 0, true});
                }
                few.emitSorted([&](const Mark &m) { see(c, m); });
            }
        }
    }
}

template <class Visit>
void TrendModel::visit(Millis from, Millis to, Visit &&see) const
{
    visitBuckets(from, to, see);
    const auto [first, end] = fullWithin(from, to);
    for (std::size_t i = first; i < end; ++i)
        for (int c = 0; c < kSeries; ++c)
            see(c, markOf(m_full[i], c));
}

Millis TrendModel::firstTime() const
{
    Millis first = m_last;
    visit(std::numeric_limits<Millis>::min(), std::numeric_limits<Millis>::min(),
          [&](int, const Mark &m) { first = std::min(first, m.time); });
    return first;
}

Channels TrendModel::samples(Millis from, Millis to) const
{
    Channels out;
    visit(from, to, [&](int c, const Mark &m) {
        if (m.time >= from && m.time <= to)
            append(out[c], m);
    });
    return out;
}

Channels TrendModel::columns(Millis from, Millis to, int width) const
{
    Channels out;
    columns(from, to, width, out);
    return out;
}

void TrendModel::columns(Millis from, Millis to, int width, Channels &out) const
{
    // What a pixel column keeps of one channel.
    struct Column
    {
        Millis index = -1;
        bool valued = false, gapped = false;
        Mark min, max, firstGap, lastGap;

        void add(const Mark &m)
        {
            if (m.gap) {
                if (!gapped)
                    firstGap = m;
                gapped = true;
                lastGap = m;
            } else if (!valued) {
                min = max = m;
                valued = true;
            } else if (m.value < min.value) {
                min = m;
            } else if (m.value > max.value) {
                max = m;
            }
        }
        void flushInto(std::vector<Sample> &out)
        {
            Few<Mark> few;
            if (valued) {
                few.add(min);
                if (max.time != min.time || max.value != min.value)
                    few.add(max);
            }
            if (gapped) {
                few.add(firstGap);
                if (lastGap.time != firstGap.time)
                    few.add(lastGap);
            }
            few.emitSorted([&](const Mark &m) { append(out, m); });
            *this = Column{};
        }
    };
    struct Lane
    {
        std::optional<Mark> before, after;
        bool started = false;  // the nearest sample before the range is out
        Column column;
    };
    std::array<Lane, kSeries> lanes;
    thread_local std::vector<Millis> columnIndexes;
    width = std::max(width, 1);
    const Millis span = std::max<Millis>(to - from, 1);
    for (std::vector<Sample> &samples : out) {
        samples.clear();
        samples.reserve(std::size_t(2 * width + 2));
    }
    auto start = [&](int c) {
        Lane &lane = lanes[c];
        if (!lane.started && lane.before)
            append(out[c], *lane.before);
        lane.started = true;
    };

    // Column k holds the times from + ceil(k * span / width) up to the next column's first.
    auto firstOf = [&](Millis k) { return from + (k * span + width - 1) / width; };
    auto columnOf = [&](Millis time) { return std::min<Millis>((time - from) * width / span, width - 1); };
    auto take = [&](int c, const Mark &m, Millis index) {
        Lane &lane = lanes[c];
        if (m.time < from) {
            lane.before = m;
        } else if (m.time > to) {
            if (!lane.after)
                lane.after = m;
        } else {
            start(c);
            if (index != lane.column.index) {
                lane.column.flushInto(out[c]);
                lane.column.index = index;
            }
            lane.column.add(m);
        }
    };
    visitBuckets(from, to, [&](int c, const Mark &m) { take(c, m, m.time >= from && m.time <= to ? columnOf(m.time) : -1); });

    // The readings of the last minutes are most of what a chart is asked for: their columns
    // are worked out once for all channels, and once a column rather than once a reading,
    // since times come in order.
    const auto [first, end] = fullWithin(from, to);
    columnIndexes.clear();
    Millis index = -1, columnStart = 0, columnEnd = std::numeric_limits<Millis>::min();
    for (std::size_t i = first; i < end; ++i) {
        const Millis t = timeOf(m_full[i]);
        if (t >= from && t <= to && (t < columnStart || t >= columnEnd)) {
            index = columnOf(t);
            columnStart = firstOf(index);
            columnEnd = index + 1 < width ? firstOf(index + 1) : std::numeric_limits<Millis>::max();
        }
        columnIndexes.push_back(index);
    }
    for (int c = 0; c < kSeries; ++c)
        for (std::size_t i = first; i < end; ++i)
            take(c, markOf(m_full[i], c), columnIndexes[i - first]);
    for (int c = 0; c < kSeries; ++c) {
        start(c);
        lanes[c].column.flushInto(out[c]);
        if (lanes[c].after)
            append(out[c], *lanes[c].after);
    }
}

std::vector<Row> TrendModel::rows() const
{
    const Channels all = samples(std::numeric_limits<Millis>::min(), std::numeric_limits<Millis>::max());
    std::vector<Row> out;
    std::array<std::size_t, kSeries> next{};
    for (;;) {
        // The earliest value not yet taken, of any channel.
        std::optional<Millis> time;
        for (int c = 0; c < kSeries; ++c) {
            while (next[c] < all[c].size() && all[c][next[c]].isGap())
                ++next[c];
            if (next[c] < all[c].size() && (!time || all[c][next[c]].time < *time))
                time = all[c][next[c]].time;
        }
        if (!time)
            return out;
        Row row;
        row.time = *time;
        for (int c = 0; c < kSeries; ++c) {
            if (next[c] < all[c].size() && all[c][next[c]].time == *time) {
                row.values[c] = all[c][next[c]].value;
                row.address = all[c][next[c]].address;
                ++next[c];
            }
        }
        out.push_back(row);
    }
}

std::size_t TrendModel::memoryHeld() const
{
    return m_full.bytesHeld() + m_levels[0].buckets.bytesHeld() + m_levels[1].buckets.bytesHeld();
}

} // namespace orvane::trend
