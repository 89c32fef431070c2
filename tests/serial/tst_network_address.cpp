// Network addresses as COM entries: the address text itself, in ports.map and in --port's
// port map, and what the port list's tooltip and --list-ports say of such an entry.

#include "serial/network_address.h"
#include "serial/port_assignment.h"
#include "serial/port_catalog.h"

#include <QTemporaryDir>
#include <QTest>

using namespace orvane;

// Parsing, normalising and describing network addresses, and how ports.map and the catalog take
// them.
class TstNetworkAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Accepted rows give the normalised text, refused rows a piece of the error message that must
    // appear in it.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");  // as text(), empty when refused
        QTest::addColumn<QString>("why");      // part of the reason when refused

        // The input text serves as the row's name.
        auto good = [](const char *text, const char *address) { QTest::newRow(text) << text << address << QString(); };
        auto bad = [](const char *text, const char *why) { QTest::newRow(text) << text << QString() << why; };
        // A Modbus TCP address without a port gets 502 in its normalised text.
        good("tcp://192.168.1.60", "tcp://192.168.1.60:502");
        good("tcp://192.168.1.60:1502", "tcp://192.168.1.60:1502");
        // RTU over TCP has no default port, so its port must be given (compare the refused row
        // below).
        good("rtu+tcp://10.0.0.5:4001", "rtu+tcp://10.0.0.5:4001");
        good("tcp://gateway-3.plant.example", "tcp://gateway-3.plant.example:502");
        good("tcp://localhost.", "tcp://localhost.:502");
        // IPv6 hosts keep their brackets in the normalised text.
        good("tcp://[::1]", "tcp://[::1]:502");
        good("rtu+tcp://[fe80::1:2]:65535", "rtu+tcp://[fe80::1:2]:65535");
        // The scheme is lowercased; the host keeps its case.
        good("TCP://Host1:1", "tcp://Host1:1");
        bad("rtu+tcp://10.0.0.5", "needs a PORT");
        bad("udp://10.0.0.5:502", "not rtu+tcp");
        bad("tcp://", "no HOST");
        bad("tcp://:502", "no HOST");
        // Ports run from 1 to 65535 and must be digits only: empty, zero, too large, trailing
        // letters and a sign are all refused.
        bad("tcp://10.0.0.5:0", "PORT must be");
        bad("tcp://10.0.0.5:65536", "PORT must be");
        bad("tcp://10.0.0.5:", "PORT must be");
        bad("tcp://10.0.0.5:50x", "PORT must be");
        bad("tcp://10.0.0.5:+502", "PORT must be");
        // An IPv6 host must be bracketed; inside brackets only IPv6 is accepted, not IPv4 or bad
        // hex.
        bad("tcp://::1", "must stand in brackets");
        bad("tcp://[::1", "closing bracket");
        bad("tcp://[::1]502", "only :PORT");
        bad("tcp://[10.0.0.5]", "not an IPv6 address");
        bad("tcp://[zz::1]:502", "not an IPv6 address");
        // Dotted numbers that are no full IPv4 address are refused as names too, as are a leading
        // hyphen and an underscore.
        bad("tcp://300.1.1.1", "not a host name");
        bad("tcp://1.2.3", "not a host name");
        bad("tcp://-bad.example", "not a host name");
        bad("tcp://bad_name", "not a host name");
        // Nothing may follow host and port: no path, user part or query.
        bad("tcp://host/path", "nothing may follow");
        bad("tcp://user@host", "nothing may follow");
        bad("tcp://host?x", "nothing may follow");
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(QString, why);
        // Every row, refused ones included, counts as address text, so recognising the form is
        // separate from judging its validity.
        QVERIFY(isNetworkAddressText(text));
        const ParsedNetworkAddress parsed = parseNetworkAddress(text);
        if (address.isEmpty()) {
            QVERIFY(!parsed.address);
            QVERIFY2(parsed.error.contains(why), qPrintable(parsed.error));
        } else {
            QVERIFY2(parsed.address, qPrintable(parsed.error));
            QCOMPARE(parsed.address->text(), address);
            // What the map keeps reads back as the same address.
            QCOMPARE(parseNetworkAddress(parsed.address->text()).address, parsed.address);
        }
    }

    void devicePathsAreNoAddresses()
    {
        // Device paths and COM names are not address text, even one with a colon in it.
        for (const char *path : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-A:B", "COM3", "relative"})
            QVERIFY2(!isNetworkAddressText(QString::fromLatin1(path)), path);
    }

    void describe()
    {
        // The description names the kind and host:port, with the default port filled in.
        QCOMPARE(parseNetworkAddress("tcp://192.168.1.60").address->describe(), "Modbus TCP 192.168.1.60:502");
        QCOMPARE(parseNetworkAddress("rtu+tcp://[::1]:4001").address->describe(), "RTU over TCP [::1]:4001");
        const PortEntry entry{PortEntry::Kind::Network, "tcp://192.168.1.60:502", {}};
        QCOMPARE(entry.describe(7), "COM7: Modbus TCP 192.168.1.60:502");
    }

    // A malformed address is skipped with a warning naming its line; the other lines stay.
    void inPortsMap()
    {
        // Space, = and = with spaces all separate the COM name from its target.
        const QByteArray content("COM7 tcp://192.168.1.60\n"
                                 "COM8=rtu+tcp://10.0.0.5:4001\n"
                                 "COM9 = tcp://[::1]:1502\n"
                                 "COM10=rtu+tcp://10.0.0.6\n"
                                 "COM11 tcp://[::1\n"
                                 "COM12=/dev/ttyUSB0\n"
                                 "COM13 udp://1.2.3.4:5\n");
        const PortMapText text = parsePortMap(content);
        QStringList entries;
        for (const MapEntry &e : text.entries)
            entries << QStringLiteral("COM%1=%2").arg(e.com).arg(e.path);
        // Kept entries hold the normalised address; the device path passes through as it is.
        QCOMPARE(entries, (QStringList{"COM7=tcp://192.168.1.60:502", "COM8=rtu+tcp://10.0.0.5:4001",
                                       "COM9=tcp://[::1]:1502", "COM12=/dev/ttyUSB0"}));
        QCOMPARE(text.warnings.size(), 3);
        QVERIFY2(text.warnings[0].startsWith("line 4 skipped (COM10: a malformed network address: rtu+tcp:// needs a PORT)"),
                 qPrintable(text.warnings[0]));
        QVERIFY2(text.warnings[1].startsWith("line 5 skipped"), qPrintable(text.warnings[1]));
        QVERIFY2(text.warnings[2].startsWith("line 7 skipped"), qPrintable(text.warnings[2]));
    }

    // ports.map's and --port's network entries are listed as such, and open as what they name.
    void inTheCatalog()
    {
        QTemporaryDir dir;
        const QString mapFile = dir.filePath("ports.map");
        QFile file(mapFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("COM7 tcp://192.168.1.60\n");
        file.close();
        PortMap overrides;
        overrides.map(3, "rtu+tcp://10.0.0.5:4001");
        // PortSource::none() gives the catalog no other source of devices besides the override and
        // the map file.
        PortCatalog catalog(overrides, mapFile, PortSource::none());
        const PortTable table = catalog.refresh();
        // The table's entries are indexed by COM number minus one, so COM7 is entries[6].
        QCOMPARE(table.entries[6].describe(7), "COM7: Modbus TCP 192.168.1.60:502");
        QCOMPARE(table.entries[2].describe(3), "COM3: RTU over TCP 10.0.0.5:4001");
        // The map gives the normalised address text as the device to open.
        QCOMPARE(table.map().deviceFor(7), "tcp://192.168.1.60:502");
        QCOMPARE(table.map().deviceFor(3), "rtu+tcp://10.0.0.5:4001");
    }
};

// The tests use no event loop, so no application object is made.
QTEST_APPLESS_MAIN(TstNetworkAddress)
#include "tst_network_address.moc"
