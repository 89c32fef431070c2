#pragma once

// orvane-sim with the probe loaded into it, and what the probe saw of the line.

#include "bench/probe_record.h"
#include "bench/setup.h"
#include "support/sim_process.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace orvane::bench {

// The simulated module on its pty, with line timing unless told otherwise, linked at a path in
// a folder of the caller's; the probe in it notes every byte into a file in that folder.
class ProbedSim
{
public:
    ProbedSim(const Programs &programs, const QString &folder, int rate, int address, bool lineTiming = true);
    // A line of modules: `addresses` as orvane-sim's --address takes them ("1,2,3").
    ProbedSim(const Programs &programs, const QString &folder, int rate, const QString &addresses,
              bool lineTiming = true);

    bool isReady() const { return m_sim.isReady(); }
    QString link() const { return m_sim.link(); }

    // Stops the simulator and returns what the probe saw, in order; again after that, the same.
    std::vector<ProbeRecord> stop();

private:
    QString m_log;
    test::SimProcess m_sim;
};

// The settings file as "保存设置" leaves it for COM4 at that rate: the entry the benchmark maps
// to the module's line.
void saveCom4Settings(const QString &path, int rate);

// The probe's records that fall between two moments.
std::vector<ProbeRecord> between(const std::vector<ProbeRecord> &all, std::int64_t from, std::int64_t to);

// One request as the module saw it: when it was taken off the line and, when the module
// answered, when the last byte of that answer went on the line.
struct Exchange
{
    std::int64_t requestNs = 0;
    // The module began writing the last byte of its answer: from here on the byte may be
    // read, and nothing is counted before it. 0: no answer.
    std::int64_t lastReplyByteNs = 0;
    std::int64_t lastWriteTookNs = 0;  // more than a few µs: the module was held up in the write
    int replyBytes = 0;
};

// Pairs each request with the bytes written after it, up to the next request.
std::vector<Exchange> exchanges(const std::vector<ProbeRecord> &records);

} // namespace orvane::bench
