#include "trend/trend_model.h"

#include <algorithm>
#include <limits>

namespace orvane::trend {

namespace {

static_assert(TrendModel::kMemoryBound < 3'000'000, "the bound the comment promises");

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

std::int32_t hundredths(double value)
{
    constexpr double limit = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::round(value * 100), -limit, limit));
}

double valueOf(std::int32_t hundredths) { return hundredths / 100.0; }

Millis floorTo(Millis time, Millis width)
{
    const Millis q = time / width;
    return (q - (time % width < 0 ? 1 : 0)) * width;
}

// A run of gaps is one break: a second gap mark in a row says nothing more.
void append(std::vector<Sample> &out, const Sample &sample)
{
    if (sample.isGap() && !out.empty() && out.back().isGap())
        return;
    out.push_back(sample);
}

// The samples of one channel in a bucket or column: at most the minimum, the maximum and the
// first and last gap, put in time order.
struct Few
{
    std::array<Sample, 4> items;
    int count = 0;

    void add(const Sample &s) { items[count++] = s; }
    template <class Emit>
    void emitSorted(Emit &&emit)
    {
        std::stable_sort(items.begin(), items.begin() + count,
                         [](const Sample &a, const Sample &b) { return a.time < b.time; });
        for (int i = 0; i < count; ++i)
            emit(items[i]);
    }
};

} // namespace

TrendModel::TrendModel() = default;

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
    for (int c = 0; c < kChannels; ++c) {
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
    for (int c = 0; c < kChannels; ++c) {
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
    for (int c = 0; c < kChannels; ++c) {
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

template <class Visit>
void TrendModel::visit(Millis from, Millis to, Visit &&see) const
{
    // Every item has a sample of every channel (a value or a gap), so one item beyond either
    // end of the range gives each channel its nearest sample outside it.
    auto walk = [&](const auto &ring, auto startOf, auto endOf, auto emit) {
        std::size_t lo = 0, hi = ring.size();
        while (lo < hi) {  // the first item that ends at or after `from`
            const std::size_t mid = lo + (hi - lo) / 2;
            if (endOf(ring[mid]) < from)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (std::size_t i = lo > 0 ? lo - 1 : 0; i < ring.size(); ++i) {
            emit(ring[i]);
            if (startOf(ring[i]) > to)
                break;
        }
    };
    auto bucketStart = [](const Bucket &b) { return b.start; };
    auto emitBucket = [&](const Bucket &b) {
        for (int c = 0; c < kChannels; ++c) {
            const std::uint8_t bit = std::uint8_t(1u << c);
            const Extremes &e = b.channels[c];
            Few few;
            if (b.valued & bit) {
                few.add({b.start + e.minAt, valueOf(e.min), e.minAddress});
                if (e.maxAt != e.minAt || e.max != e.min)
                    few.add({b.start + e.maxAt, valueOf(e.max), e.maxAddress});
            }
            if (b.gapped & bit) {
                few.add({b.start + e.firstGapAt, kGap, 0});
                if (e.lastGapAt != e.firstGapAt)
                    few.add({b.start + e.lastGapAt, kGap, 0});
            }
            few.emitSorted([&](const Sample &s) { see(c, s); });
        }
    };
    for (const Level *level : {&m_levels[1], &m_levels[0]}) {
        walk(level->buckets, bucketStart,
             [&](const Bucket &b) { return b.start + level->width - 1; }, emitBucket);
    }
    auto pointTime = [](const Point &p) { return p.time; };
    walk(m_full, pointTime, pointTime, [&](const Point &p) {
        for (int c = 0; c < kChannels; ++c) {
            const bool valued = p.valued & (1u << c);
            see(c, Sample{p.time, valued ? valueOf(p.values[c]) : kGap, valued ? p.address : std::uint8_t(0)});
        }
    });
}

Millis TrendModel::firstTime() const
{
    Millis first = m_last;
    visit(std::numeric_limits<Millis>::min(), std::numeric_limits<Millis>::min(),
          [&](int, const Sample &s) { first = std::min(first, s.time); });
    return first;
}

Channels TrendModel::samples(Millis from, Millis to) const
{
    Channels out;
    visit(from, to, [&](int c, const Sample &s) {
        if (s.time >= from && s.time <= to)
            append(out[c], s);
    });
    return out;
}

Channels TrendModel::columns(Millis from, Millis to, int width) const
{
    // What a pixel column keeps of one channel.
    struct Column
    {
        Millis index = -1;
        std::optional<Sample> min, max, firstGap, lastGap;

        void add(const Sample &s)
        {
            if (s.isGap()) {
                if (!firstGap)
                    firstGap = s;
                lastGap = s;
                return;
            }
            if (!min || s.value < min->value)
                min = s;
            if (!max || s.value > max->value)
                max = s;
        }
        void flushInto(std::vector<Sample> &out)
        {
            Few few;
            if (min)
                few.add(*min);
            if (max && !(*max == *min))
                few.add(*max);
            if (firstGap)
                few.add(*firstGap);
            if (lastGap && lastGap->time != firstGap->time)
                few.add(*lastGap);
            few.emitSorted([&](const Sample &s) { append(out, s); });
            *this = Column{};
        }
    };
    struct Lane
    {
        std::optional<Sample> before, after;
        Column column;
        std::vector<Sample> inside;
    };
    std::array<Lane, kChannels> lanes;
    width = std::max(width, 1);
    const Millis span = std::max<Millis>(to - from, 1);

    visit(from, to, [&](int c, const Sample &s) {
        Lane &lane = lanes[c];
        if (s.time < from) {
            lane.before = s;
        } else if (s.time > to) {
            if (!lane.after)
                lane.after = s;
        } else {
            const Millis index = std::min<Millis>((s.time - from) * width / span, width - 1);
            if (index != lane.column.index) {
                lane.column.flushInto(lane.inside);
                lane.column.index = index;
            }
            lane.column.add(s);
        }
    });
    Channels out;
    for (int c = 0; c < kChannels; ++c) {
        Lane &lane = lanes[c];
        lane.column.flushInto(lane.inside);
        if (lane.before)
            append(out[c], *lane.before);
        for (const Sample &s : lane.inside)
            append(out[c], s);
        if (lane.after)
            append(out[c], *lane.after);
    }
    return out;
}

std::vector<Row> TrendModel::rows() const
{
    const Channels all = samples(std::numeric_limits<Millis>::min(), std::numeric_limits<Millis>::max());
    std::vector<Row> out;
    std::array<std::size_t, kChannels> next{};
    for (;;) {
        // The earliest value not yet taken, of any channel.
        std::optional<Millis> time;
        for (int c = 0; c < kChannels; ++c) {
            while (next[c] < all[c].size() && all[c][next[c]].isGap())
                ++next[c];
            if (next[c] < all[c].size() && (!time || all[c][next[c]].time < *time))
                time = all[c][next[c]].time;
        }
        if (!time)
            return out;
        Row row;
        row.time = *time;
        for (int c = 0; c < kChannels; ++c) {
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
