#pragma once

#include <QObject>
#include <QString>

#include <list>
#include <memory>

namespace orvane {

class MessageSink;
class ReadingFeed;
class ReadingLog;
struct Reading;

// Recording the readings of the window into a CSV file: started and stopped by the user or the
// command line; a file that fails stops the record first and tells the user once, after the
// handler that wrote the row has returned.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // title: the application's title, for the message boxes.
    Recorder(ReadingFeed &feed, MessageSink &messages, QString title, QObject *parent = nullptr);
    ~Recorder() override;

    // Starts recording into FILE (appending to a record of ours). False, with the message
    // shown, when the file cannot be used; a record that was running goes on then.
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

private:
    void record(const Reading &reading);
    void fail(const QString &message);
    void tell(const QString &message);
    // told: the user has heard of this log's failure already.
    void retire(bool told);

    ReadingFeed &m_feed;
    MessageSink &m_messages;
    QString m_title;
    std::unique_ptr<ReadingLog> m_log;
    // Stopped logs whose last sync is still under way.
    std::list<std::unique_ptr<ReadingLog>> m_retiring;
};

} // namespace orvane
