#include "trend/trend_model.h"

#include <algorithm>
#include <limits>

namespace orvane::trend {

namespace {

static_assert(TrendModel::kMemoryBound < 3'000'000, "the bound the comment promises");

std::int32_t hundredths(double value)
{
    constexpr double limit = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::round(value * 100), -limit, limit));
}

Millis floorTo(Millis time, Millis width)
{
    const Millis q = time / width;
    return (q - (time % width < 0 ? 1 : 0)) * width;
}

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
            keep(Point{m_last + m_step, {}, 0, address});
        if (step > 0)
            m_step = step;
    }
    Point point{time, {}, 0, address};
    for (int c = 0; c < kSeries; ++c) {
        if (values[c] && std::isfinite(*values[c])) {
            point.values[c] = hundredths(*values[c]);
            point.valued |= std::uint8_t(1u << c);
        }
    }
    keep(point);
    m_last = time;
    ++m_readings;
}

void TrendModel::keep(const Point &point)
{
    while (!m_full.empty() && (m_full.full() || m_full.front().time <= point.time - kFullSpan)) {
        fold(0, bucketOf(m_full.front()));
        m_full.pop_front();
    }
    m_full.push_back(point);
    for (std::size_t i = 0; i < m_levels.size(); ++i) {
        Level &level = m_levels[i];
        while (!level.buckets.empty()
               && level.buckets.front().start + level.width <= point.time - level.reach) {
            fold(i + 1, level.buckets.front());
            level.buckets.pop_front();
        }
    }
}

void TrendModel::fold(std::size_t index, const Bucket &bucket)
{
    if (index == m_levels.size())
        return;  // older than a day
    Level &level = m_levels[index];
    const Millis start = floorTo(bucket.start, level.width);
    if (!level.buckets.empty() && level.buckets.back().start == start) {
        absorb(level.buckets.back(), bucket);
        return;
    }
    if (level.buckets.full()) {
        fold(index + 1, level.buckets.front());
        level.buckets.pop_front();
    }
    Bucket fresh;
    fresh.start = start;
    absorb(fresh, bucket);
    level.buckets.push_back(fresh);
}

TrendModel::Bucket TrendModel::bucketOf(const Point &point)
{
    Bucket b;
    b.start = point.time;
    for (int c = 0; c < kSeries; ++c) {
        Extremes &e = b.channels[c];
        e.min = e.max = point.values[c];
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
            if (first || f.min < e.min) {
                e.min = f.min;
                e.minAt = std::uint16_t(f.minAt + shift);
                e.minAddress = f.minAddress;
            }
            if (first || f.max > e.max) {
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
}

namespace {

// The items to look at for [from, to]: those that reach into it and one beyond either end.
// Every item has a sample of every channel (a value or a gap), so the one beyond gives each
// channel its nearest sample outside the range.
template <class T, class StartOf, class EndOf>
std::pair<std::size_t, std::size_t> within(const Ring<T> &ring, Millis from, Millis to, StartOf startOf, EndOf endOf)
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
    const std::size_t first = firstWhere([&](const T &item) { return endOf(item) < from; });
    const std::size_t end = firstWhere([&](const T &item) { return startOf(item) <= to; });
    return {first > 0 ? first - 1 : 0, std::min(end + 1, ring.size())};
}

} // namespace

std::pair<std::size_t, std::size_t> TrendModel::fullWithin(Millis from, Millis to) const
{
    auto time = [](const Point &p) { return p.time; };
    return within(m_full, from, to, time, time);
}

TrendModel::Mark TrendModel::markOf(const Point &p, int channel)
{
    const bool valued = p.valued & (1u << channel);
    return {p.time, p.values[channel], valued ? p.address : std::uint8_t(0), !valued};
}

template <class Visit>
void TrendModel::visitBuckets(Millis from, Millis to, Visit &&see) const
{
    for (const Level *level : {&m_levels[1], &m_levels[0]}) {
        const auto [first, end] = within(level->buckets, from, to, [](const Bucket &b) { return b.start; },
                                         [&](const Bucket &b) { return b.start + level->width - 1; });
        for (std::size_t i = first; i < end; ++i) {
            const Bucket &b = level->buckets[i];
            for (int c = 0; c < kSeries; ++c) {
                const std::uint8_t bit = std::uint8_t(1u << c);
                const Extremes &e = b.channels[c];
                Few<Mark> few;
                if (b.valued & bit) {
                    few.add({b.start + e.minAt, e.min, e.minAddress, false});
                    if (e.maxAt != e.minAt || e.max != e.min)
                        few.add({b.start + e.maxAt, e.max, e.maxAddress, false});
                }
                if (b.gapped & bit) {
                    few.add({b.start + e.firstGapAt, 0, 0, true});
                    if (e.lastGapAt != e.firstGapAt)
                        few.add({b.start + e.lastGapAt, 0, 0, true});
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
    Channels out;
    thread_local std::vector<Millis> columnIndexes;
    width = std::max(width, 1);
    const Millis span = std::max<Millis>(to - from, 1);
    for (std::vector<Sample> &samples : out)
        samples.reserve(std::size_t(2 * width + 2));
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
        const Millis t = m_full[i].time;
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
    return out;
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
    return m_full.capacity() * sizeof(Point)
        + (m_levels[0].buckets.capacity() + m_levels[1].buckets.capacity()) * sizeof(Bucket);
}

} // namespace orvane::trend
