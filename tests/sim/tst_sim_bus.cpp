// Several simulated modules on one line: who answers what, and the address query's collision.

#include "sim/bus.h"
#include "sim/options.h"
#include "support/frames.h"

#include <QTest>

using namespace orvane;
using namespace orvane::sim;
using namespace orvane::test;

namespace {

// Modules at 3, 17 and 42, register 0 pinned to the address (3.00, 17.00, 42.00), channel 2 of
// 17 faulty.
std::vector<ModuleSetup> threeModules()
{
    std::vector<ModuleSetup> setups;
    for (std::uint8_t address : {3, 17, 42}) {
        ModuleSetup s;
        s.address = address;
        // Seeding with the address gives each module its own sequence of readings.
        s.seed = address;
        // In hundredths: 17 pins 1700, 0x06A4, which is what the read rows expect from 17.
        s.pinned[0] = std::uint16_t(address * 100);
        s.faulty[1] = address == 17;
        setups.push_back(s);
    }
    return setups;
}

// Concatenates the bytes of every reply the bus makes to one input; empty when no module answers.
QByteArray feed(Bus &bus, const QByteArray &bytes)
{
    QByteArray out;
    for (const Reply &reply : bus.receive(bytesOf(bytes)))
        out += toByteArray(reply.bytes);
    return out;
}

// The address query's bytes, sent as given and not built with withCrc; shared by the query checks.
const QByteArray kQuery = QByteArray::fromHex("FA250200000199FE");

} // namespace

class TstSimBus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void each_read_reaches_its_module_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("3") << withCrc("030300000001") << withCrc("030302012C");
        QTest::newRow("17") << withCrc("110300000001") << withCrc("11030206A4");
        QTest::newRow("42, fn 4") << withCrc("2A0400000001") << withCrc("2A04021068");
        // Registers 2 and 3 of module 17 read FFFF each because its channel at index 1 is faulty.
        QTest::newRow("17's faulty channel") << withCrc("110300020002") << withCrc("110304FFFFFFFF");
        // With no module at address 4, no byte comes back at all, not even an exception.
        QTest::newRow("no module at 4") << withCrc("040300000001") << QByteArray();
    }
    void each_read_reaches_its_module()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        // A fresh bus for each row, so what one request leaves behind never affects the next.
        Bus bus(threeModules());
        QCOMPARE(feed(bus, request).toHex(' '), reply.toHex(' '));
    }

    // Requests in one piece of input are answered in order, each by its own module.
    void requests_in_one_piece_answered_in_order()
    {
        Bus bus(threeModules());
        const QByteArray out = feed(bus, withCrc("2A0300000001") + withCrc("030300000001") + withCrc("110300000001"));
        // The replies come back in request order, 42's first, even though module 42 is the last
        // one set up.
        QCOMPARE(out.toHex(' '), (withCrc("2A03021068") + withCrc("030302012C") + withCrc("11030206A4")).toHex(' '));
    }

    void the_address_query_data()
    {
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<QByteArray>("reply");
        // A lone module's reply as the module makes it.
        QTest::newRow("one module") << QList{5} << QByteArray::fromHex("05250105D0B0");
        // Each bit low where any of the replies is low: 3 & 17 & 42 is 0, no address at all.
        QTest::newRow("three modules collide") << QList{3, 17, 42} << QByteArray::fromHex("002501001008");
    }
    void the_address_query()
    {
        QFETCH(QList<int>, addresses);
        QFETCH(QByteArray, reply);
        std::vector<ModuleSetup> setups;
        for (int a : addresses) {
            ModuleSetup s;
            // Only the address is set, so the collision depends on the addresses alone.
            s.address = std::uint8_t(a);
            setups.push_back(s);
        }
        Bus bus(setups);
        const QByteArray out = feed(bus, kQuery);
        // Three answering modules still give one 6-byte reply: their replies merge on the line and
        // are not concatenated.
        QCOMPARE(out.size(), 6);
        QCOMPARE(out.toHex(' '), reply.toHex(' '));
    }

    void a_module_falls_silent_the_others_go_on()
    {
        std::vector<ModuleSetup> setups = threeModules();
        // setups[1] is module 17; it answers two reads and then goes silent, while 3 and 42 keep
        // answering with 7-byte replies (header 3, one register 2, CRC 2).
        setups[1].answers = 2;
        Bus bus(setups);
        for (int round = 0; round < 4; ++round) {
            QCOMPARE(feed(bus, withCrc("030300000001")).size(), 7);
            QCOMPARE(feed(bus, withCrc("110300000001")).size(), round < 2 ? 7 : 0);
            QCOMPARE(feed(bus, withCrc("2A0300000001")).size(), 7);
        }
    }

    // One reply lost on the line (--drop-once), the address query's counted: the rest come.
    void a_reply_lost_once()
    {
        std::vector<ModuleSetup> setups = threeModules();
        // Replies are counted from 1, queries included: the query at 118 is 17's first, the read
        // at 119 its second, the query at 121 its third and the read at 122 its fourth, so 2 and 3
        // are lost.
        setups[1].lost = {2, 3};
        Bus bus(setups);
        // Buses 3 and 42 alone: the reference for what the collided query sounds like without 17.
        Bus without17({setups[0], setups[2]});
        QCOMPARE(feed(bus, kQuery).size(), 6);
        QCOMPARE(feed(bus, withCrc("110300000001")), QByteArray());
        // 17's share of the collision is lost: what comes is 3's and 42's alone.
        QCOMPARE(feed(bus, kQuery), feed(without17, kQuery));
        QCOMPARE(feed(bus, withCrc("110300000001")), withCrc("11030206A4"));
    }

    // Each module's readings are its own: different seeds, different walks.
    void each_module_has_readings_of_its_own()
    {
        Options options;
        options.addresses = {3, 17, 42};
        options.module.seed = 9;
        Bus bus(moduleSetups(options));
        QSet<QByteArray> values;
        for (const char *read : {"030300000008", "110300000008", "2A0300000008"})
            values.insert(feed(bus, withCrc(read)).mid(3, 16));
        QCOMPARE(values.size(), 3);
    }

    void options_of_a_line_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("list") << QStringList{"--address", "3,17,42"} << QString();
        QTest::newRow("fault of one") << QStringList{"--address", "3,17", "--fault", "17:2"} << QString();
        QTest::newRow("silent one") << QStringList{"--address", "3,17", "--fall-silent", "3:10"} << QString();
        // A repeated address, 64 and an empty list entry each reject the whole value, which the
        // message quotes.
        QTest::newRow("twice the same") << QStringList{"--address", "3,3"} << "bad value '3,3' for --address";
        QTest::newRow("64 in a list") << QStringList{"--address", "3,64"} << "bad value '3,64' for --address";
        QTest::newRow("empty entry") << QStringList{"--address", "3,,4"} << "bad value '3,,4' for --address";
        QTest::newRow("fault of none") << QStringList{"--address", "3", "--fault", "4:1"}
                                       << "no module at address 4 (see --address)";
        QTest::newRow("channel 5") << QStringList{"--address", "3", "--fault", "3:5"} << "bad value '3:5' for --fault";
        QTest::newRow("silent of none") << QStringList{"--fall-silent", "2:1"} << "no module at address 2 (see --address)";
        QTest::newRow("a reply lost") << QStringList{"--address", "3,17", "--drop-once", "17:5"} << QString();
        QTest::newRow("a reply lost of none") << QStringList{"--address", "3", "--drop-once", "4:1"}
                                              << "no module at address 4 (see --address)";
        // Replies are counted from 1, so 0 names none.
        QTest::newRow("reply 0 lost") << QStringList{"--address", "3", "--drop-once", "3:0"}
                                      << "bad value '3:0' for --drop-once";
        QTest::newRow("glue without a gateway") << QStringList{"--address", "3", "--glue", "100"}
                                                << "--glue is a gateway's: it needs --listen HOST:PORT";
        QTest::newRow("glue and split") << QStringList{"--address", "3", "--listen", "127.0.0.1:0", "--glue", "100", "--split"}
                                        << "--glue sends replies whole: not with --line-timing, --split or --garbage";
    }
    void options_of_a_line()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // storage owns the UTF-8 bytes that argv points into; it must not grow once argv is built,
        // which is why it is filled first. "orvane-sim" is argv[0].
        std::vector<QByteArray> storage{"orvane-sim"};
        for (const QString &a : args)
            storage.push_back(a.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &s : storage)
            argv.push_back(s.data());
        const auto parsed = parseOptions(int(argv.size()), argv.data());
        if (error.isEmpty()) {
            QVERIFY(std::holds_alternative<Options>(parsed));
            const std::vector<ModuleSetup> setups = moduleSetups(std::get<Options>(parsed));
            // In every row that parses, args[1] is the --address list, so "3,17,42" gives 2 commas
            // and 3 modules.
            QCOMPARE(int(setups.size()), int(args[1].count(u',') + 1));
            if (args.contains("17:2"))
                QVERIFY(setups[1].faulty[1] && !setups[0].faulty[1]);
            if (args.contains("3:10"))
                QCOMPARE(setups[0].answers, 10);
            if (args.contains("17:5"))
                QCOMPARE(setups[1].lost, std::vector{5});
        } else {
            // A rejected command line yields the message as a std::string, not Options.
            QVERIFY(std::holds_alternative<std::string>(parsed));
            QCOMPARE(QString::fromStdString(std::get<std::string>(parsed)), error);
        }
    }
};

QTEST_APPLESS_MAIN(TstSimBus)
#include "tst_sim_bus.moc"
