#include "modbus/readings.h"

namespace orvane {

namespace {

// In UTC: a local time would cost a time-zone conversion each poll; the record writes it out
// in local time.
QDateTime now() { return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC); }

} // namespace

void ReadingFeed::readRequestSent(std::uint8_t address)
{
    giveUpWaiting();
    Reading request;
    request.time = now();
    request.address = address;
    request.status = kNoReply;
    m_waiting = request;
}

void ReadingFeed::addressQuerySent() { giveUpWaiting(); }

void ReadingFeed::replyHandled(const protocol::ReplyCheck &check,
                               const std::array<std::optional<double>, protocol::kValueCount> &values,
                               int faultMarks)
{
    // A second receive event for a request already answered (more bytes behind the reply)
    // makes no second reading.
    if (!m_waiting)
        return;
    Reading reading = *std::exchange(m_waiting, std::nullopt);
    reading.time = now();
    reading.status = QString::fromStdString(protocol::faultText(check));
    if (check.ok()) {
        reading.values = values;
        reading.faultMarks = faultMarks;
    }
    Q_EMIT completed(reading);
}

std::optional<Reading> ReadingFeed::waiting() const { return m_waiting; }

void ReadingFeed::giveUpWaiting()
{
    if (m_waiting)
        Q_EMIT completed(*std::exchange(m_waiting, std::nullopt));
}

} // namespace orvane
