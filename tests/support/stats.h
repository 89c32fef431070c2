#pragma once

// Figures of a set of samples, for the tests and the benchmark alike.

#include <cstddef>
#include <vector>

namespace orvane::test {

struct Summary
{
    std::size_t count = 0;
    double mean = 0;
    double sd = 0;
    double min = 0;
    double median = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest rank: the p99 of 1200 samples is the 1188th smallest, of 300 the 297th; the median of
// an even count is the lower of the two middle ones. `sorted` in ascending order; 0 when empty.
double percentile(const std::vector<double> &sorted, double p);

Summary summarise(std::vector<double> values);

} // namespace orvane::test
