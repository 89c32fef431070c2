#pragma once

#include <vector>

namespace orvane::bench {

struct Summary
{
    std::size_t count = 0;
    double mean = 0;
    double sd = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest-rank percentiles: the p99 of 1200 samples is the 1188th smallest.
Summary summarise(std::vector<double> values);

double percentile(const std::vector<double> &sorted, double p);

} // namespace orvane::bench
