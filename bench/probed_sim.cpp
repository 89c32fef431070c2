/*
 * Starts orvane-sim with the probe library preloaded and its log path in the probe's environment
 * variable. Once stop has ended the simulator, and so made the probe dump its records, stop reads
 * that file back as records. between cuts the records to a span by the time each call returned,
 * and exchanges folds them into one entry per request with the answer written after it.
 */
#include "bench/probed_sim.h"

#include <QDir>
#include <QFile>

#include <cstring>

namespace orvane::bench {

namespace {

test::SimLaunch probedLaunch(const Programs &programs, const QString &folder, const QString &log, int rate,
                             const QString &addresses, bool lineTiming)
{
    test::SimLaunch launch;
    launch.program = programs.sim;
    launch.link = QDir(folder).filePath(QStringLiteral("module-line"));
    launch.environment.insert(QStringLiteral("LD_PRELOAD"), programs.probe);
    launch.environment.insert(QString::fromLatin1(kProbeLogVariable), log);
    // A fixed seed, so that every run reads the same walk of values.
    launch.args = QStringList{QStringLiteral("--baud"), QString::number(rate), QStringLiteral("--address"),
                              addresses, QStringLiteral("--seed"), QStringLiteral("1")};
    if (lineTiming)
        launch.args << QStringLiteral("--line-timing");
    return launch;
}

} // namespace

ProbedSim::ProbedSim(const Programs &programs, const QString &folder, int rate, int address, bool lineTiming)
    : ProbedSim(programs, folder, rate, QString::number(address), lineTiming)
{
}

ProbedSim::ProbedSim(const Programs &programs, const QString &folder, int rate, const QString &addresses,
                     bool lineTiming)
    : m_log(QDir(folder).filePath(QStringLiteral("probe.bin")))
{
    m_sim.start(probedLaunch(programs, folder, m_log, rate, addresses, lineTiming));
}

std::vector<ProbeRecord> ProbedSim::stop()
{
    // The probe writes its file as the simulator exits.
    m_sim.stop();
    std::vector<ProbeRecord> records;
    QFile file(m_log);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray raw = file.readAll();
        // The division drops a trailing piece shorter than one record.
        records.resize(std::size_t(raw.size()) / sizeof(ProbeRecord));
        // A line nobody polled leaves an empty file, and an empty vector may have no storage.
        if (!records.empty())
            std::memcpy(records.data(), raw.constData(), records.size() * sizeof(ProbeRecord));
    }
    return records;
}

void saveCom4Settings(const QString &path, int rate)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("4,%1\r\n").arg(rate).toLatin1());
}

// Both ends are inclusive, compared against the time each call returned.
std::vector<ProbeRecord> between(const std::vector<ProbeRecord> &all, std::int64_t from, std::int64_t to)
{
    std::vector<ProbeRecord> out;
    for (const ProbeRecord &r : all)
        if (r.ns >= from && r.ns <= to)
            out.push_back(r);
    return out;
}

std::vector<Exchange> exchanges(const std::vector<ProbeRecord> &records)
{
    std::vector<Exchange> out;
    for (const ProbeRecord &r : records) {
        if (r.kind == 'r') {
            // A request the pty handed over in pieces is one request, not several.
            if (!out.empty() && out.back().replyBytes == 0 && r.ns - out.back().requestNs < 2'000'000)
                continue;
            out.push_back({r.ns, 0, 0});
        } else if (r.kind == 'w' && !out.empty()) {
            // Each later write overwrites these, so they end up describing the last write before
            // the next request, while the byte count adds up.
            out.back().lastReplyByteNs = r.calledNs;
            out.back().lastWriteTookNs = r.ns - r.calledNs;
            out.back().replyBytes += r.count;
        }
    }
    return out;
}

} // namespace orvane::bench
