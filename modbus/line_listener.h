#pragma once

#include "modbus/module_status.h"
#include "modbus/readings.h"
#include "protocol/frame_finder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <optional>

namespace orvane {

class ExchangeClient;

// Listening to a line that another master polls (a PLC, a data logger): the client's line only
// receives, not one byte goes out (ExchangeClient::setListening), and the frames are found in
// what arrives by their content. Each read of the module's registers that is heard with its
// reply becomes the Reading that the client would have made of the same request and reply,
// published on the client's feed, so that the record and the trend take it as they take the
// tool's own: a good reply its values, a reply that fails the request's checks (an exception,
// another device's answer) or bytes that made no frame in its place the reason, and a request
// that the next one follows with no reply "无应答". What is known of every address heard is
// kept as the overview shows it.
//
// A read of the module's registers is one that begins at one of its 24 registers and asks for
// at most 24: the reads the tool itself makes. Other reads on the line (of other devices) are
// heard, traced and counted, and make no reading.
class LineListener : public QObject
{
    Q_OBJECT
public:
    // Bytes that keep coming this long, and at least this many, without a single frame: the
    // line's rate is not the one chosen (or the wires are crossed).
    static constexpr std::chrono::seconds kNoFramesAfter{3};
    static constexpr int kNoFramesBytes = 16;
    // How often the line is looked at: for that, and for a quiet line behind bytes that may
    // still be the start of a frame.
    static constexpr std::chrono::milliseconds kLookEvery{1000};

    explicit LineListener(ExchangeClient &client, QObject *parent = nullptr);
    ~LineListener() override;

    // Starts on the client's line as it is now. False over Modbus TCP: a gateway answers each of
    // its clients alone, so there is no shared line to hear.
    bool start();
    // Decides what is still held with the bytes there are, then gives the line back to requests.
    void stop();
    bool running() const { return m_running; }

    const protocol::HeardCounts &counts() const { return m_finder.counts(); }
    // Every address heard, in order.
    const std::map<int, ModuleStatus> &modules() const { return m_modules; }
    // Bytes came for a while and made no frame (kNoFramesAfter, kNoFramesBytes).
    bool noFrames() const { return m_noFrames; }

    // A read request of the module's registers, as the tool itself would send one.
    static bool readsModule(const protocol::Frame8 &request);

    // What is said of bytes that make no frame (noFrames()).
    static QString noFramesText();
    // Bytes as the traces show them, "01 03 00 00".
    static QString hexText(std::span<const std::uint8_t> bytes);
    // Bytes that made no frame: the first of them, and how many there were when that is more;
    // in the window's language where it is shown, in the record's words in a CSV row.
    enum class Words { Recorded, Shown };
    static QString skippedText(const protocol::Skipped &skipped, Words words = Words::Recorded);

Q_SIGNALS:
    // Each frame as it is found, with the time of the read that made it whole.
    void frameHeard(const protocol::HeardFrame &frame, const QDateTime &time);
    // Bytes that made no frame, told once a frame follows them or the line has gone quiet behind
    // them; `inReplysPlace` when they came where a request's reply was due.
    void skippedHeard(const protocol::Skipped &skipped, bool inReplysPlace, const QDateTime &time);
    // What is known of this address changed.
    void moduleHeard(int address);
    void noFramesChanged(bool noFrames);

private:
    struct Open
    {
        protocol::Frame8 request{};
        QDateTime time;
    };

    void onBytes(const QByteArray &bytes);
    void take(const protocol::HeardFrame &frame, const QDateTime &time);
    void takeSkipped(const protocol::Skipped &skipped, const QDateTime &time);
    // The open request's reply came as `reply` (a frame, or bytes that made none).
    void answer(std::span<const std::uint8_t> reply);
    // The open request got no reply before what came next.
    void close();
    void publish(const Open &open, const Reading &reading);
    ModuleStatus &module(int address);
    void look();
    void decideHeld(const QDateTime &time);
    void setNoFrames(bool noFrames);

    ExchangeClient &m_client;
    protocol::FrameFinder m_finder;
    bool m_running = false;
    // The last request heard that no reply has answered yet.
    std::optional<Open> m_open;
    std::map<int, ModuleStatus> m_modules;
    QTimer m_look;
    bool m_arrived = false;  // since the line was last looked at
    bool m_stopping = false; // what is held now was cut off by the end of listening
    QElapsedTimer m_sinceFrame;  // since the last frame, or the start
    std::uint64_t m_bytesAtFrame = 0;
    bool m_noFrames = false;
};

} // namespace orvane
