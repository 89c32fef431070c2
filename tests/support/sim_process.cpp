/*
 * Runs orvane-sim as a child process and reads what it prints on standard output and standard
 * error. start puts --link in front of the arguments when a link is asked for, then waits for the
 * link file to appear. announced and listeningPort each consume one stdout line, so they must be
 * called in the order the simulator prints them. log keeps all stderr seen so far.
 */
#include "support/sim_process.h"

#include <QFile>
#include <QTest>

#include <csignal>

namespace orvane::test {

bool SimProcess::start(const SimLaunch &launch)
{
    m_link = launch.link;
    m_process.setProcessEnvironment(launch.environment);
    QStringList args = launch.args;
    if (!m_link.isEmpty())
        args = QStringList{QStringLiteral("--link"), m_link} + args;
    m_process.start(launch.program, args);
    if (m_link.isEmpty())
        return m_process.waitForStarted();
    // The wait ends early if the process exits, but only an existing link counts as ready.
    m_ready = QTest::qWaitFor([&] { return QFile::exists(m_link) || m_process.state() == QProcess::NotRunning; }, 10000)
              && QFile::exists(m_link);
    return m_ready;
}

SimProcess::~SimProcess()
{
    stop();
}

QString SimProcess::announced(const QString &name)
{
    if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, 5000))
        return {};
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    const QString prefix = name + QStringLiteral(": ");
    return line.startsWith(prefix) ? line.mid(prefix.size()) : QString();
}

quint16 SimProcess::listeningPort()
{
    if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, 5000))
        return 0;
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    return line.startsWith(u"listening: ") ? quint16(line.section(u':', -1).toUInt()) : 0;
}

QByteArray SimProcess::log()
{
    m_log += m_process.readAllStandardError();
    return m_log;
}

bool SimProcess::waitForLog(const QByteArray &needle, int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return log().count(needle) >= count; }, timeoutMs);
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

} // namespace orvane::test
