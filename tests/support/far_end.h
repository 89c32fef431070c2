#pragma once

#include "protocol/frames.h"
#include "serial/port_comm.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace orvane::test {

// The lines a COM entry stands for: a serial device, and a gateway's connection in either framing.
enum class Line { SerialPty, RtuOverTcp, ModbusTcp };

// A request as the far end read it: the serial frame (with its CRC) and, over Modbus TCP, the
// transaction id it came with.
struct Sent
{
    QByteArray frame;
    quint16 transaction = 0;
};

// The far end of the client's line: a pty's master side, or the server's side of the
// connection. It reads requests and writes replies as serial frames, in the line's framing.
class FarEnd
{
public:
    explicit FarEnd(Line line) : m_line(line)
    {
        if (line != Line::SerialPty)
            m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isReady() const { return m_line == Line::SerialPty ? m_pty.isValid() : m_server.isListening(); }
    bool mbap() const { return m_line == Line::ModbusTcp; }
    // What COM1 stands for.
    QString device() const
    {
        switch (m_line) {
        case Line::SerialPty: return m_pty.device();
        case Line::RtuOverTcp: return QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(m_server.serverPort());
        case Line::ModbusTcp: return QStringLiteral("tcp://127.0.0.1:%1").arg(m_server.serverPort());
        }
        return {};
    }
    bool accept()
    {
        if (m_line == Line::SerialPty)
            return true;
        if (!QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, 10000))
            return false;
        m_peer.reset(m_server.nextPendingConnection());
        return m_peer != nullptr;
    }

    // The port list's control on COM1, standing for this far end: open, connected, and as the
    // window leaves it after opening the port (a receive event from the first byte). Null when
    // it could not be.
    std::unique_ptr<PortCommControl> openControl()
    {
        PortMap ports;
        ports.map(1, device());
        auto comm = std::make_unique<PortCommControl>(ports);
        if (!comm->setCommPort(1) || !comm->setPortOpen(true) || !accept()
            || !QTest::qWaitFor([&] { return comm->portOpen() == true && !comm->connectionLost(); }, 10000)
            || !comm->setRThreshold(1))
            return nullptr;
        return comm;
    }

    bool write(const QByteArray &bytes)
    {
        if (!m_peer)
            return m_pty.write(bytes);
        return m_peer->write(bytes) == bytes.size() && m_peer->flush();
    }
    // Up to n bytes that arrive within the time.
    QByteArray read(int n, int timeoutMs = 2000)
    {
        if (!m_peer)
            return m_pty.read(n, timeoutMs);
        (void)QTest::qWaitFor([&] { return m_peer->bytesAvailable() >= n; }, timeoutMs);
        return m_peer->read(n);
    }

    // The bytes a serial frame (CRC included) goes as on this line, over Modbus TCP in an ADU of
    // `transaction`: the header (transaction, protocol 0, length), then the frame without its CRC.
    QByteArray wire(const QByteArray &frame, quint16 transaction) const
    {
        if (!mbap())
            return frame;
        const QByteArray body = frame.chopped(2);
        QByteArray adu;
        for (const int word : {int(transaction), 0, int(body.size())})
            adu.append(char(word >> 8)).append(char(word & 0xFF));
        return adu + body;
    }
    bool reply(const QByteArray &frame, quint16 transaction) { return write(wire(frame, transaction)); }

    // The next request the client puts on the line; an empty frame when none came whole.
    Sent nextRequest()
    {
        if (!mbap())
            return {read(int(protocol::kRequestLength)), 0};
        const QByteArray adu = read(int(protocol::kRequestLength) + 4);
        if (adu.size() != 12 || adu.mid(2, 4) != QByteArray::fromHex("00000006"))
            return {};
        return {withCrc(adu.mid(6)), quint16(std::uint8_t(adu[0]) << 8 | std::uint8_t(adu[1]))};
    }

private:
    Line m_line = Line::SerialPty;
    PtyPair m_pty;
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_peer;
};

} // namespace orvane::test
