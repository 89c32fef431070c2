#pragma once

#include <QObject>
#include <QString>

#include <list>
#include <memory>

namespace orvane {

class ReadingFeed;
class ReadingLog;
struct Reading;

// Recording the readings into a CSV file: started and stopped by the user or the command line;
// a file that fails stops the record first and is told once through problem().
class Recorder : public QObject
{
    Q_OBJECT
public:
    explicit Recorder(ReadingFeed &feed, QObject *parent = nullptr);
    ~Recorder() override;

    // Starts recording into FILE (appending to a record of ours). False, with problem() told,
    // when the file cannot be used; a record that was running goes on then.
    bool start(const QString &path);
    // Stops recording: a request still waiting for its reply is written as one that got none,
    // and the file is synced and closed.
    void stop();
    // Stops and waits until the file is on disk: the program is ending.
    void finish();

    bool isRecording() const { return m_log != nullptr; }
    QString path() const;

Q_SIGNALS:
    // Recording started or stopped; path is empty when it stopped.
    void recordingChanged(const QString &path);
    // What the user must hear of: a file that could not be opened, or one that failed while
    // recording (which has stopped then). A row is written from inside a handler of the
    // exchange, so whoever shows it as a box should wait until that handler has returned.
    void problem(const QString &message);

private:
    void record(const Reading &reading);
    void fail(const QString &message);
    // told: the user has heard of this log's failure already.
    void retire(bool told);

    ReadingFeed &m_feed;
    std::unique_ptr<ReadingLog> m_log;
    // Stopped logs whose last sync is still under way.
    std::list<std::unique_ptr<ReadingLog>> m_retiring;
};

} // namespace orvane
