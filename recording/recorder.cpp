#include "recording/recorder.h"

#include "modbus/readings.h"
#include "recording/reading_log.h"

namespace orvane {

Recorder::Recorder(ReadingFeed &feed, QObject *parent) : QObject(parent), m_feed(feed)
{
    connect(&m_feed, &ReadingFeed::completed, this, &Recorder::record);
}

Recorder::~Recorder() { finish(); }

bool Recorder::start(const QString &path)
{
    QString error;
    std::unique_ptr<ReadingLog> log = ReadingLog::open(path, &error);
    if (!log) {
        Q_EMIT problem(error);
        return false;
    }
    if (m_log)
        stop();
    m_log = std::move(log);
    // A failure of the running log stops the record.
    connect(m_log.get(), &ReadingLog::failed, this, &Recorder::fail);
    Q_EMIT recordingChanged(m_log->path());
    return true;
}

void Recorder::stop()
{
    if (!m_log)
        return;
    if (const std::optional<Reading> waiting = m_feed.waiting()) {
        QString error;
        if (!m_log->write(*waiting, &error)) {
            fail(error);
            return;
        }
    }
    retire(false);
}

void Recorder::finish()
{
    stop();
    // Each destructor waits for its last sync.
    m_retiring.clear();
}

QString Recorder::path() const { return m_log ? m_log->path() : QString(); }

void Recorder::record(const Reading &reading)
{
    if (!m_log)
        return;
    QString error;
    if (!m_log->write(reading, &error))
        fail(error);
}

void Recorder::fail(const QString &message)
{
    if (!m_log)
        return;
    retire(true);
    Q_EMIT problem(message);
}

void Recorder::retire(bool told)
{
    m_log->disconnect(this);
    m_log->stop();
    ReadingLog *log = m_log.get();
    // Its last sync may still fail; the user hears of that too, but of one log only once.
    if (!told)
        connect(log, &ReadingLog::failed, this, &Recorder::problem);
    m_retiring.push_back(std::move(m_log));
    // Freed once its signal has returned, not from inside it.
    connect(log, &ReadingLog::finished, this, [this, log] {
        QMetaObject::invokeMethod(this, [this, log] {
            m_retiring.remove_if([log](const std::unique_ptr<ReadingLog> &l) { return l.get() == log; });
        }, Qt::QueuedConnection);
    });
    Q_EMIT recordingChanged(QString());
}

} // namespace orvane
