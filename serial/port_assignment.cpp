/*
 * Reads ports.map text into entries and warnings, appends new entries to that text, and gives COM
 * numbers to adapters that have none. The entries parsePortMap returns are what assignNumbers
 * takes as stored, and the entries assignNumbers adds are what addToPortMap writes back. A number
 * counts as taken when --port maps it, when an entry gives it, or when its default device is a
 * port of this machine.
 */
#include "serial/port_assignment.h"

#include "serial/network_address.h"
#include "serial/port_map.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvane {

namespace {

// Exact match against any of the names discovery gave the port.
bool names(const FoundPort &port, const QString &name) { return port.names.contains(name); }

// "ttyUSB10" after "ttyUSB2": the trailing number compared as a number.
bool deviceOrder(const FoundPort &a, const FoundPort &b)
{
    // The lazy prefix and greedy digits split "ttyUSB10" into "ttyUSB" and "10".
    static const QRegularExpression trailing(QStringLiteral("^(.*?)(\\d+)$"));
    const auto ma = trailing.match(a.port.device);
    const auto mb = trailing.match(b.port.device);
    // Only with the same prefix are the numbers compared, so 2 sorts before 10; "ttyACM0" against
    // "ttyUSB0" falls back to a plain string comparison.
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toLongLong() < mb.captured(2).toLongLong();
    return a.port.device < b.port.device;
}

} // namespace

QString defaultDevice(int com) { return PortMap().deviceFor(com); }

PortMapText parsePortMap(const QByteArray &content)
{
    // "COM7=/dev/ttyUSB0"; a network address may also follow the number after blanks alone,
    // "COM7 tcp://192.168.1.60".
    static const QRegularExpression line(QStringLiteral("^COM([0-9]{1,2})(\\s*=\\s*|\\s+)(\\S.*)$"));
    PortMapText out;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray raw = lines[i].trimmed();
        // Trimming also drops the '\r' of a CRLF file before the blank and comment checks.
        if (raw.isEmpty() || raw.startsWith('#'))
            continue;
        auto skip = [&](const QString &why) {
            out.warnings << QStringLiteral("line %1 skipped (%2): %3").arg(i + 1).arg(why, QString::fromUtf8(raw));
        };
        const QString text = QString::fromUtf8(raw);
        // Bytes that are not UTF-8 decode to replacement characters, so encoding again gives
        // different bytes.
        if (text.toUtf8() != raw) {
            skip(QStringLiteral("not UTF-8 text"));
            continue;
        }
        const auto m = line.match(text);
        // A line that does not match gets 0, which the range check then rejects, as it does COM0
        // or COM17.
        const int com = m.hasMatch() ? m.captured(1).toInt() : 0;
        QString path = m.captured(3).trimmed();
        const bool network = isNetworkAddressText(path);
        const bool equals = m.captured(2).contains(u'=');
        // A file path needs '=' and a leading '/': "COM7 /dev/ttyUSB0" is skipped, while a network
        // address passes with either separator.
        if (com < 1 || com > kPortEntries || (!network && (!equals || !path.startsWith(u'/')))) {
            skip(QStringLiteral("not COMn=PATH with n from 1 to 16 and an absolute PATH or a network address"));
            continue;
        }
        if (network) {
            const ParsedNetworkAddress address = parseNetworkAddress(path);
            if (!address.address) {
                skip(QStringLiteral("COM%1: a malformed network address: %2").arg(com).arg(address.error));
                continue;
            }
            // The address is kept in its parsed text form, so the duplicate check below compares
            // the same spellings.
            path = address.address->text();
        }
        // The first line wins: a later line with the same number or the same path is warned about
        // and dropped.
        const bool taken = std::any_of(out.entries.cbegin(), out.entries.cend(),
                                       [&](const MapEntry &e) { return e.com == com || e.path == path; });
        if (taken) {
            skip(QStringLiteral("COM%1 or its device is given by an earlier line").arg(com));
            continue;
        }
        out.entries.append({com, path});
    }
    return out;
}

QByteArray addToPortMap(const QByteArray &content, const QList<MapEntry> &added)
{
    QByteArray out = content;
    // Makes sure the first added entry starts on a line of its own.
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += '\n';
    for (const MapEntry &e : added)
        out += "COM" + QByteArray::number(e.com) + '=' + e.path.toUtf8() + '\n';
    return out;
}

Assignment assignNumbers(const AssignmentInput &input)
{
    QSet<int> taken = input.overridden;
    for (const MapEntry &e : input.stored)
        taken.insert(e.com);
    for (const FoundPort &f : input.found) {
        for (int com = 1; com <= kPortEntries; ++com) {
            if (names(f, defaultDevice(com)))
                taken.insert(com);
        }
    }

    QList<FoundPort> waiting;
    for (const FoundPort &f : input.found) {
        // An adapter already has a number if a stored path or a --port device is one of its names;
        // ports that are not pluggable never wait for one.
        const bool numbered = std::any_of(input.stored.cbegin(), input.stored.cend(),
                                          [&](const MapEntry &e) { return names(f, e.path); })
            || std::any_of(input.overriddenDevices.cbegin(), input.overriddenDevices.cend(),
                           [&](const QString &d) { return names(f, d); });
        if (f.pluggable && !numbered)
            waiting.append(f);
    }
    std::sort(waiting.begin(), waiting.end(), deviceOrder);

    Assignment out;
    // next only moves forward. With 1, 2 and 4 taken, the first waiting adapter gets 3 and the
    // second gets 5.
    int next = 1;
    for (const FoundPort &f : waiting) {
        while (next <= kPortEntries && taken.contains(next))
            ++next;
        // Once next passes 16, each remaining adapter goes to unassigned.
        if (next > kPortEntries) {
            out.unassigned.append(f);
            continue;
        }
        taken.insert(next);
        // The adapter's key, not its device, is what the new entry stores.
        out.added.append({next, f.key});
    }
    return out;
}

} // namespace orvane
