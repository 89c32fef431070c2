#pragma once

#include "modbus/protocol/checks.h"
#include "modbus/protocol/registers.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace orvane {

// One register read request and what became of it: the values its reply put into the value
// boxes, or why there are none. What the record and the trend are made of.
struct Reading
{
    QDateTime time;              // of the reply, or of the request that got none
    std::uint8_t address = 0;    // the device address the request went to
    // One a value box, txtValue(0) to txtValue(7); empty where the reply wrote no value: a
    // box it did not reach, a fault mark (65535), or no good reply at all.
    std::array<std::optional<double>, protocol::kValueCount> values{};
    int faultMarks = 0;          // registers of the reply that read 65535
    QString status;              // empty for a good reply, else why it is not one

    bool answered() const { return status.isEmpty(); }
};

// The status of a request whose reply never came before the next request, or before the
// record stopped.
inline const QString kNoReply = QStringLiteral("无应答");

// Turns the exchange's events into one Reading a register read request. The handlers tell it
// what they did; whoever wants the readings connects to completed().
class ReadingFeed : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A register read request went to this device address. A request before it that is still
    // waiting for its reply will get none: the new request has emptied the input.
    void readRequestSent(std::uint8_t address);
    // The address query went out: a register read still waiting gets no reply either.
    void addressQuerySent();
    // The reply handler has judged a reply to a register read, and decoded it if it was good.
    void replyHandled(const protocol::ReplyCheck &check,
                      const std::array<std::optional<double>, protocol::kValueCount> &values, int faultMarks);

    // The request still waiting for its reply, as the reading it becomes if none comes.
    std::optional<Reading> waiting() const;

Q_SIGNALS:
    void completed(const orvane::Reading &reading);

private:
    void giveUpWaiting();

    std::optional<Reading> m_waiting;
};

} // namespace orvane
