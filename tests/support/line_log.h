#pragma once

#include "support/frames.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>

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

} // namespace orvane::test
