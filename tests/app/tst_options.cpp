#include "app/options.h"

#include <QProcess>
#include <QTest>

using namespace orvane;

class TstOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::newRow("none") << QStringList{} << true;
        QTest::newRow("ports and settings") << QStringList{"--port", "COM4=/dev/ttyUSB0", "--port", "COM16=/tmp/x", "--settings", "/tmp/c.set", "--poll"} << true;
        QTest::newRow("unknown") << QStringList{"--bogus"} << false;
        QTest::newRow("port without value") << QStringList{"--port"} << false;
        QTest::newRow("port 0") << QStringList{"--port", "COM0=/dev/x"} << false;
        QTest::newRow("port 17") << QStringList{"--port", "COM17=/dev/x"} << false;
        QTest::newRow("lower case") << QStringList{"--port", "com4=/dev/x"} << false;
        QTest::newRow("no device") << QStringList{"--port", "COM4="} << false;
        QTest::newRow("settings without value") << QStringList{"--settings"} << false;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        const ParsedOptions p = parseOptions(args);
        QCOMPARE(p.options.has_value(), ok);
        QCOMPARE(p.error.isEmpty(), ok);
    }

    void mapping()
    {
        const ParsedOptions p = parseOptions({"--port", "COM4=/dev/ttyUSB0", "--settings", "/tmp/c.set", "--poll"});
        QVERIFY(p.options);
        QCOMPARE(p.options->ports.deviceFor(4), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(p.options->ports.deviceFor(1), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(p.options->ports.deviceFor(16), QStringLiteral("/dev/ttyS15"));
        QCOMPARE(p.options->settingsPath, QStringLiteral("/tmp/c.set"));
        QVERIFY(p.options->poll);
    }

    // The program itself: a bad option is a usage message on stderr and exit code 2.
    void badOptionExitsWithUsage()
    {
        QProcess tool;
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), {QStringLiteral("--bogus")});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().contains("usage: orvane-tool"));
    }
};

QTEST_APPLESS_MAIN(TstOptions)
#include "tst_options.moc"
