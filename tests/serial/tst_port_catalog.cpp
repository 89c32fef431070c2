// What the sixteen entries stand for on a machine of the test's own: a table of serial ports,
// real pseudo-terminals behind them, a folder of by-id and by-path links, and ports.map in a
// temporary configuration folder.

#include "serial/config_folder.h"
#include "serial/port_catalog.h"
#include "support/pty_pair.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvane;
using orvane::test::PtyPair;

namespace {

// A machine: its serial ports are ptys, listed in `ports`, linked under serial/by-id and by-path.
struct Machine
{
    // Root of everything the machine writes: the link folder and the configuration folder sit
    // below it and are removed with it.
    QTemporaryDir dir;
    // What the port source reports; each call of the source returns the list as it is then, so
    // tests can plug and unplug adapters between refreshes.
    QList<SystemPort> ports;
    // Owns the ptys. unplug never removes one from here, so an unplugged adapter's pty and its
    // device name live on until the Machine goes, which is what lets the test plug lines[1] back
    // in.
    std::vector<std::unique_ptr<PtyPair>> lines;

    QString links() const { return dir.filePath(QStringLiteral("serial")); }
    QString mapFile() const { return dir.filePath(QStringLiteral("config/orvane/ports.map")); }
    // The lambda captures this, so the Machine must outlive any PortCatalog built from it and must
    // not be moved.
    PortSource source() { return {[this] { return ports; }, links()}; }

    // An adapter on a new pty; its links are made when their names are given.
    QString plug(const QString &description, const QString &serial, bool usbIds, const QString &byId,
                 const QString &byPath)
    {
        // Each adapter gets a pty of its own, so its device path is real and distinct from the
        // others.
        lines.push_back(std::make_unique<PtyPair>());
        const QString device = lines.back()->device();
        ports.append({device, description, serial, usbIds});
        link(QStringLiteral("by-id/") + byId, device);
        link(QStringLiteral("by-path/") + byPath, device);
        return device;
    }
    // Makes links()/name a symbolic link to device, creating the by-id or by-path folder first. An
    // empty name leaves "by-id/" ending in '/', which is how plug() is told to make no link of
    // that kind.
    void link(const QString &name, const QString &device)
    {
        if (name.endsWith(u'/'))
            return;
        QDir().mkpath(QFileInfo(links() + u'/' + name).absolutePath());
        QFile::link(device, links() + u'/' + name);
    }
    void unplug(const QString &device)
    {
        // Removes the port from the list and each by-id or by-path link that points at its device;
        // the pty itself stays open in lines.
        ports.removeIf([&](const SystemPort &p) { return p.device == device; });
        for (const QString &sub : {QStringLiteral("by-id"), QStringLiteral("by-path")}) {
            // QDir::System is included so that links to the pty devices, which are not regular
            // files, are listed as well.
            for (const QFileInfo &l : QDir(links() + u'/' + sub).entryInfoList(QDir::System | QDir::Files)) {
                // symLinkTarget gives the absolute target, which compares with the absolute device
                // path that plug() linked to.
                if (l.symLinkTarget() == device)
                    QFile::remove(l.absoluteFilePath());
            }
        }
    }
    QString byId(const QString &name) const { return links() + QStringLiteral("/by-id/") + name; }
    QString byPath(const QString &name) const { return links() + QStringLiteral("/by-path/") + name; }
    // An absent file reads as empty, the same as an empty file.
    QByteArray mapContent() const
    {
        QFile f(mapFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A failing QVERIFY here returns from writeMap only, and the calling test goes on.
    void writeMap(const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(mapFile()).absolutePath());
        QFile f(mapFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

// Link names the expectations below rely on. The FTDI by-id name carries the serial number A12345,
// the CH adapter has no serial, and the two by-path names differ only in the USB socket.
const QString kFtdiId = QStringLiteral("usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
const QString kFtdiPath = QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0-port0");
const QString kChId = QStringLiteral("usb-1a86_USB_Serial-if00-port0");
const QString kChPath = QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0");

} // namespace

class TstPortCatalog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void discovery()
    {
        Machine m;
        // Five kinds of port: a serial and both links; both links but no serial; no links at all;
        // a serial and a by-id link without USB ids; and nothing but a device.
        const QString ftdi = m.plug(QStringLiteral("FT232R USB UART"), QStringLiteral("A12345"), true, kFtdiId, kFtdiPath);
        const QString ch = m.plug(QStringLiteral("USB Serial"), QString(), true, kChId, kChPath);
        const QString bare = m.plug(QStringLiteral("CDC"), QString(), true, QString(), QString());
        const QString onlyId = m.plug(QString(), QStringLiteral("X9"), false, QStringLiteral("usb-odd-port0"), QString());
        const QString builtIn = m.plug(QString(), QString(), false, QString(), QString());

        const QList<FoundPort> found = discoverPorts(m.source());
        QCOMPARE(found.size(), 5);
        // Keys: the by-id link when there is a serial, the by-path link without one, and the
        // device when there is no link. The by-id link alone is expected to make onlyId pluggable.
        // A label is the description and then the serial in parentheses, either of which may be
        // absent.
        struct Expected
        {
            QString device, key;
            bool pluggable;
            QString label;
        } expected[] = {
            {ftdi, m.byId(kFtdiId), true, QStringLiteral("FT232R USB UART (A12345)")},
            // Without a serial number the by-id link is not its own: the USB socket's is.
            {ch, m.byPath(kChPath), true, QStringLiteral("USB Serial")},
            {bare, bare, true, QStringLiteral("CDC")},
            {onlyId, m.byId(QStringLiteral("usb-odd-port0")), true, QStringLiteral("(X9)")},
            {builtIn, builtIn, false, QString()},
        };
        // The comparison goes by index, so the test expects discoverPorts to report ports in the
        // order they were plugged.
        for (qsizetype i = 0; i < found.size(); ++i) {
            QCOMPARE(found[i].port.device, expected[i].device);
            QCOMPARE(found[i].key, expected[i].key);
            QCOMPARE(found[i].pluggable, expected[i].pluggable);
            QCOMPARE(found[i].label(), expected[i].label);
        }
        // The key is only one of the names: the FTDI adapter's by-path link is among them too.
        QVERIFY(found[0].names.contains(m.byPath(kFtdiPath)));
    }

    // Two runs of the tool on one machine: numbers are given once, kept, and stay with their
    // adapter while it is away.
    void numbersAreKeptFromRunToRun()
    {
        Machine m;
        const QString ftdi = m.plug(QStringLiteral("FT232R USB UART"), QStringLiteral("A12345"), true, kFtdiId, kFtdiPath);
        const QString ch = m.plug(QStringLiteral("USB Serial"), QString(), true, kChId, kChPath);
        {
            // An empty PortMap means no overrides. The first run finds no ports.map and numbers
            // both adapters in plug order.
            PortCatalog run(PortMap(), m.mapFile(), m.source());
            const PortTable t = run.refresh();
            QCOMPARE(t.entries[0].describe(1), QStringLiteral("COM1: %1, FT232R USB UART (A12345)").arg(ftdi));
            QCOMPARE(t.entries[1].describe(2), QStringLiteral("COM2: %1, USB Serial").arg(ch));
            // Number 3 has neither a stored entry nor a device.
            QCOMPARE(t.entries[2].describe(3), QStringLiteral("COM3: no device"));
            QCOMPARE(t.map().deviceFor(1), ftdi);
            // The file stores the key, not the pty's device: the by-id link for the FTDI adapter,
            // and the by-path link for the CH one, which has no serial.
            QCOMPARE(m.mapContent(), QStringLiteral("COM1=%1\nCOM2=%2\n").arg(m.byId(kFtdiId), m.byPath(kChPath)).toUtf8());
        }

        // Next run: the CH adapter is away, a new one is plugged in.
        m.unplug(ch);
        const QString pl = m.plug(QStringLiteral("USB-Serial Controller"), QStringLiteral("P1"), true,
                                  QStringLiteral("usb-Prolific-P1-if00-port0"), QStringLiteral("pci-usb-0:3:1.0-port0"));
        // A new catalog reads the file. COM2 stays with the absent CH adapter, shown as Missing
        // with its stored path, so the new adapter gets COM3, appended at the end.
        PortCatalog run(PortMap(), m.mapFile(), m.source());
        const PortTable t = run.refresh();
        QCOMPARE(t.entries[0].device, ftdi);
        QCOMPARE(t.entries[1].kind, PortEntry::Kind::Missing);
        QCOMPARE(t.entries[1].device, m.byPath(kChPath));
        QCOMPARE(t.entries[2].describe(3), QStringLiteral("COM3: %1, USB-Serial Controller (P1)").arg(pl));
        QVERIFY(m.mapContent().endsWith(QStringLiteral("COM3=%1\n").arg(m.byId(QStringLiteral("usb-Prolific-P1-if00-port0"))).toUtf8()));

        // Back in its socket, it is COM2 again.
        m.link(QStringLiteral("by-path/") + kChPath, m.lines[1]->device());
        // The socket's by-path link is back and the port is listed again on its old pty. The same
        // catalog's next refresh matches the stored by-path key and gives COM2 its device again.
        m.ports.append({m.lines[1]->device(), QStringLiteral("USB Serial"), QString(), true});
        QCOMPARE(run.refresh().entries[1].device, ch);
    }

    void portOptionWinsForOneRunAndIsNotStored()
    {
        Machine m;
        const QString ftdi = m.plug(QStringLiteral("FT232R USB UART"), QStringLiteral("A12345"), true, kFtdiId, kFtdiPath);
        m.writeMap(QStringLiteral("COM1=%1\n").arg(m.byId(kFtdiId)).toUtf8());
        const QByteArray before = m.mapContent();
        PtyPair other;
        PortMap overrides;
        // COM1 goes to a second pty, COM2 to a path that does not exist.
        overrides.map(1, other.device());
        overrides.map(2, m.dir.filePath(QStringLiteral("nothing-here")));

        PortCatalog run(overrides, m.mapFile(), m.source());
        // The override beats the stored COM1, and COM2 shows as Missing because its path leads
        // nowhere.
        const PortTable t = run.refresh();
        QCOMPARE(t.entries[0].describe(1), QStringLiteral("COM1: ") + other.device());
        QCOMPARE(t.entries[1].kind, PortEntry::Kind::Missing);
        // The adapter stays COM1's in the file and gets no other number meanwhile.
        QCOMPARE(m.mapContent(), before);
        for (const PortEntry &e : t.entries)
            QVERIFY(e.device != ftdi);
    }

    void brokenLinesAreToldOnceAndStopNothing()
    {
        Machine m;
        const QString ftdi = m.plug(QStringLiteral("FT232R USB UART"), QStringLiteral("A12345"), true, kFtdiId, kFtdiPath);
        m.writeMap("# mine\nCOM99=/dev/x\nCOM3=/dev/ttyS2\n");
        PortCatalog run(PortMap(), m.mapFile(), m.source());
        // The skipped line is logged after the "orvane-tool: " prefix, with the file name, its
        // line number and the line itself. ignoreMessage also fails the test if this message never
        // comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^orvane-tool: .*ports.map: line 2 skipped .*COM99=/dev/x$")));
        const PortTable t = run.refresh();
        QCOMPARE(t.entries[0].device, ftdi);
        // A path of the user's that leads nowhere stands for itself all the same.
        QCOMPARE(t.entries[2].device, QStringLiteral("/dev/ttyS2"));
        // The free COM1 is appended below the user's three lines, which stay as written, the
        // skipped one included.
        QCOMPARE(m.mapContent(), QStringLiteral("# mine\nCOM99=/dev/x\nCOM3=/dev/ttyS2\nCOM1=%1\n").arg(m.byId(kFtdiId)).toUtf8());

        // From here on any warning fails the test, so a second refresh of the same catalog must
        // not repeat the skipped-line warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        run.refresh();
    }

    void allSixteenTaken()
    {
        Machine m;
        QByteArray full;
        // All sixteen numbers are stored for absent adapters, so the adapter plugged in below has
        // none left.
        for (int n = 1; n <= 16; ++n)
            full += "COM" + QByteArray::number(n) + "=/dev/serial/by-id/away-" + QByteArray::number(n) + '\n';
        m.writeMap(full);
        const QString ftdi = m.plug(QStringLiteral("FT232R USB UART"), QStringLiteral("A12345"), true, kFtdiId, kFtdiPath);
        PortCatalog run(PortMap(), m.mapFile(), m.source());
        // The warning names the device and its label.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("orvane-tool: %1 (FT232R USB UART (A12345)) has no COM number: all sixteen are taken").arg(ftdi)));
        const PortTable t = run.refresh();
        QCOMPARE(t.unassigned.size(), 1);
        QCOMPARE(t.unassigned[0].port.device, ftdi);
        // Nothing is added to the file when no number could be given.
        QCOMPARE(m.mapContent(), full);
        // Said once a run, not each time the list opens.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QCOMPARE(run.refresh().unassigned.size(), 1);
    }

    void unwritableFileKeepsNumbersForTheRun()
    {
        Machine m;
        // A file where the configuration folder should be: nothing can be written below it.
        QFile blocker(m.dir.filePath(QStringLiteral("config")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString ftdi = m.plug(QStringLiteral("FT232R USB UART"), QStringLiteral("A12345"), true, kFtdiId, kFtdiPath);
        PortCatalog run(PortMap(), m.mapFile(), m.source());
        // One warning, yet numbers are still given in memory.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ports.map cannot be written .*hold for this run only")));
        QCOMPARE(run.refresh().entries[0].device, ftdi);

        // A second adapter plugged in during the same run gets COM2 while the FTDI adapter keeps
        // COM1, though neither number was written down.
        const QString ch = m.plug(QStringLiteral("USB Serial"), QString(), true, kChId, kChPath);
        const PortTable t = run.refresh();
        QCOMPARE(t.entries[0].device, ftdi);
        QCOMPARE(t.entries[1].device, ch);
    }

    void configFolder_data()
    {
        QTest::addColumn<QByteArray>("xdg");  // null: unset
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/tmp/cfg") << QStringLiteral("/tmp/cfg/orvane");
        // HOME is set to /home/tester below, so the fallback is its .config folder; an empty or
        // relative XDG_CONFIG_HOME falls back the same way.
        QTest::newRow("unset") << QByteArray() << QStringLiteral("/home/tester/.config/orvane");
        QTest::newRow("empty") << QByteArray("") << QStringLiteral("/home/tester/.config/orvane");
        QTest::newRow("relative is ignored") << QByteArray("cfg") << QStringLiteral("/home/tester/.config/orvane");
    }
    void configFolder()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, folder);
        // hadXdg is kept apart from the saved value because qgetenv gives an empty array both for
        // an unset and for an empty variable.
        const QByteArray home = qgetenv("HOME");
        const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
        const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("HOME", "/home/tester");
        if (xdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg);
        const QString got = userConfigFolder();
        const QString file = userConfigFile(QStringLiteral("ports.map"));
        // The environment is restored before any QCOMPARE. A failing compare returns from the
        // test, which would otherwise leave the changed variables to the tests that follow.
        qputenv("HOME", home);
        if (hadXdg)
            qputenv("XDG_CONFIG_HOME", oldXdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(got, folder);
        QCOMPARE(file, folder + QStringLiteral("/ports.map"));
    }
};

QTEST_GUILESS_MAIN(TstPortCatalog)
#include "tst_port_catalog.moc"
