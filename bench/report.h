#pragma once

// The benchmark's output: the figures of bench/figures.h as lines on stdout, each judged
// against its target where it has one.

#include "bench/breakdown.h"
#include "bench/figures.h"

#include <optional>
#include <vector>

namespace orvane::bench {

// The heading of a rate and what the line allows, known before anything is measured.
void printRateHeading(const PollSetup &setup, int run, int runs);
// `programs` names the simulator or a program when one of them did not start.
void printRate(const RateFigures &figures, const Programs &programs);

// The repeated figures of one rate, median and spread over its runs, and the headline: the
// tool's CPU a poll over mbpoll's where each reply arrives whole. `platform`: offscreen or xcb.
void printRuns(const RateSpread &spread, const PollSetup &setup, const char *platform);

void printStartupHeading(int rate, int starts);
void printStartup(const StartupFigures &figures);

// One row a run and line, then the start-up; `soak` adds each run's memory growth. The tool's
// ratio to mbpoll has its target on an X server (`xcb`).
void printSummary(const std::vector<RateFigures> &rates, const std::optional<StartupFigures> &startup,
                  int intervalMs, bool soak, bool xcb);

// Where a poll's cost goes, for one rate and kind of line (--breakdown).
void printBreakdown(const Breakdown &breakdown, const char *platform);

} // namespace orvane::bench
