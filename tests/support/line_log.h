#pragma once

#include "support/frames.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>
#include <utility>

namespace orvane::test {

// What the simulator's log (--verbose) says went on a line that its master polls: the master's
// requests and the modules' replies that are whole frames, in order, and the count of every byte,
// noise and broken replies included.
struct OnTheLine
{
    struct Frame
    {
        bool request = false;
        QByteArray bytes;
    };
    QList<Frame> frames;
    std::uint64_t bytes = 0;

    // Each frame as "request 01 03 ..." or "reply 01 03 ...".
    QStringList described() const
    {
        QStringList out;
        for (const Frame &f : frames)
            out << (f.request ? QStringLiteral("request ") : QStringLiteral("reply ")) + QString::fromLatin1(f.bytes.toHex(' '));
        return out;
    }
};

inline OnTheLine onTheLine(const QByteArray &log)
{
    static const QRegularExpression piece(QStringLiteral(R"(\] (master|tx|tx garbage)((?: [0-9A-F]{2})+)$)"),
                                          QRegularExpression::MultilineOption);
    OnTheLine line;
    for (const auto &m : piece.globalMatch(QString::fromLatin1(log))) {
        const QByteArray bytes = QByteArray::fromHex(m.captured(2).toLatin1());
        line.bytes += std::uint64_t(bytes.size());
        if (m.captured(1) != QStringLiteral("tx garbage") && crcOk(bytes))
            line.frames << OnTheLine::Frame{m.captured(1) == QStringLiteral("master"), bytes};
    }
    return line;
}

// A register as the record writes it, decoded here on its own: hundredths, above 20000 negative,
// 65535 a fault mark (an empty cell).
inline QString cellOf(int raw) { return raw == 65535 ? QString() : QString::number((raw > 20000 ? raw - 65536 : raw) / 100.0, 'f', 2); }

// The record's row of a read request and its good reply, without its time.
inline QStringList rowOf(const QByteArray &request, const QByteArray &reply)
{
    const int start = std::uint8_t(request[2]) << 8 | std::uint8_t(request[3]);
    const int count = std::uint8_t(request[4]) << 8 | std::uint8_t(request[5]);
    QStringList row{QString::number(std::uint8_t(request[0]))};
    int faults = 0;
    for (int r = 0; r < 8; ++r) {
        const int j = r - start;
        const int raw = j >= 0 && j < count ? std::uint8_t(reply[3 + 2 * j]) << 8 | std::uint8_t(reply[4 + 2 * j]) : -1;
        row << (raw < 0 ? QString() : cellOf(raw));
    }
    for (int j = 0; j < count; ++j)
        faults += (std::uint8_t(reply[3 + 2 * j]) << 8 | std::uint8_t(reply[4 + 2 * j])) == 65535;
    return row << QString::number(faults) << QString();
}

// The rows of every request in the simulator's log that its reply followed.
inline QList<QStringList> rowsOnTheLine(const QByteArray &log)
{
    QList<QStringList> rows;
    QByteArray request;
    for (const OnTheLine::Frame &f : onTheLine(log).frames) {
        if (f.request)
            request = f.bytes;
        else if (!request.isEmpty())
            rows << rowOf(std::exchange(request, {}), f.bytes);
    }
    return rows;
}

} // namespace orvane::test
