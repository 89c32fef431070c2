#pragma once

// The command line's cost of a poll: `orvane-tool --read` beside mbpoll, each in a process of its
// own on a module of its own, on the same kind of line in the same run. CPU a poll first, from
// the process's CPU clock with nothing attached to it; then, over a second span, its system
// calls a poll, counted by strace attached to every thread; wake-ups a poll by thread are the
// voluntary context switches of the first span.

#include "bench/setup.h"

#include <vector>

namespace orvane::bench {

// Measures `runs` runs of every kind of line (false: reply whole, true: byte by byte), the two
// programs in turn, the order reversed in every other run, and prints each run and then the
// median and spread over the runs. Returns false when a figure could not be measured.
bool measureReadCost(const Programs &programs, const PollSetup &setup, int runs, const std::vector<bool> &lines);

} // namespace orvane::bench
