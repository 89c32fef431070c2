/*
 * Lists the system's serial ports through a PortSource and gathers, for each one, every name that
 * reaches it: its device, the path that device resolves to, and the by-id and by-path links that
 * resolve to the same path. Each link folder is read once per discovery. From those names it picks
 * the key used in ports.map. On Windows the host source gives no link folder, so a port keeps only
 * its own name.
 */
#include "serial/port_discovery.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace orvane {

namespace {

// The links of one folder (by-id or by-path), each with the device it resolves to.
struct Link
{
    QString path;
    QString target;
};

QList<Link> linksIn(const QString &folder)
{
    QList<Link> links;
    if (folder.isEmpty())
        return links;
    const QDir dir(folder);
    // Special files are included, and the entries are sorted by name, so each list of matches
    // comes out in a fixed order and its first entry is the same from run to run.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        const QString target = entry.canonicalFilePath();
        // A link whose target does not resolve has an empty canonical path and is skipped, so no
        // stored target is ever empty.
        if (entry.isSymLink() && !target.isEmpty())
            links.append({entry.absoluteFilePath(), target});
    }
    return links;
}

QStringList linksTo(const QList<Link> &links, const QString &target)
{
    QStringList out;
    for (const Link &l : links) {
        if (l.target == target)
            out << l.path;
    }
    return out;
}

} // namespace

PortSource PortSource::host()
{
    // Runs at each call of list, so every discovery asks the system afresh.
    auto list = [] {
        QList<SystemPort> ports;
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
            // Windows numbers every port itself, adapters too: COM5 is the entry COM5 and needs
            // no number of ours. The maker is told beside the description.
            QString description = info.description();
            const QString maker = info.manufacturer();
            if (!maker.isEmpty() && !description.contains(maker))
                description = description.isEmpty() ? maker : description + QStringLiteral(", ") + maker;
            ports.append({info.portName(), description, info.serialNumber(), false});
#else
            ports.append({info.systemLocation(), info.description(), info.serialNumber(),
                          info.hasVendorIdentifier() && info.hasProductIdentifier()});
#endif
        }
        return ports;
    };
#ifdef Q_OS_WIN
    return {list, QString()};
#else
    return {list, QStringLiteral("/dev/serial")};
#endif
}

PortSource PortSource::none()
{
    return {[] { return QList<SystemPort>{}; }, QString()};
}

QString FoundPort::label() const
{
    // For example, "USB UART" with serial "A1" gives "USB UART (A1)", no description gives "(A1)",
    // and no serial number gives the description alone, which may be empty.
    if (port.serialNumber.isEmpty())
        return port.description;
    const QString serial = u'(' + port.serialNumber + u')';
    return port.description.isEmpty() ? serial : port.description + u' ' + serial;
}

QList<FoundPort> discoverPorts(const PortSource &source)
{
    const QList<Link> byId = linksIn(source.linksFolder + QStringLiteral("/by-id"));
    const QList<Link> byPath = linksIn(source.linksFolder + QStringLiteral("/by-path"));

    QList<FoundPort> found;
    // A source without a list function yields no ports.
    for (const SystemPort &port : source.list ? source.list() : QList<SystemPort>{}) {
        FoundPort f{port, port.device, {port.device}, port.hasUsbIds};
        // An unresolvable device gives an empty target, which matches no link, so that port keeps
        // its device as its key.
        const QString target = QFileInfo(port.device).canonicalFilePath();
        if (!target.isEmpty() && target != port.device)
            f.names << target;
        const QStringList ids = linksTo(byId, target);
        const QStringList paths = linksTo(byPath, target);
        f.names << ids << paths;
        f.pluggable = f.pluggable || !ids.isEmpty();
        // For example, an adapter without a serial number that has both kinds of link is keyed by
        // its first by-path link.
        if (!ids.isEmpty() && (!port.serialNumber.isEmpty() || paths.isEmpty()))
            f.key = ids.first();
        else if (!paths.isEmpty())
            f.key = paths.first();
        found.append(f);
    }
    return found;
}

} // namespace orvane
