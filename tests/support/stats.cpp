/*
 * Computes summary figures of a set of samples: the values are sorted once, then min, max and
 * nearest-rank percentiles are read by position.
 */
#include "support/stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvane::test {

double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    // Rank is the ceiling of p percent of n, so p90 of 10 values gives 9; clamping sends p=0 to
    // the first element.
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

Summary summarise(std::vector<double> values)
{
    Summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    double squares = 0;
    for (double v : values)
        squares += (v - s.mean) * (v - s.mean);
    // Sample standard deviation with an n-1 divisor; a single value gives 0.
    s.sd = values.size() > 1 ? std::sqrt(squares / double(values.size() - 1)) : 0;
    s.min = values.front();
    s.median = percentile(values, 50);
    s.p90 = percentile(values, 90);
    s.p99 = percentile(values, 99);
    s.max = values.back();
    return s;
}

} // namespace orvane::test
