#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace orvane::test {

// A port on 127.0.0.1 that nothing listens on: one the system gave a moment ago, closed again.
inline quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A listening socket on 127.0.0.1 whose backlog is full and that never accepts: a connection
// to it is neither taken nor refused, the system drops its SYN and it hangs.
class FullBacklogListener
{
public:
    FullBacklogListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // A backlog of 0 holds one connection; the second and third make sure it is full.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), length);
            m_fillers.push_back(fd);
        }
        QTest::qWait(200);
    }
    ~FullBacklogListener()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }

    // Whether process `pid` holds a socket whose connection to this listener is under way (its
    // SYN sent and never answered), as the system's table of TCP sockets has it.
    bool connectPendingFrom(qint64 pid) const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (m_port == 0 || !table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray peer = "0100007F:" + QByteArray::number(m_port, 16).rightJustified(4, '0').toUpper();
        QList<QByteArray> sockets;
        for (const QByteArray &line : table.readAll().split('\n')) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 9 && f[2] == peer && f[3] == "02")
                sockets << "socket:[" + f[9] + "]";
        }
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // Its links name no file, so QDir counts them among the system entries.
        for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) > 0
                && sockets.contains(QByteArray(target)))
                return true;
        }
        return false;
    }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// An independent MODBUS TCP server (Debian's python3-pymodbus, tests/app/pymodbus_tcp_server.py)
// on 127.0.0.1, with the socket framer (Modbus TCP) or the RTU framer (RTU over TCP), serving
// `registers` as holding and input registers from 0 at `unit`.
class PymodbusTcpServer
{
public:
    enum class Framer { Socket, Rtu };

    PymodbusTcpServer(Framer framer, int unit, const QList<int> &registers)
    {
        if (!QFile::exists(kPython))
            return;
        QStringList args{QStringLiteral(ORVANE_PYMODBUS_TCP_SERVER),
                         framer == Framer::Socket ? QStringLiteral("socket") : QStringLiteral("rtu"), QString::number(unit)};
        for (int v : registers)
            args << QString::number(v);
        // Its log goes nowhere: pymodbus tells of every closed connection.
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(kPython, args);
        if (!QTest::qWaitFor([&] { return m_server.canReadLine(); }, 20000))
            return;
        const QList<QByteArray> line = m_server.readLine().trimmed().split(' ');
        if (line.size() == 2 && line[0] == "ready")
            m_port = quint16(line[1].toUInt());
    }
    ~PymodbusTcpServer()
    {
        m_server.kill();
        m_server.waitForFinished();
    }

    // Whether it serves; false when pymodbus is missing (scripts/test installs it).
    bool isReady() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    static inline const QString kPython = QStringLiteral("/usr/bin/python3");
    QProcess m_server;
    quint16 m_port = 0;
};

} // namespace orvane::test
