#include "recording/reading_log.h"

#include "modbus/readings.h"
#include "recording/csv_format.h"

#include "recording/record_file.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvane {

namespace {

constexpr auto kSyncPeriod = std::chrono::seconds(1);
// The tail read to find where the last whole row ends; a row is a few hundred bytes.
constexpr qint64 kTailLength = 64 * 1024;

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// The message for the user: what failed, then the file and why.
QString message(const char *what, const QString &path, const QString &why)
{
    return QCoreApplication::translate("orvane::ReadingLog", what) + u'\n'
        + QCoreApplication::translate("orvane::ReadingLog", "%1：%2").arg(path, why);
}
const char *const kWriteFailed = QT_TRANSLATE_NOOP("orvane::ReadingLog", "记录文件写入失败");

QByteArray fileStart() { return QByteArray(csv::kByteOrderMark) + csv::headerLine(); }

bool readAt(int fd, qint64 at, QByteArray &out, qsizetype length)
{
    out.resize(length);
    qsizetype done = 0;
    while (done < length) {
        const qint64 n = recordfile::readAt(fd, out.data() + done, length - done, at + done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Checks the header of a regular file that is not empty and drops a partial row at its end.
// Returns an error text, empty when the file can be appended to.
QString prepareForAppend(int fd, qint64 size, const QString &path)
{
    const QByteArray start = fileStart();
    QByteArray head;
    if (size < qint64(start.size()) || !readAt(fd, 0, head, start.size()) || head != start)
        return message(QT_TRANSLATE_NOOP("orvane::ReadingLog", "该文件不是本程序的记录文件，未做任何改动"), path, QCoreApplication::translate("orvane::ReadingLog", "表头不同"));
    const qint64 tailAt = std::max<qint64>(qint64(start.size()) - 1, size - kTailLength);
    QByteArray tail;
    if (!readAt(fd, tailAt, tail, qsizetype(size - tailAt)))
        return message(QT_TRANSLATE_NOOP("orvane::ReadingLog", "无法读取记录文件"), path, systemError(errno));
    if (tail.endsWith('\n'))
        return {};
    // A crash in the middle of a row: the row is dropped, the rows before it stay.
    const qint64 keep = tailAt + tail.lastIndexOf('\n') + 1;
    if (!recordfile::truncate(fd, keep))
        return message(kWriteFailed, path, systemError(errno));
    return {};
}

} // namespace

std::unique_ptr<ReadingLog> ReadingLog::open(const QString &path, QString *error)
{
    const int fd = recordfile::open(path);
    if (fd < 0) {
        *error = message(QT_TRANSLATE_NOOP("orvane::ReadingLog", "无法打开记录文件"), path, systemError(errno));
        return nullptr;
    }
    const recordfile::Info info = recordfile::info(fd);
    std::unique_ptr<ReadingLog> log(new ReadingLog(path, fd));
    if (info.regular && info.size > 0) {
        if (const QString refused = prepareForAppend(fd, info.size, path); !refused.isEmpty()) {
            *error = refused;
            return nullptr;
        }
        return log;
    }
    if (!log->writeAll(fileStart(), error))
        return nullptr;
    return log;
}

ReadingLog::ReadingLog(const QString &path, int fd)
    : m_path(path)
    , m_fd(fd)
    , m_syncer([this] { syncLoop(); })
{
}

ReadingLog::~ReadingLog()
{
    stop();
    if (m_syncer.joinable())
        m_syncer.join();
    recordfile::close(m_fd);
}

bool ReadingLog::write(const Reading &reading, QString *error)
{
    if (m_stopped || m_broken) {
        *error = message(kWriteFailed, m_path, QCoreApplication::translate("orvane::ReadingLog", "记录已停止"));
        return false;
    }
    if (!writeAll(csv::row(reading), error)) {
        stop();
        return false;
    }
    return true;
}

void ReadingLog::stop()
{
    m_stopped = true;
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake.notify_one();
}

bool ReadingLog::writeAll(const QByteArray &bytes, QString *error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = recordfile::write(m_fd, bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            *error = message(kWriteFailed, m_path, systemError(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += n;
    }
    std::lock_guard lock(m_mutex);
    // The sync thread sleeps while nothing is written; the first row after a sync wakes it.
    if (!m_dirty) {
        m_dirty = true;
        m_wake.notify_one();
    }
    return true;
}

void ReadingLog::syncLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Nothing written, nothing to do: the thread sleeps until a row or the stop comes.
        m_wake.wait(lock, [this] { return m_dirty || m_stopping; });
        if (!m_stopping)
            m_wake.wait_for(lock, kSyncPeriod, [this] { return m_stopping; });
        const bool last = m_stopping;
        m_dirty = false;
        lock.unlock();

        QString problem;
        if (const recordfile::Info info = recordfile::info(m_fd); info.regular) {
            if (!recordfile::sync(m_fd))
                problem = message(kWriteFailed, m_path, systemError(errno));
            else if (info.removed)
                // Writes to a file that was removed succeed and go nowhere.
                problem = message(kWriteFailed, m_path, QCoreApplication::translate("orvane::ReadingLog", "文件已被删除"));
        }
        if (!problem.isEmpty()) {
            m_broken = true;
            QMetaObject::invokeMethod(this, [this, problem] { Q_EMIT failed(problem); }, Qt::QueuedConnection);
        }
        if (last || !problem.isEmpty()) {
            QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
            return;
        }
        lock.lock();
    }
}

} // namespace orvane
