#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane {

struct Reading;

// The file that readings are recorded in. Each row goes to the system as it is written, so
// that a crash loses at most the row being written; a thread of its own syncs the file to disk
// at most once a second and when the record stops, so that a slow disk never holds up a poll.
class ReadingLog : public QObject
{
    Q_OBJECT
public:
    // Opens FILE for the record. A new or empty file gets the byte-order mark and the header. A
    // file that begins with this record's header is appended to, a partial row at its end (a
    // crash in the middle of a write) dropped first. A file with anything else in it is refused
    // and left as it is. What is not a regular file (a pipe, a device) is written as a new file:
    // nothing is read from it. On failure `error` is the message for the user (a first line
    // that says what failed, a second with the file and the system's reason) and the result is
    // null.
    static std::unique_ptr<ReadingLog> open(const QString &path, QString *error);
    ~ReadingLog() override;

    QString path() const { return m_path; }

    // Hands one row to the system. False when the write failed, or the sync thread found the
    // file broken: the log is then stopped, and `error` is the message for the user.
    bool write(const Reading &reading, QString *error);

    // Syncs the file one last time and closes it, on the sync thread; finished() follows. The
    // destructor waits for that.
    void stop();

Q_SIGNALS:
    // The sync thread found the file unwritable or removed; the log has stopped. `message` is
    // for the user, as write() gives it.
    void failed(const QString &message);
    // The last sync after stop() is done and the file is closed.
    void finished();

private:
    ReadingLog(const QString &path, int fd);
    bool writeAll(const QByteArray &bytes, QString *error);
    void syncLoop();

    QString m_path;
    // Closed only by the destructor, after the sync thread has ended, so that no write ever
    // goes to a descriptor that was closed or reused meanwhile.
    int m_fd = -1;
    bool m_stopped = false;
    std::atomic<bool> m_broken = false;  // set by the sync thread

    // Shared with the sync thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dirty = false;
    bool m_stopping = false;
    std::thread m_syncer;
};

} // namespace orvane
