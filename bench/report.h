#pragma once

// The benchmark's output: the figures of bench/figures.h as lines on stdout, each judged
// against its target where it has one.

#include "bench/figures.h"

#include <optional>
#include <vector>

namespace orvane::bench {

// The heading of a rate and what the line allows, known before anything is measured.
void printRateHeading(const PollSetup &setup);
// `programs` names the simulator or mbpoll when one of them did not start.
void printRate(const RateFigures &figures, const Programs &programs);

// The repeated figures of one rate, median and spread over its runs.
void printRuns(const RateSpread &spread, int runs);

void printStartupHeading(int rate, int starts);
void printStartup(const StartupFigures &figures);

// One row a rate, then the start-up; `soak` adds each rate's memory growth.
void printSummary(const std::vector<RateFigures> &rates, const std::optional<StartupFigures> &startup,
                  int intervalMs, bool soak);

} // namespace orvane::bench
