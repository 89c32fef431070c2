/*
 * Builds the sixteen-entry port table each time refresh runs: it discovers the ports, reads the
 * stored entries, numbers the adapters that have none and stores those numbers, then decides what
 * each COM number opens. readStored sets m_fileUnreadable and store reads it, so the read must
 * come first. m_unsaved carries numbers that could not be written from one refresh to the next,
 * and m_warned keeps each warning to a single print for the life of the catalog.
 */
#include "serial/port_catalog.h"

#include "serial/config_folder.h"
#include "serial/network_address.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <optional>
#include <utility>

namespace orvane {

namespace {

// The port names this path, if discovery found one.
std::optional<FoundPort> portNamed(const QList<FoundPort> &found, const QString &path)
{
    // The canonical path resolves links, so a by-id link matches the device it leads to; it is
    // empty when the path does not exist.
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const FoundPort &f : found) {
        if (f.names.contains(path) || (!target.isEmpty() && f.names.contains(target)))
            return f;
    }
    return std::nullopt;
}

// A path of the user's own that is not a listed port still stands for itself while it is there.
PortEntry entryFor(const QString &device, const std::optional<FoundPort> &port)
{
    // Network text is checked first, whatever discovery found.
    if (isNetworkAddressText(device))
        return {PortEntry::Kind::Network, device, {}};
    if (port)
        return {PortEntry::Kind::Present, device, port->label()};
    return {QFileInfo::exists(device) ? PortEntry::Kind::Present : PortEntry::Kind::Missing, device, {}};
}

} // namespace

QString PortEntry::describe(int com) const
{
    // For COM5 this is "COM5: ", and chopped(2) gives "COM5".
    const QString name = QStringLiteral("COM%1: ").arg(com);
    switch (kind) {
    case Kind::Present:
        // A port that is the entry's own (Windows' COM5 for COM5) is told by its label alone.
        if (device == name.chopped(2) && !label.isEmpty())
            return name + label;
        return name + device + (label.isEmpty() ? QString() : QStringLiteral(", ") + label);
    case Kind::Missing:
        return name + device + QStringLiteral(" (missing: not plugged in, or a wrong mapping)");
    case Kind::Network:
        // If the address no longer parses, the raw text is shown instead.
        if (const auto address = parseNetworkAddress(device).address)
            return name + address->describe();
        return name + device;
    case Kind::NoDevice:
        break;
    }
    return name + QStringLiteral("no device");
}

PortMap PortTable::map() const
{
    PortMap ports;
    // Every number is mapped, including NoDevice entries, which map to their default device.
    for (int com = 1; com <= kPortEntries; ++com)
        ports.map(com, entries[std::size_t(com - 1)].device);
    return ports;
}

PortCatalog::PortCatalog(PortMap overrides, QString mapFile, PortSource source)
    : m_overrides(std::move(overrides)), m_mapFile(std::move(mapFile)), m_source(std::move(source))
{
}

PortTable PortCatalog::refresh()
{
    const QList<FoundPort> found = discoverPorts(m_source);
    QList<MapEntry> stored = readStored();

    AssignmentInput input{stored, {}, {}, found};
    for (auto it = m_overrides.mapped().cbegin(); it != m_overrides.mapped().cend(); ++it) {
        input.overridden.insert(it.key());
        input.overriddenDevices << *it;
    }
    const Assignment assignment = assignNumbers(input);
    // The new entries join stored so that they appear in the table built by this same refresh.
    if (!assignment.added.isEmpty()) {
        store(assignment.added);
        stored += assignment.added;
    }

    PortTable table;
    table.unassigned = assignment.unassigned;
    for (const FoundPort &f : assignment.unassigned) {
        const QString label = f.label().isEmpty() ? QString() : QStringLiteral(" (") + f.label() + u')';
        warnOnce(QStringLiteral("%1%2 has no COM number: all sixteen are taken").arg(f.port.device, label));
    }

    for (int com = 1; com <= kPortEntries; ++com) {
        PortEntry &entry = table.entries[std::size_t(com - 1)];
        const auto storedEntry = std::find_if(stored.cbegin(), stored.cend(), [&](const MapEntry &e) { return e.com == com; });
        // Precedence: --port first, then ports.map, then a default device that is a found port,
        // else NoDevice.
        if (m_overrides.isMapped(com)) {
            const QString device = m_overrides.deviceFor(com);
            entry = entryFor(device, portNamed(found, device));
        } else if (storedEntry != stored.cend()) {
            // A plugged-in adapter is opened by its device, as other programs name it in their locks.
            const auto port = portNamed(found, storedEntry->path);
            // A stored path that no found port names stays as written, Present if it exists and
            // Missing if not.
            entry = entryFor(port ? port->port.device : storedEntry->path, port);
        } else if (const auto port = portNamed(found, defaultDevice(com))) {
            entry = entryFor(defaultDevice(com), port);
        } else {
            entry = {PortEntry::Kind::NoDevice, defaultDevice(com), {}};
        }
    }
    return table;
}

void PortCatalog::warnOnce(const QString &text)
{
    if (m_warned.contains(text))
        return;
    m_warned.insert(text);
    qWarning("orvane-tool: %s", qUtf8Printable(text));
}

QList<MapEntry> PortCatalog::readStored()
{
    QList<MapEntry> entries;
    // Reset on each read, so a file that becomes readable again lets numbers be stored again.
    m_fileUnreadable = false;
    // An absent file is not unreadable: store will create it.
    if (!m_mapFile.isEmpty() && QFileInfo::exists(m_mapFile)) {
        QFile file(m_mapFile);
        if (file.open(QIODevice::ReadOnly)) {
            const PortMapText text = parsePortMap(file.readAll());
            for (const QString &w : text.warnings)
                warnOnce(m_mapFile + QStringLiteral(": ") + w);
            entries = text.entries;
        } else {
            // Written over, its entries would be lost: new numbers then hold for this run only.
            m_fileUnreadable = true;
            warnOnce(m_mapFile + QStringLiteral(" cannot be read (") + file.errorString()
                     + QStringLiteral("); new COM numbers are not stored"));
        }
    }
    // Numbers not yet stored are added back unless the file already gives their number or their
    // path, in which case the file wins.
    for (const MapEntry &e : m_unsaved) {
        const bool clash = std::any_of(entries.cbegin(), entries.cend(),
                                       [&](const MapEntry &s) { return s.com == e.com || s.path == e.path; });
        if (!clash)
            entries.append(e);
    }
    return entries;
}

void PortCatalog::store(const QList<MapEntry> &added)
{
    // With no file, or one that could not be read, the numbers only accumulate for this run.
    if (m_mapFile.isEmpty() || m_fileUnreadable) {
        m_unsaved += added;
        return;
    }
    QByteArray content;
    if (QFile old(m_mapFile); old.open(QIODevice::ReadOnly))
        content = old.readAll();
    // What could not be stored before goes in with the new numbers.
    QList<MapEntry> lines = m_unsaved;
    lines += added;
    const QByteArray updated = addToPortMap(content, lines);

    QSaveFile file(m_mapFile);
    // A short write counts as a failure; QSaveFile replaces the file only on commit, so a failed
    // attempt leaves the old file as it was.
    const bool written = makeFolderFor(m_mapFile) && file.open(QIODevice::WriteOnly)
        && file.write(updated) == updated.size() && file.commit();
    if (written) {
        m_unsaved.clear();
        return;
    }
    // All the lines are kept for the next attempt, and readStored adds them back until then.
    m_unsaved = lines;
    warnOnce(m_mapFile + QStringLiteral(" cannot be written (") + file.errorString()
             + QStringLiteral("); new COM numbers hold for this run only"));
}

} // namespace orvane
