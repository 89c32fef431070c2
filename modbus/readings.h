#pragma once

#include "protocol/checks.h"
#include "protocol/frames.h"
#include "protocol/registers.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane {

// Why a reading has no values, as a code: the words for it are the record's, which keeps them in
// Chinese whatever language the window speaks, and the window's (statusText()).
struct ReadingStatus
{
    enum class Kind {
        Answered,
        BadReply,        // a reply came and failed its checks: `check` says which
        NoReply,         // before the next request took the line, before its time limit passed, or
                         // before the record stopped
        ConnectionLost,  // the request could not go out: the network connection to the gateway was
                         // broken, and is being made again
        BrokenReplies,   // a scan's rate whose replies failed their checks
    };
    Kind kind = Kind::Answered;
    protocol::ReplyCheck check{};

    friend bool operator==(const ReadingStatus &, const ReadingStatus &) = default;
};

inline constexpr ReadingStatus kNoReply{ReadingStatus::Kind::NoReply};
inline constexpr ReadingStatus kConnectionLost{ReadingStatus::Kind::ConnectionLost};
inline constexpr ReadingStatus kBrokenReplies{ReadingStatus::Kind::BrokenReplies};

// The status of a reply judged `check`: Answered for a good one.
ReadingStatus replyStatus(const protocol::ReplyCheck &check);
// The words for a status, empty for an answered one: "CRC错误", "异常码02", "无应答" ... in the
// window's language, and as the record writes them, in Chinese alone.
QString statusText(const ReadingStatus &status);
QString recordedStatusText(const ReadingStatus &status);

// One register read request and what became of it: the values of its reply, or why there are
// none. What the record, the trend and the command line are made of.
struct Reading
{
    QDateTime time;              // of the reply, or of the request that got none
    std::uint8_t address = 0;    // the device address the request went to
    // Registers 0 to 7 of the module: 2c the temperature and 2c + 1 the humidity of channel
    // c + 1. Empty where the reply brought no value: a register the request did not ask for, a
    // fault mark (65535), or no good reply at all.
    std::array<std::optional<double>, protocol::kValueCount> values{};
    int faultMarks = 0;          // registers of the reply that read 65535
    ReadingStatus status{};      // why it is not a good reply

    bool answered() const { return status.kind == ReadingStatus::Kind::Answered; }
};

// The time stamp of a reading: now, in UTC (a local time would cost a time-zone conversion each
// poll; the record writes it out in local time).
QDateTime readingTime();

// The reading of a register read request (sealed, as sent) whose reply was judged `check`: the
// values of a good reply placed by the registers the request asked for, or the reason. `pdu` is
// the reply's PDU with the address before it, laid out as a serial frame without its CRC.
Reading readingOf(const protocol::Frame8 &request, std::span<const std::uint8_t> pdu,
                  const protocol::ReplyCheck &check);
// The reading of a register read request, sent at `sent`, that got no reply.
Reading noReplyReading(const protocol::Frame8 &request, const QDateTime &sent, ReadingStatus status = kNoReply);

// Where the readings go: one for every register read request that went on the line, whoever
// sent it. Whoever wants them connects to completed().
class ReadingFeed : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void publish(const Reading &reading) { Q_EMIT completed(reading); }

    // The request on the line that is still waiting for its reply, as the reading it becomes
    // if none comes; the exchange keeps it up to date.
    std::optional<Reading> waiting() const { return m_waiting; }
    void setWaiting(std::optional<Reading> reading) { m_waiting = std::move(reading); }

Q_SIGNALS:
    void completed(const orvane::Reading &reading);

private:
    std::optional<Reading> m_waiting;
};

} // namespace orvane
