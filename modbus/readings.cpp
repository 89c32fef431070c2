#include "modbus/readings.h"

namespace orvane {

QDateTime readingTime() { return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC); }

Reading noReplyReading(const protocol::Frame8 &request, const QDateTime &sent, const QString &status)
{
    Reading reading;
    reading.time = sent;
    reading.address = request[0];
    reading.status = status;
    return reading;
}

Reading readingOf(const protocol::Frame8 &request, std::span<const std::uint8_t> pdu,
                  const protocol::ReplyCheck &check)
{
    Reading reading = noReplyReading(request, readingTime(), QString::fromStdString(protocol::faultText(check)));
    if (!check.ok())
        return reading;
    // A good reply holds every register the request asked for.
    const int start = protocol::wordOf(request[2], request[3]);
    const int count = protocol::wordOf(request[4], request[5]);
    for (int j = 0; j < count; ++j) {
        const std::optional<double> value = protocol::registerValue(pdu[3 + 2 * j], pdu[4 + 2 * j]);
        if (!value)
            ++reading.faultMarks;
        if (const int r = start + j; r < protocol::kValueCount)
            reading.values[std::size_t(r)] = value;
    }
    return reading;
}

} // namespace orvane
