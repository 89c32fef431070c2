#include "serial/network_address.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace orvane {

namespace {

constexpr QStringView kRtuScheme = u"rtu+tcp://";
constexpr QStringView kTcpScheme = u"tcp://";

// A host name as DNS allows one: labels of letters, digits and hyphens, neither starting nor
// ending with a hyphen, at most 63 characters each and 253 in all.
bool isHostName(const QString &host)
{
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    // A single trailing dot is allowed and dropped; any other empty label, as in "a..b", fails the
    // pattern.
    const QStringList labels = host.endsWith(u'.') ? host.chopped(1).split(u'.') : host.split(u'.');
    for (const QString &l : labels) {
        if (!label.match(l).hasMatch())
            return false;
    }
    // All digits and dots is meant as an IPv4 address, and a malformed one at that.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    return !numeric.match(host).hasMatch();
}

ParsedNetworkAddress refuse(const QString &why) { return {std::nullopt, why}; }

} // namespace

QString NetworkAddress::hostPort() const
{
    // An IPv6 host holds colons and is bracketed so that the port stays separable: host ::1 with
    // port 4001 gives "[::1]:4001".
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return shownHost + u':' + QString::number(port);
}

QString NetworkAddress::text() const
{
    return (kind == Kind::RtuOverTcp ? kRtuScheme : kTcpScheme).toString() + hostPort();
}

QString NetworkAddress::describe() const
{
    return (kind == Kind::RtuOverTcp ? QStringLiteral("RTU over TCP ") : QStringLiteral("Modbus TCP ")) + hostPort();
}

bool isNetworkAddressText(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(text).hasMatch();
}

ParsedNetworkAddress parseNetworkAddress(const QString &text)
{
    NetworkAddress address;
    QString rest;
    if (text.startsWith(kRtuScheme, Qt::CaseInsensitive)) {
        address.kind = NetworkAddress::Kind::RtuOverTcp;
        rest = text.mid(kRtuScheme.size());
    } else if (text.startsWith(kTcpScheme, Qt::CaseInsensitive)) {
        address.kind = NetworkAddress::Kind::ModbusTcp;
        rest = text.mid(kTcpScheme.size());
    } else {
        return refuse(QStringLiteral("not rtu+tcp://HOST:PORT or tcp://HOST[:PORT]"));
    }
    // Nothing may follow the port: a path, a query or a user name would be silently ignored.
    if (rest.contains(u'/') || rest.contains(u'?') || rest.contains(u'#') || rest.contains(u'@'))
        return refuse(QStringLiteral("nothing may follow HOST:PORT"));

    QString host;
    QString portText;
    bool portGiven = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return refuse(QStringLiteral("an IPv6 address without its closing bracket"));
        // The brackets themselves are dropped; "[]" leaves an empty host that the IPv6 check
        // refuses.
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return refuse(QStringLiteral("only :PORT may follow the bracketed IPv6 address"));
            portGiven = true;
            portText = after.mid(1);
        }
        QHostAddress ip;
        if (!ip.setAddress(host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("not an IPv6 address in the brackets: ") + host);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        // More than one colon can only be an unbracketed IPv6 address.
        if (colon >= 0 && rest.indexOf(u':') != colon)
            return refuse(QStringLiteral("an IPv6 address must stand in brackets"));
        host = colon >= 0 ? rest.left(colon) : rest;
        if (colon >= 0) {
            portGiven = true;
            portText = rest.mid(colon + 1);
        }
        if (host.isEmpty())
            return refuse(QStringLiteral("no HOST"));
        QHostAddress ip;
        const bool isIpv4 = ip.setAddress(host) && ip.protocol() == QAbstractSocket::IPv4Protocol;
        // QHostAddress takes "1" or "1.2" for IPv4 as inet_aton does; only the dotted quad is meant.
        static const QRegularExpression dottedQuad(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
        if (!(isIpv4 && dottedQuad.match(host).hasMatch()) && !isHostName(host))
            return refuse(QStringLiteral("not a host name or an IPv4 address: ") + host);
    }
    address.host = host;

    if (portGiven) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        // At most five digits, so no sign or blank passes and toInt cannot overflow. "host:"
        // leaves an empty port text that becomes 0 and is refused, as is 70000.
        const int port = digits.match(portText).hasMatch() ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            return refuse(QStringLiteral("PORT must be a number from 1 to 65535"));
        address.port = quint16(port);
    } else if (address.kind == NetworkAddress::Kind::RtuOverTcp) {
        // A serial device server has no well-known port.
        return refuse(QStringLiteral("rtu+tcp:// needs a PORT"));
    } else {
        address.port = kModbusTcpPort;
    }
    return {address, {}};
}

} // namespace orvane
