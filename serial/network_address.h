#pragma once

#include <QString>

#include <optional>

namespace orvane {

// A module behind a gateway on the network, as a COM entry can stand for it:
//   rtu+tcp://HOST:PORT   the serial line's bytes through a TCP connection, CRC and all;
//   tcp://HOST[:PORT]     Modbus TCP, port 502 unless given.
// HOST is a name, an IPv4 address, or an IPv6 address in brackets.
struct NetworkAddress
{
    enum class Kind { RtuOverTcp, ModbusTcp };
    Kind kind = Kind::ModbusTcp;
    QString host;        // without the brackets of an IPv6 address
    quint16 port = 502;

    // "127.0.0.1:502", "[::1]:4001"
    QString hostPort() const;
    // The address as an entry of ports.map or --port gives it, with the port always written.
    QString text() const;
    // "Modbus TCP 192.168.1.60:502", "RTU over TCP 10.0.0.5:4001"
    QString describe() const;

    friend bool operator==(const NetworkAddress &, const NetworkAddress &) = default;
};

inline constexpr quint16 kModbusTcpPort = 502;

// Whether the text is meant as a network address (a scheme before "://") rather than a device
// path; such a text is either a good address or a malformed one.
bool isNetworkAddressText(const QString &text);

struct ParsedNetworkAddress
{
    std::optional<NetworkAddress> address;
    QString error;  // why the text is no address, when it is not
};
ParsedNetworkAddress parseNetworkAddress(const QString &text);

} // namespace orvane
