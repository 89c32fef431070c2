#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace orvane::test {

// An independent MODBUS RTU slave (Debian's python3-pymodbus, tests/app/pymodbus_slave.py) on a
// serial device: it serves `registers` as holding and input registers from 0 at each unit;
// with several units, registers of unit u hold the values plus 100 * u.
class PymodbusSlave
{
public:
    PymodbusSlave(const QString &device, const QList<int> &units, const QList<int> &registers, int baud = 19200)
    {
        if (!QFile::exists(kPython))
            return;
        QStringList unitList;
        for (int u : units)
            unitList << QString::number(u);
        QStringList args{QStringLiteral(ORVANE_PYMODBUS_SLAVE), device, QString::number(baud), unitList.join(u',')};
        for (int v : registers)
            args << QString::number(v);
        m_slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_slave.start(kPython, args);
        m_ready = m_slave.waitForReadyRead(15000);
    }
    ~PymodbusSlave()
    {
        m_slave.kill();
        m_slave.waitForFinished();
    }

    // Whether the slave is up; false when pymodbus is missing (scripts/test installs it:
    // Debian's pymodbus belongs to the system python, /usr/bin/python3).
    bool isReady() const { return m_ready; }

private:
    static inline const QString kPython = QStringLiteral("/usr/bin/python3");
    QProcess m_slave;
    bool m_ready = false;
};

// That slave on the far end of a serial line that socat makes of two linked pseudo-terminals in
// `folder`: the tool opens device().
class PymodbusLine
{
public:
    // Serves `registers` as holding and input registers from 0 at `unit`, at `baud`.
    PymodbusLine(const QString &folder, int unit, const QList<int> &registers, int baud = 19200)
        : PymodbusLine(folder, QList<int>{unit}, registers, baud)
    {
    }
    // Several slaves on the one line, each with its own context.
    PymodbusLine(const QString &folder, const QList<int> &units, const QList<int> &registers, int baud = 19200)
        : m_device(folder + QStringLiteral("/tool")), m_slaveSide(folder + QStringLiteral("/slave"))
    {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            return;
        m_line.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + m_device,
                             QStringLiteral("pty,raw,echo=0,link=") + m_slaveSide});
        if (!QTest::qWaitFor([&] { return QFile::exists(m_device) && QFile::exists(m_slaveSide); }, 10000))
            return;
        m_slave = std::make_unique<PymodbusSlave>(m_slaveSide, units, registers, baud);
    }
    ~PymodbusLine()
    {
        m_slave.reset();
        m_line.kill();
        m_line.waitForFinished();
    }

    // Whether socat and the slave are up; false when either is missing.
    bool isReady() const { return m_slave && m_slave->isReady(); }
    QString device() const { return m_device; }

private:
    QString m_device;
    QString m_slaveSide;
    QProcess m_line;
    std::unique_ptr<PymodbusSlave> m_slave;
};

} // namespace orvane::test
