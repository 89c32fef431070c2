// The numbering rules for USB adapters and the text of ports.map, on tables alone.

#include "serial/port_assignment.h"

#include <QTest>

using namespace orvane;

namespace {

// "usb:/dev/ttyUSB0" a pluggable adapter, "fixed:/dev/ttyS0" a port built into the machine.
QList<FoundPort> ports(const QStringList &written)
{
    // Turns each "kind:device" string into a FoundPort whose key and only name are the bare
    // device, so a stored path in these rows matches a port only when it names the device itself.
    // The "usb" prefix sets both the pluggable flag and the fourth field of the embedded port. For
    // example, "fixed:/dev/ttyS0" gives device "/dev/ttyS0", not pluggable.
    QList<FoundPort> out;
    for (const QString &port : written) {
        // section from field 1 to the end keeps any later colons inside the device; a string
        // without a colon yields an empty device.
        const QString device = port.section(u':', 1);
        out.append({{device, {}, {}, port.startsWith(u"usb")}, device, {device}, port.startsWith(u"usb")});
    }
    return out;
}

// Reads "COMn=PATH" lines without any checking. "COM16=/dev/x" splits at the first '=' into
// "COM16", whose text after its first three characters, "16", becomes the number, and "/dev/x". A
// malformed number comes out of toInt as 0.
QList<MapEntry> entries(const QStringList &lines)
{
    QList<MapEntry> out;
    for (const QString &l : lines)
        out.append({l.section(u'=', 0, 0).mid(3).toInt(), l.section(u'=', 1)});
    return out;
}

// The reverse of entries(), so results can be compared as the same text the rows are written in;
// order is kept, so the comparisons depend on it.
QStringList lines(const QList<MapEntry> &entries)
{
    QStringList out;
    for (const MapEntry &e : entries)
        out << QStringLiteral("COM%1=%2").arg(e.com).arg(e.path);
    return out;
}

// Only device paths are compared for unassigned ports, not their keys or labels.
QStringList devices(const QList<FoundPort> &found)
{
    QStringList out;
    for (const FoundPort &f : found)
        out << f.port.device;
    return out;
}

} // namespace

class TstPortAssignment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void assign_data()
    {
        // stored holds the lines already in ports.map, and overridden holds the numbers the row
        // names call --port. found lists the ports present now, added the lines expected to be
        // appended, and unassigned the devices left without a number.
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QList<int>>("overridden");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("unassigned");

        const QStringList none;
        // COM1 to COM15 are held by adapters that are not plugged in, so only COM16 is left of the
        // sixteen numbers.
        QStringList fifteen;
        for (int n = 1; n <= 15; ++n)
            fifteen << QStringLiteral("COM%1=/dev/serial/by-id/gone-%1").arg(n);

        QTest::newRow("first adapter, no serial port built in")
            << none << QList<int>{} << QStringList{"usb:/dev/ttyUSB0"} << QStringList{"COM1=/dev/ttyUSB0"} << none;
        // Going by this row, ttySn holds COM(n+1) whether or not an adapter needs it, so the
        // adapter gets COM3.
        QTest::newRow("built-in ttyS0 and ttyS1 keep COM1 and COM2")
            << none << QList<int>{} << QStringList{"fixed:/dev/ttyS0", "fixed:/dev/ttyS1", "usb:/dev/ttyUSB0"}
            << QStringList{"COM3=/dev/ttyUSB0"} << none;
        // By the same rule ttyS16 would hold COM17, outside 1 to 16, so COM1 stays free.
        QTest::newRow("a ttyS beyond the first sixteen blocks nothing")
            << none << QList<int>{} << QStringList{"fixed:/dev/ttyS16", "usb:/dev/ttyUSB0"}
            << QStringList{"COM1=/dev/ttyUSB0"} << none;
        QTest::newRow("--port keeps its number free of adapters")
            << none << QList<int>{1, 2} << QStringList{"usb:/dev/ttyUSB0"} << QStringList{"COM3=/dev/ttyUSB0"} << none;
        // The stored COM1 names a path that no found port has, yet it still counts as taken.
        QTest::newRow("an absent adapter keeps its number")
            << QStringList{"COM1=/dev/serial/by-id/other"} << QList<int>{} << QStringList{"usb:/dev/ttyUSB0"}
            << QStringList{"COM2=/dev/ttyUSB0"} << none;
        // The stored path equals the adapter's key, so it already has COM7 and nothing is added.
        QTest::newRow("a numbered adapter gets no second number")
            << QStringList{"COM7=/dev/ttyUSB0"} << QList<int>{} << QStringList{"usb:/dev/ttyUSB0"} << none << none;
        QTest::newRow("ports built in get no number")
            << none << QList<int>{} << QStringList{"fixed:/dev/ttyAMA0", "fixed:/dev/ttyS3"} << none << none;
        // Devices are numbered in name order with digits compared by value: ttyACM0 comes before
        // ttyUSB2, and ttyUSB2 before ttyUSB10, though plain text order would put "ttyUSB10"
        // first.
        QTest::newRow("numbered in the order of their devices")
            << none << QList<int>{} << QStringList{"usb:/dev/ttyUSB10", "usb:/dev/ttyACM0", "usb:/dev/ttyUSB2"}
            << QStringList{"COM1=/dev/ttyACM0", "COM2=/dev/ttyUSB2", "COM3=/dev/ttyUSB10"} << none;
        // ttyUSB0 takes the one free number; ttyUSB1 finds none and is reported, not dropped.
        QTest::newRow("the last free number, then none")
            << fifteen << QList<int>{} << QStringList{"usb:/dev/ttyUSB0", "usb:/dev/ttyUSB1"}
            << QStringList{"COM16=/dev/ttyUSB0"} << QStringList{"/dev/ttyUSB1"};
        // Fifteen stored numbers plus an overridden COM16 leave nothing free.
        QTest::newRow("all sixteen taken")
            << fifteen << QList<int>{16} << QStringList{"usb:/dev/ttyUSB0"} << none << QStringList{"/dev/ttyUSB0"};
    }
    void assign()
    {
        QFETCH(QStringList, stored);
        QFETCH(QList<int>, overridden);
        QFETCH(QStringList, found);
        QFETCH(QStringList, added);
        QFETCH(QStringList, unassigned);

        // The second and third members start empty; only the overridden numbers are filled in, so
        // no row has overriding paths.
        AssignmentInput input{entries(stored), {}, {}, ports(found)};
        for (const int n : overridden)
            input.overridden.insert(n);
        const Assignment a = assignNumbers(input);
        QCOMPARE(lines(a.added), added);
        QCOMPARE(devices(a.unassigned), unassigned);
    }

    // The override sends COM4 to the by-id link, one of the adapter's names but not its device.
    // The test expects that being reached through one of its names keeps the adapter from getting
    // a number.
    void adapterThatPortMapsGetsNoNumber()
    {
        const AssignmentInput input{{}, {4}, {QStringLiteral("/dev/serial/by-id/usb-A")},
                                    {{{QStringLiteral("/dev/ttyUSB0"), {}, {}, true},
                                      QStringLiteral("/dev/serial/by-id/usb-A"),
                                      {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/serial/by-id/usb-A")},
                                      true}}};
        QVERIFY(assignNumbers(input).added.isEmpty());
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("entries");
        // Count of lines expected to be skipped with a warning.
        QTest::addColumn<int>("warnings");

        QTest::newRow("two entries") << QByteArray("COM5=/dev/serial/by-id/usb-FTDI_A1-if00-port0\nCOM6=/dev/serial/by-path/pci-usb-0:2:1.0-port0\n")
                                     << QStringList{"COM5=/dev/serial/by-id/usb-FTDI_A1-if00-port0", "COM6=/dev/serial/by-path/pci-usb-0:2:1.0-port0"} << 0;
        // Shows what the reader tolerates: CR LF endings, a '#' comment, an empty line, blanks
        // around the number, the '=' and the path, and a last line with no line end.
        QTest::newRow("CR LF, blanks, comments, no last line end")
            << QByteArray("# mine\r\n\r\n  COM2 = /dev/a  \r\nCOM16=/dev/b") << QStringList{"COM2=/dev/a", "COM16=/dev/b"} << 0;
        // Only 1 to 16 are accepted; each out-of-range line costs one warning and parsing goes on.
        QTest::newRow("numbers out of range")
            << QByteArray("COM0=/dev/a\nCOM17=/dev/b\nCOM123=/dev/c\nCOM3=/dev/d\n") << QStringList{"COM3=/dev/d"} << 3;
        // Six lines give six warnings: the upper-case "COM" and the '=' are required, and the path
        // must be present and absolute.
        QTest::newRow("not COMn=PATH")
            << QByteArray("garbage\nCOM5=\nCOM5=relative/path\ncom5=/dev/a\nCOM5:/dev/a\nCOM5 /dev/a\n") << QStringList{} << 6;
        // The second COM1 repeats a number and COM2 repeats /dev/a; both are dropped with a
        // warning, so a number and a device each appear in at most one entry.
        QTest::newRow("a number or a device given twice: the first line holds")
            << QByteArray("COM1=/dev/a\nCOM1=/dev/b\nCOM2=/dev/a\n") << QStringList{"COM1=/dev/a"} << 2;
        // A line whose bytes are not valid UTF-8 is skipped on its own; the following line still
        // counts.
        QTest::newRow("not UTF-8") << QByteArray("COM1=/dev/\xff\xfe\nCOM2=/dev/b\n") << QStringList{"COM2=/dev/b"} << 1;
        QTest::newRow("empty") << QByteArray() << QStringList{} << 0;
    }
    void parse()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, entries);
        QFETCH(int, warnings);
        const PortMapText text = parsePortMap(content);
        QCOMPARE(lines(text.entries), entries);
        QCOMPARE(text.warnings.size(), warnings);
        // Every warning starts with "line ", the form the catalog test expects inside its logged
        // message.
        for (const QString &w : text.warnings)
            QVERIFY2(w.startsWith(u"line "), qPrintable(w));
    }

    void addingKeepsTheUsersLines()
    {
        // The user's text has a comment and a line the parser rejects, and lacks a final line end.
        const QByteArray mine("# by hand\nCOM3=/dev/mine\nbroken line");
        const QByteArray updated = addToPortMap(mine, {{1, QStringLiteral("/dev/serial/by-id/usb-A")}, {2, QStringLiteral("/dev/serial/by-path/p")}});
        // Appending leaves the user's bytes untouched and adds one line end to close their last
        // line. It then writes one "COMn=PATH\n" line per entry, in the given order.
        QCOMPARE(updated, mine + "\nCOM1=/dev/serial/by-id/usb-A\nCOM2=/dev/serial/by-path/p\n");
        // The re-parse keeps file order: the user's COM3 comes first, then the added numbers;
        // "broken line" stays in the file.
        QCOMPARE(lines(parsePortMap(updated).entries),
                 (QStringList{"COM3=/dev/mine", "COM1=/dev/serial/by-id/usb-A", "COM2=/dev/serial/by-path/p"}));
        // On empty content no line end is put in front of the first entry.
        QCOMPARE(addToPortMap({}, {{4, QStringLiteral("/dev/x")}}), QByteArray("COM4=/dev/x\n"));
    }
};

QTEST_APPLESS_MAIN(TstPortAssignment)
#include "tst_port_assignment.moc"
