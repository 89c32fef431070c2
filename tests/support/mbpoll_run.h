#pragma once

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace orvane::test {

// What one run of mbpoll (an independent MODBUS master, Debian's mbpoll) printed.
struct PollResult
{
    int exitCode = -1;      // -1 when it did not end within the deadline
    QMap<int, int> values;  // mbpoll's reference number (register + 1) to register value
};

inline PollResult mbpoll(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("mbpoll"), args);
    PollResult result;
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.exitCode = process.exitCode();
    static const QRegularExpression row(QStringLiteral(R"(^\[(\d+)\]:\s+(\d+))"), QRegularExpression::MultilineOption);
    for (const auto &m : row.globalMatch(QString::fromLocal8Bit(process.readAllStandardOutput())))
        result.values.insert(m.captured(1).toInt(), m.captured(2).toInt());
    return result;
}

} // namespace orvane::test
