/*
 * Tests the command-line parser and the built tool run as a separate process. The table-driven
 * slots pass argument lists to parseOptions and check the ParsedOptions it returns: whether
 * options or an error came back, the port mapping and flags, help and version requests, and the Qt
 * options collected in qtArgs. displayGiven is checked against a QProcessEnvironment built from
 * each row. The remaining slots start the program named by ORVANE_TOOL in an environment without a
 * display and check its exit codes and output. They also check that a signal ends the program with
 * the port's lock file removed.
 */
#include "app/options.h"
#include "serial/serial_comm.h"
#include "support/program_env.h"
#include "support/pty_pair.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace orvane;
using orvane::test::PtyPair;
using orvane::test::withoutDisplay;

namespace {


// Where QSerialPort keeps its lock of the device while the port is open: the first of its
// lock folders that can be written.
QString qtLockFile(const QString &device)
{
    // mid(5) drops the first five characters. For example, "/dev/pts/3" becomes "pts/3", and
    // replacing the slash gives "pts_3", so the lock is "/var/lock/LCK..pts_3" when /var/lock is
    // writable.
    QString name = device.mid(5);
    name.replace(u'/', u'_');
    // The folders are tried in this order and the first writable one is used.
    for (const char *folder : {"/var/lock", "/tmp"}) {
        if (QFileInfo(QString::fromLatin1(folder)).isWritable())
            return QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name;
    }
    // An empty result means neither folder is writable, and signalEndsTheTool skips in that case.
    return {};
}

} // namespace

class TstOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs an argument list with whether parsing should succeed. The rows show that only
    // COM1 to COM16 are accepted and the name must be upper case with a device after '='. A bare
    // COMn is accepted only together with --read or --scan.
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
        QTest::newRow("COMn alone for --read") << QStringList{"--read", "--port", "COM4"} << true;
        QTest::newRow("COMn alone for --scan") << QStringList{"--scan", "--port", "COM16"} << true;
        QTest::newRow("COMn alone for the window") << QStringList{"--port", "COM4"} << false;
        QTest::newRow("COM17 alone") << QStringList{"--read", "--port", "COM17"} << false;
        QTest::newRow("settings without value") << QStringList{"--settings"} << false;
        QTest::newRow("log and trend") << QStringList{"--log=/tmp/r.csv", "--trend"} << true;
        QTest::newRow("log without value") << QStringList{"--log"} << false;
        QTest::newRow("trend with a value") << QStringList{"--trend=yes"} << false;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        // Success means options are present and the error is empty; a failure must give both the
        // other way round, so neither check is enough alone.
        const ParsedOptions p = parseOptions(args);
        QCOMPARE(p.options.has_value(), ok);
        QCOMPARE(p.error.isEmpty(), ok);
    }

    void mapping()
    {
        // Unmapped ports fall back by number: COM1 gives /dev/ttyS0 and COM16 gives /dev/ttyS15,
        // so COMn maps to ttyS(n-1) unless --port overrides it.
        const ParsedOptions p = parseOptions({"--port", "COM4=/dev/ttyUSB0", "--settings", "/tmp/c.set", "--poll"});
        QVERIFY(p.options);
        QCOMPARE(p.options->ports.deviceFor(4), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(p.options->ports.deviceFor(1), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(p.options->ports.deviceFor(16), QStringLiteral("/dev/ttyS15"));
        QCOMPARE(p.options->settingsPath, QStringLiteral("/tmp/c.set"));
        QVERIFY(p.options->poll);
        QVERIFY(!p.options->trend);
        // --log takes its value from the next argument here and after '=' in the parse rows;
        // --trend takes no value.
        const ParsedOptions logged = parseOptions({"--log", "/tmp/r.csv", "--trend"});
        QVERIFY(logged.options);
        QCOMPARE(logged.options->logPath, QStringLiteral("/tmp/r.csv"));
        QVERIFY(logged.options->trend);
    }

    void inlineValues()
    {
        // Only the first '=' separates an option from its value, so "--port=COM4=/dev/ttyUSB0"
        // keeps "COM4=/dev/ttyUSB0" whole as the value.
        const ParsedOptions p = parseOptions({"--port=COM4=/dev/ttyUSB0", "--settings=/tmp/c.set", "--list-ports"});
        QVERIFY(p.options);
        QCOMPARE(p.options->ports.deviceFor(4), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(p.options->settingsPath, QStringLiteral("/tmp/c.set"));
        QVERIFY(p.options->listPorts);
        QVERIFY(!p.options->poll);
    }

    // -h is still recognised after other options have been parsed. The version row expects help to
    // be false.
    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("help");
        QTest::newRow("--help") << QStringList{"--help"} << true;
        QTest::newRow("-h after other options") << QStringList{"--poll", "-h"} << true;
        QTest::newRow("--version") << QStringList{"--version"} << false;
    }
    void helpAndVersion()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, help);
        const ParsedOptions p = parseOptions(args);
        // A help or version request is neither a usable set of options nor an error, and exactly
        // one of the two flags is set.
        QVERIFY(!p.options);
        QVERIFY(p.error.isEmpty());
        QCOMPARE(p.help, help);
        QCOMPARE(p.version, !help);
    }

    // Qt's own options are accepted with one or two dashes and with the value apart or after '='.
    // They come back in qtArgs with a single dash and the value as its own element. -qmljsdebugger
    // is accepted only in its '=' form.
    void qtOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("qtArgs");  // empty with error: a bad option
        QTest::addColumn<bool>("ok");
        QTest::newRow("-platform offscreen") << QStringList{"-platform", "offscreen", "--poll"} << QStringList{"-platform", "offscreen"} << true;
        QTest::newRow("two dashes and '='") << QStringList{"--platform=offscreen", "--style=fusion"}
                                          << QStringList{"-platform", "offscreen", "-style", "fusion"} << true;
        QTest::newRow("-display and -geometry") << QStringList{"-display", ":1", "-geometry", "800x600"}
                                              << QStringList{"-display", ":1", "-geometry", "800x600"} << true;
        QTest::newRow("flags") << QStringList{"-reverse", "--widgetcount"} << QStringList{"-reverse", "-widgetcount"} << true;
        QTest::newRow("-qmljsdebugger=") << QStringList{"-qmljsdebugger=port:1234"} << QStringList{"-qmljsdebugger=port:1234"} << true;
        QTest::newRow("-platform without a value") << QStringList{"-platform"} << QStringList{} << false;
        QTest::newRow("a flag with a value") << QStringList{"-reverse=1"} << QStringList{} << false;
        QTest::newRow("-qmljsdebugger apart") << QStringList{"-qmljsdebugger", "port:1"} << QStringList{} << false;
        QTest::newRow("unknown single dash") << QStringList{"-bogus"} << QStringList{} << false;
        QTest::newRow("--poll=1") << QStringList{"--poll=1"} << QStringList{} << false;
        QTest::newRow("a stray argument") << QStringList{"COM4"} << QStringList{} << false;
        // A lone "--" counts as a stray argument and is rejected.
        QTest::newRow("--") << QStringList{"--"} << QStringList{} << false;
    }
    void qtOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, qtArgs);
        QFETCH(bool, ok);
        const ParsedOptions p = parseOptions(args);
        QCOMPARE(p.options.has_value(), ok);
        QCOMPARE(p.error.isEmpty(), ok);
        QCOMPARE(p.qtArgs, qtArgs);
    }

    // Per the rows, a display counts as given when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is
    // set to a non-empty value, or when -platform or -display is among the Qt arguments. -style
    // alone does not count.
    void displayGiven_data()
    {
        QTest::addColumn<QStringList>("qtArgs");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("given");
        QTest::newRow("nothing") << QStringList{} << QStringList{"HOME=/root"} << false;
        QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{"DISPLAY="} << false;
        QTest::newRow("DISPLAY") << QStringList{} << QStringList{"DISPLAY=:0"} << true;
        QTest::newRow("WAYLAND_DISPLAY") << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << true;
        QTest::newRow("QT_QPA_PLATFORM") << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << true;
        QTest::newRow("-platform") << QStringList{"-platform", "offscreen"} << QStringList{} << true;
        QTest::newRow("-display") << QStringList{"-display", ":1"} << QStringList{} << true;
        QTest::newRow("-style alone") << QStringList{"-style", "fusion"} << QStringList{} << false;
    }
    void displayGiven()
    {
        QFETCH(QStringList, qtArgs);
        QFETCH(QStringList, environment);
        QFETCH(bool, given);
        QProcessEnvironment env;
        // section splits at the first '=', so "DISPLAY=" inserts DISPLAY with an empty value. The
        // row expects that not to count as a display.
        for (const QString &v : environment)
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        QCOMPARE(orvane::displayGiven(qtArgs, env), given);
    }

    // The program itself, without a display: what needs none works, the window does not
    // start and says why, and nothing aborts.
    void withoutADisplay_data()
    {
        // The expected stdout and stderr values are fragments, not whole outputs. An empty
        // expectation matches any output.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");  // on stdout
        QTest::addColumn<QByteArray>("err");  // on stderr
        QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("usage: orvane-tool") << QByteArray();
        // The tool under test runs from the build tree, where comm.set is kept beside it.
        const QByteArray beside = QFileInfo(qEnvironmentVariable("ORVANE_TOOL")).canonicalPath().toLocal8Bit() + "/comm.set";
        // The help text names the default settings file as comm.set in the canonical folder of the
        // tool's own binary.
        QTest::newRow("--help names the settings file") << QStringList{"--help"} << 0
                                                        << "\nSettings file in use: " + beside + "\n" << QByteArray();
        // --settings given before --help changes the file that the help text reports.
        QTest::newRow("--help after --settings") << QStringList{"--settings=/tmp/mine.set", "--help"} << 0
                                                 << QByteArray("\nSettings file in use: /tmp/mine.set\n") << QByteArray();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << QByteArray("--list-ports") << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << QByteArray("orvane-tool " ORVANE_VERSION "\n") << QByteArray();
        // A mapped device that does not exist is marked missing. The fragment runs on into "COM5:
        // " to show the list continues after it.
        QTest::newRow("--list-ports") << QStringList{"--list-ports", "--port=COM4=/dev/mine"} << 0
                                      << QByteArray("\nCOM4: /dev/mine (missing: not plugged in, or a wrong mapping)\nCOM5: ") << QByteArray();
        QTest::newRow("bad option") << QStringList{"-bogus"} << 2 << QByteArray() << QByteArray("unknown option: -bogus\nusage:");
        QTest::newRow("the window") << QStringList{"--poll"} << 1 << QByteArray()
                                    << QByteArray("orvane-tool: no display to show the window on: set DISPLAY");
    }
    void withoutADisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        QProcess tool;
        tool.setProcessEnvironment(withoutDisplay(dir));
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), args);
        // The ten-second limit makes a hanging tool fail the test rather than block the run.
        QVERIFY(tool.waitForFinished(10000));
        // NormalExit rules out a crash or abort, which is what "nothing aborts" means here.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), exitCode);
        const QByteArray stdOut = tool.readAllStandardOutput();
        const QByteArray stdErr = tool.readAllStandardError();
        // QVERIFY2 prints the whole stream when the fragment is missing, so a failure shows what
        // the tool actually wrote.
        QVERIFY2(stdOut.contains(out), stdOut.constData());
        QVERIFY2(stdErr.contains(err), stdErr.constData());
        // Refusing to open the window must take exactly one line on stderr, so any extra warning
        // lines fail the row.
        if (exitCode == 1)
            QCOMPARE(stdErr.count('\n'), 1);
    }

    // A signal ends the running tool as closing its window does: the port closed and its
    // lock file gone, exit code 0.
    void signalEndsTheTool_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalEndsTheTool()
    {
        QFETCH(int, signal);
        // The pseudo-terminal pair gives the tool a real device to open as COM4.
        PtyPair line;
        QTemporaryDir dir;
        const QString lock = qtLockFile(line.device());
        if (lock.isEmpty())
            QSKIP("no lock folder QSerialPort can write here");
        // The settings file "4,19200" makes the tool open COM4 at 19200 as soon as it starts.
        QFile settings(dir.filePath(QStringLiteral("comm.set")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("4,19200\r\n");
        settings.close();

        QProcess tool;
        QProcessEnvironment env = withoutDisplay(dir);
        // The offscreen platform lets the window start without a display, because QT_QPA_PLATFORM
        // counts as a given display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable("ORVANE_TOOL"),
                   {QStringLiteral("--port"), QStringLiteral("COM4=") + line.device(), QStringLiteral("--settings"), settings.fileName()});
        // Waiting for the lock file proves the port is open before the signal is sent; a signal
        // sent earlier would only test start-up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 10000);

        ::kill(pid_t(tool.processId()), signal);
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        // The lock file is gone only if the signal went through the same closing path as closing
        // the window.
        QVERIFY(!QFile::exists(lock));
        // The device is free again.
        PortMap ports;
        // Mapping the same device as COM1 and opening it succeeds only if the tool released the
        // device.
        ports.map(1, line.device());
        SerialCommControl comm(ports);
        QVERIFY(comm.setPortOpen(true));
    }

    // The program itself: a bad option is a usage message on stderr and exit code 2.
    void badOptionExitsWithUsage()
    {
        QProcess tool;
        // The test's own environment is inherited here; option parsing fails before any display
        // matters.
        tool.start(qEnvironmentVariable("ORVANE_TOOL"), {QStringLiteral("--bogus")});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().contains("usage: orvane-tool"));
    }
};

// QTEST_GUILESS_MAIN creates only a core application, since every window in this file runs in a
// child process.
QTEST_GUILESS_MAIN(TstOptions)
#include "tst_options.moc"
