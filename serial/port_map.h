#pragma once

#include <QMap>
#include <QString>

#include <cstdint>

namespace orvane {

// Which device each COM entry stands for. An entry that is not mapped stands for
// /dev/ttyS(n-1) on Linux and for COMn itself on Windows.
class PortMap
{
public:
    void map(int port, const QString &device) { m_devices.insert(port, device); }
    bool isMapped(int port) const { return m_devices.contains(port); }
    const QMap<int, QString> &mapped() const { return m_devices; }
    QString deviceFor(int port) const
    {
        if (const auto it = m_devices.constFind(port); it != m_devices.cend())
            return *it;
#ifdef Q_OS_WIN
        return QStringLiteral("COM%1").arg(port);
#else
        return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
    }

private:
    QMap<int, QString> m_devices;
};

} // namespace orvane
