#pragma once

// What else the machine was doing while something was timed: every timing of the benchmark
// and of the tests that count CPU time follows it.

#include <QByteArray>

namespace orvane::test {

// /proc/loadavg as it reads ("0.31 0.42 0.40 1/130 4711"); "?" where there is none.
QByteArray loadAverage();

// The CPU time the host has taken from this virtual machine so far (the steal column of
// /proc/stat), in ms; 0 on a machine that is no guest or where it cannot be read.
long long stolenMs();

} // namespace orvane::test
