/*
 * Runs the simulated module with the probe preloaded, so that each read and write on its line is
 * logged as a ProbeRecord in probe.bin. The constructor waits up to 10 s for the link to appear,
 * and m_ready records whether it did. stop() ends the process and returns the logged records;
 * between() narrows them to a span of time, and exchanges() groups them into requests and their
 * replies.
 */
#include "bench/sim_line.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <cstring>

#include <csignal>

namespace orvane::bench {

SimLine::SimLine(const Programs &programs, const QString &folder, int rate, int address, bool lineTiming)
    : m_link(QDir(folder).filePath(QStringLiteral("module-line")))
    , m_log(QDir(folder).filePath(QStringLiteral("probe.bin")))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), programs.probe);
    env.insert(QString::fromLatin1(kProbeLogVariable), m_log);
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A fixed seed, so that every run reads the same walk of values.
    QStringList args{QStringLiteral("--link"), m_link, QStringLiteral("--baud"), QString::number(rate),
                     QStringLiteral("--address"), QString::number(address), QStringLiteral("--seed"), QStringLiteral("1")};
    if (lineTiming)
        args << QStringLiteral("--line-timing");
    m_process.start(programs.sim, args);
    const QDeadlineTimer deadline(10000);
    // The loop also ends when the simulator exits, so a failed start returns at once;
    // waitForFinished(10) serves as a 10 ms pause between checks.
    while (!QFile::exists(m_link) && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(10);
    m_ready = QFile::exists(m_link);
}

SimLine::~SimLine()
{
    stop();
}

std::vector<ProbeRecord> SimLine::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    std::vector<ProbeRecord> records;
    QFile file(m_log);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray raw = file.readAll();
        // The integer division drops a trailing partial record, so only whole records are copied.
        records.resize(std::size_t(raw.size()) / sizeof(ProbeRecord));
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
            out.back().lastReplyByteNs = r.calledNs;
            out.back().lastWriteTookNs = r.ns - r.calledNs;
            out.back().replyBytes += r.count;
        }
    }
    return out;
}

} // namespace orvane::bench
