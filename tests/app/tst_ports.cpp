// Start-up, port selection and "保存设置" over real pseudo-terminals mapped to COM entries.

#include "support/tool_fixture.h"

#include "app/translations.h"
#include "polling/polling.h"
#include "serial/comm_control.h"
#include "serial/open_failure.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;

namespace {

// This title is expected on boxes that carry the program's own title rather than a system caption.
const QString kAppTitle = QStringLiteral("Orvane MODBUS温湿度采集模块工具软件V14.12.12");

// True when nobody holds the device: a second control gets it.
bool deviceIsFree(const QString &device)
{
    // A fresh map with the device as COM1 gives the probe its own control, unrelated to any
    // running window.
    PortMap map;
    map.map(1, device);
    SerialCommControl probe(map);
    const bool opened = probe.setPortOpen(true);
    // The probe closes again right away, so probing does not itself hold the device.
    probe.setPortOpen(false);
    return opened;
}

// A folder nobody can write into for as long as this lives. Root writes into any folder
// whatever its mode, so for root the folder is made immutable instead.
struct ReadOnlyFolder
{
    // The folder is opened as a descriptor so both fchmod and the flag ioctls act on it. Mode 0555
    // removes every write bit.
    explicit ReadOnlyFolder(const QString &path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY))
    {
        ::fchmod(fd, 0555);
        // For a non-root user the mode is enough, so ok is true. For root, ok depends on setting
        // the immutable flag.
        ok = geteuid() != 0 || setImmutable(true);
    }
    // The immutable flag is cleared first because an immutable folder's mode cannot be changed.
    // Then write access is restored with 0755 and the descriptor is closed.
    ~ReadOnlyFolder()
    {
        if (geteuid() == 0)
            setImmutable(false);
        ::fchmod(fd, 0755);
        ::close(fd);
    }
    bool setImmutable(bool on)
    {
        // The current flags are read and only FS_IMMUTABLE_FL is toggled, so other attributes are
        // kept. Either ioctl failing, for example on a filesystem without the flag, returns false.
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int fd = -1;
    bool ok = false;
};

// The entry for COMn sits at index n-1, so COM1 is item 0.
QString tooltip(ToolFixture &f, int com) { return f.ui().Combo1->itemData(com - 1, Qt::ToolTipRole).toString(); }

// A link of the fixture's /dev/serial, e.g. "by-id/usb-FTDI_...".
QString linkDevice(ToolFixture &f, const QString &name, const QString &device)
{
    // mkpath creates subfolders such as "by-id" before the link is placed in them.
    const QString link = f.linksFolder() + u'/' + name;
    QDir().mkpath(QFileInfo(link).absolutePath());
    QFile::link(device, link);
    return link;
}

// Selecting all first makes the typed text replace the box's contents instead of being appended to
// them.
void typeInto(ListCombo *combo, const QString &text)
{
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), text);
}

} // namespace

class TstPorts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Per the rows, the rate list holds 9600, 19200 and 38400 at indexes 0 to 2, and port index
    // n-1 stands for COMn. A rate of 0 becomes 9600. Content that cannot be read gives the same
    // result as a missing file.
    void startup_data()
    {
        QTest::addColumn<QByteArray>("content");  // null: no file at all
        QTest::addColumn<int>("commNum");
        QTest::addColumn<int>("commRate");
        QTest::addColumn<int>("rateIndex");
        QTest::addColumn<int>("portIndex");
        QTest::addColumn<bool>("opened");

        QTest::newRow("4,19200") << QByteArray("4,19200\r\n") << 4 << 19200 << 1 << 3 << true;
        QTest::newRow("1,0 gives 9600") << QByteArray("1,0\r\n") << 1 << 9600 << 0 << 0 << true;
        QTest::newRow("2,38400") << QByteArray("2,38400\r\n") << 2 << 38400 << 2 << 1 << true;
        QTest::newRow("rate not in the list") << QByteArray("4,57600\r\n") << 4 << 57600 << -1 << 3 << true;
        QTest::newRow("blanks and line end") << QByteArray(" 3 \r\n 19200 ") << 3 << 19200 << 1 << 2 << true;
        QTest::newRow("older file without line end") << QByteArray("2,9600") << 2 << 9600 << 0 << 1 << true;
        QTest::newRow("no entry for port 17") << QByteArray("17,19200\r\n") << 17 << 19200 << 1 << -1 << false;
        // 40000 leaves CommNum at 0, so no entry is chosen and no port opens.
        QTest::newRow("port too big for its field") << QByteArray("40000,19200\r\n") << 0 << 19200 << 1 << -1 << false;
        QTest::newRow("missing file") << QByteArray() << 0 << 9600 << 0 << -1 << false;
        QTest::newRow("garbage") << QByteArray("\xff\x00garbage,\x01\x02", 12) << 0 << 9600 << 0 << -1 << false;
    }
    void startup()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, commNum);
        QFETCH(int, commRate);
        QFETCH(int, rateIndex);
        QFETCH(int, portIndex);
        QFETCH(bool, opened);

        ToolFixture f;
        // Only COM1 to COM4 get devices, so the port-17 row finds no device to open.
        for (int com = 1; com <= 4; ++com)
            f.pty(com);
        // A null row value means no settings file is written at all.
        if (!content.isNull())
            f.writeSettings(content);
        f.start();

        QCOMPARE(f.state().CommNum, commNum);
        QCOMPARE(f.state().CommRate, commRate);
        QCOMPARE(f.ui().Combo2->listIndex(), rateIndex);
        // When the rate is not in the list, the rate box's text stays 19200 rather than showing
        // CommRate.
        if (rateIndex == -1)
            QCOMPARE(f.ui().Combo2->currentText(), QStringLiteral("19200"));
        QCOMPARE(f.ui().Combo1->listIndex(), portIndex);
        QCOMPARE(f.comm().portOpen(), std::optional(opened));
        QCOMPARE(f.state().PortReady, opened ? kTrue : kFalse);
        // The settings string is built even when no port opened, for example "9600,N,8,1" for a
        // missing file.
        QCOMPARE(f.comm().settings(), QString::number(commRate) + QStringLiteral(",N,8,1"));
        if (opened) {
            // The pty's own baud rate shows the line really was set to CommRate.
            QCOMPARE(f.pty(commNum).baudRate(), commRate);
            QCOMPARE(f.comm().rThreshold(), 1);
            QCOMPARE(f.comm().inputMode(), 1);
        }
        QCOMPARE(f.ui().txtStationID->text(), QStringLiteral("1"));
        QCOMPARE(f.ui().Combo1->itemData(3, Qt::ToolTipRole).toString(), QStringLiteral("COM4: ") + f.pty(4).device());
        // The fixture's system has no /dev/ttyS4, so COM5 stands for nothing.
        QCOMPARE(f.ui().Combo1->itemData(4, Qt::ToolTipRole).toString(), QStringLiteral("COM5: no device"));
        // Whatever start-up did with the port, only a request or a reply changes the lamp.
        QCOMPARE(f.ui().frontLamp(), f.ui().imgNotConnected);
        // Start-up never shows a box, even when the port fails to open.
        QVERIFY(f.sink.boxes.isEmpty());
    }

    void choosingAPortReopens()
    {
        ToolFixture f;
        f.pty(3);
        f.pty(4);
        f.writeSettings("4,19200\r\n");
        f.start();
        // COM4 is held after start, which makes its release visible below.
        QVERIFY(!deviceIsFree(f.pty(4).device()));

        // The rate list's choice waits for a save: the port opens at CommRate.
        f.ui().Combo2->setListIndex(2);
        // Choosing COM3 closes COM4 and opens COM3 at CommRate, 19200, not the 38400 just picked
        // at index 2.
        ToolFixture::choose(f.ui().Combo1, 2);

        QVERIFY(deviceIsFree(f.pty(4).device()));
        QCOMPARE(f.comm().portOpen(), std::optional(true));
        QCOMPARE(f.comm().commPort(), std::optional<std::int16_t>(3));
        QCOMPARE(f.state().CommNum, 3);
        QCOMPARE(f.pty(3).baudRate(), 19200);
        QCOMPARE(f.comm().rThreshold(), 1);
        QCOMPARE(f.state().PortReady, kTrue);

        // Choosing the entry already selected reopens it, as after replugging an adapter.
        f.comm().setPortOpen(false);
        // The port is closed just before this, so the reopen comes only from choosing the entry
        // again.
        ToolFixture::choose(f.ui().Combo1, 2);
        QCOMPARE(f.comm().portOpen(), std::optional(true));
    }

    void aPortThatDoesNotOpenIsStillReady()
    {
        ToolFixture f;
        // COM5 is mapped to a path that does not exist. Choosing it still sets CommNum and
        // PortReady, and shows no box.
        f.mapDevice(5, f.folder() + QStringLiteral("/no-such-device"));
        f.start();
        ToolFixture::choose(f.ui().Combo1, 4);
        QCOMPARE(f.comm().portOpen(), std::optional(false));
        QCOMPARE(f.state().PortReady, kTrue);
        QCOMPARE(f.state().CommNum, 5);
        QVERIFY(f.sink.boxes.isEmpty());
    }

    // A typed rate saves 9600, so typed text is not taken as a rate. Typing "COM2" is not a list
    // choice, so that row refuses with 请选择端口 and leaves the file alone. Index 4, COM5, saves
    // although its device is missing.
    void save_data()
    {
        QTest::addColumn<int>("portIndex");     // -1: text typed into the port box
        QTest::addColumn<int>("rateIndex");     // -1: a rate typed into the rate box
        QTest::addColumn<QByteArray>("saved");  // null: the file stays as it was
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");

        const QString ok = QStringLiteral("串口设置保存成功");
        const QString tip = QStringLiteral("系统提示");
        QTest::newRow("COM2 38400") << 1 << 2 << QByteArray("2,38400\r\n") << ok << tip;
        QTest::newRow("COM3 9600") << 2 << 0 << QByteArray("3,9600\r\n") << ok << tip;
        QTest::newRow("typed rate saves 9600") << 1 << -1 << QByteArray("2,9600\r\n") << ok << tip;
        QTest::newRow("no port entry") << -1 << 2 << QByteArray() << QStringLiteral("请选择端口") << kAppTitle;
        QTest::newRow("device missing still saves") << 4 << 1 << QByteArray("5,19200\r\n") << ok << tip;
    }
    void save()
    {
        QFETCH(int, portIndex);
        QFETCH(int, rateIndex);
        QFETCH(QByteArray, saved);
        QFETCH(QString, message);
        QFETCH(QString, title);

        ToolFixture f;
        f.pty(2);
        f.pty(3);
        f.pty(4);
        f.mapDevice(5, f.folder() + QStringLiteral("/no-such-device"));
        f.writeSettings("4,19200\r\n");
        f.start();
        // A port is open before saving, so each row also shows what the save does to it.
        QCOMPARE(f.comm().portOpen(), std::optional(true));

        if (portIndex >= 0)
            f.ui().Combo1->setListIndex(portIndex);
        else
            typeInto(f.ui().Combo1, QStringLiteral("COM2"));
        if (rateIndex >= 0)
            f.ui().Combo2->setListIndex(rateIndex);
        else
            typeInto(f.ui().Combo2, QStringLiteral("38400"));
        // cmdCom is the save button.
        QTest::mouseClick(f.ui().cmdCom, Qt::LeftButton);

        QCOMPARE(f.sink.boxes.size(), 1);
        QCOMPARE(f.sink.boxes[0].text, message);
        QCOMPARE(f.sink.boxes[0].title, title);
        QCOMPARE(f.sink.boxes[0].icon, MessageSink::Icon::None);
        QCOMPARE(f.settingsContent(), saved.isNull() ? QByteArray("4,19200\r\n") : saved);
        if (saved.isNull()) {
            // The open port was closed before the handler found no entry.
            QCOMPARE(f.comm().portOpen(), std::optional(false));
            return;
        }
        QCOMPARE(f.state().PortReady, kTrue);
        const int com = portIndex + 1;
        // The rate is taken from the expected file: in "2,38400\r\n" the text after the comma,
        // trimmed, is 38400.
        const int rate = saved.mid(saved.indexOf(',') + 1).trimmed().toInt();
        QCOMPARE(f.state().CommRate, rate);
        // COM5 has no pty, so opening and the baud rate are checked only for COM1 to COM4.
        if (com <= 4) {
            QCOMPARE(f.comm().portOpen(), std::optional(true));
            QCOMPARE(f.pty(com).baudRate(), rate);
        }
    }

    void saveThatCannotWriteIsAFailure()
    {
        ToolFixture f;
        f.pty(2);
        f.writeSettings("2,19200\r\n");
        f.start();
        f.ui().Combo1->setListIndex(1);
        f.ui().Combo2->setListIndex(2);

        {
            // The scope ends before the checks, so the folder is writable again for them and for
            // the fixture's cleanup. The destructor also runs when QSKIP returns.
            ReadOnlyFolder locked(f.folder());
            if (!locked.ok)
                QSKIP("cannot make a folder unwritable here (root without the immutable flag)");
            QTest::mouseClick(f.ui().cmdCom, Qt::LeftButton);
        }

        QCOMPARE(f.sink.texts(), QStringList{QStringLiteral("串口设置保存失败")});
        QCOMPARE(f.sink.boxes[0].title, QStringLiteral("系统信息"));
        QCOMPARE(f.sink.boxes[0].icon, MessageSink::Icon::Exclamation);
        QCOMPARE(f.settingsContent(), QByteArray("2,19200\r\n"));
        // comm.set being the only file shows the failed save left no other file in the folder.
        QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList{QStringLiteral("comm.set")});
    }

    void saveWhileThePortStaysOpen()
    {
        ToolFixture f;
        f.pty(4);
        f.writeSettings("4,19200\r\n");
        f.start();
        const std::int16_t readyBefore = f.state().PortReady;
        // With stuckOpen set, the save reports the port as used by another device.
        f.comm().stuckOpen = true;
        f.ui().Combo1->setListIndex(1);
        f.ui().Combo2->setListIndex(2);
        QTest::mouseClick(f.ui().cmdCom, Qt::LeftButton);

        QCOMPARE(f.sink.texts(), QStringList{QStringLiteral("所选的串行端口已被其他设备所使用!")});
        QCOMPARE(f.sink.boxes[0].title, QStringLiteral("系统信息"));
        QCOMPARE(f.sink.boxes[0].icon, MessageSink::Icon::Exclamation);
        QCOMPARE(f.settingsContent(), QByteArray("4,19200\r\n"));
        QCOMPARE(f.state().PortReady, readyBefore);
        // The numbers were taken all the same; only the file keeps the last completed save.
        QCOMPARE(f.state().CommRate, 38400);
    }

    // A USB adapter is COM1 on a machine without serial ports of its own, and the one
    // plugged in while the tool runs is found when the list is opened.
    void adaptersTakeTheFreeEntries()
    {
        PtyPair ftdi;
        PtyPair second;
        ToolFixture f;
        // The by-id link lets the port map record a stable name instead of the pty path.
        const QString id = linkDevice(f, QStringLiteral("by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"), ftdi.device());
        f.system = {{ftdi.device(), QStringLiteral("FT232R USB UART"), QStringLiteral("A12345"), true}};
        f.start();
        // The tooltip reads "COMn: device, description (serial)". Without a serial, as below, the
        // parentheses are left out.
        QCOMPARE(tooltip(f, 1), QStringLiteral("COM1: %1, FT232R USB UART (A12345)").arg(ftdi.device()));
        QCOMPARE(tooltip(f, 2), QStringLiteral("COM2: no device"));
        {
            QFile map(f.portMapPath());
            QVERIFY(map.open(QIODevice::ReadOnly));
            // The map file stores COM1 under the by-id link rather than the pty path.
            QCOMPARE(map.readAll(), QStringLiteral("COM1=%1\n").arg(id).toUtf8());
        }

        ToolFixture::choose(f.ui().Combo1, 0);
        QCOMPARE(f.comm().portOpen(), std::optional(true));
        // comDoOnce sends one request. Reading 8 bytes at the pair's other end shows the request
        // reached this adapter.
        QTest::mouseClick(f.ui().comDoOnce, Qt::LeftButton);
        QCOMPARE(ftdi.read(8).size(), 8);

        linkDevice(f, QStringLiteral("by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"), second.device());
        f.system.append({second.device(), QStringLiteral("USB Serial"), QString(), true});
        // Opening and closing the list makes the tool look again. The second adapter takes the
        // next free entry, COM2.
        f.ui().Combo1->showPopup();
        f.ui().Combo1->hidePopup();
        QCOMPARE(tooltip(f, 2), QStringLiteral("COM2: %1, USB Serial").arg(second.device()));
        ToolFixture::choose(f.ui().Combo1, 1);
        QCOMPARE(f.comm().portOpen(), std::optional(true));
        QTest::mouseClick(f.ui().comDoOnce, Qt::LeftButton);
        QCOMPARE(second.read(8).size(), 8);
    }

    void closedPortMessageTellsWhy_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("no port chosen yet") << QStringLiteral("none");
        QTest::newRow("device missing") << QStringLiteral("missing");
        QTest::newRow("held by another program") << QStringLiteral("held");
    }
    void closedPortMessageTellsWhy()
    {
        QFETCH(QString, setup);
        // This folder serves as the lock folder in the held case, so the lock does not depend on
        // system folders.
        QTemporaryDir locks;
        QProcess holder;
        ToolFixture f;
        f.mapDevice(5, f.folder() + QStringLiteral("/no-such-device"));
        f.pty(3);
        f.start();
        QString cause;
        if (setup == u"missing") {
            // ignoreMessage also requires the warning to appear; the test fails if the tool never
            // logs it.
            cause = QStringLiteral("设备 %1/no-such-device 不存在（适配器未插入或映射有误）").arg(f.folder());
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("orvane-tool: COM5: ") + cause));
            ToolFixture::choose(f.ui().Combo1, 4);
        } else if (setup == u"held") {
            // The sleep process gives a live pid for the lock file to name.
            holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(holder.waitForStarted());
            // The lock name follows the same rule as in qtLockFile: the device without "/dev/",
            // with slashes made underscores.
            QFile lock(locks.filePath(QStringLiteral("LCK..") + f.pty(3).device().mid(5).replace(u'/', u'_')));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QByteArray::number(holder.processId()) + "\n");
            lock.close();
            f.comm().setLockFolder(locks.path());
            cause = QStringLiteral("%1 已被其他程序占用（进程 %2）").arg(f.pty(3).device()).arg(holder.processId());
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("orvane-tool: COM3: ") + cause));
            ToolFixture::choose(f.ui().Combo1, 2);
        }
        // Clicking comDoOnce with no open port shows the error box. In the "none" row only the
        // general line appears.
        QTest::mouseClick(f.ui().comDoOnce, Qt::LeftButton);
        QStringList expected{QStringLiteral("打开串口出错，请确定串口是否已被占用")};
        if (!cause.isEmpty())
            expected << cause;
        // A single box is expected, with the general line and the cause joined by a newline.
        QCOMPARE(f.sink.texts(), QStringList{expected.join(u'\n')});
        QCOMPARE(f.sink.boxes[0].title, kAppTitle);
        QCOMPARE(f.state().PortReady, kFalse);
        // The holder is killed so it does not outlive the test.
        holder.kill();
        holder.waitForFinished();
    }

    // The real box the tool shows, with Qt's own texts in Chinese.
    void realMessageBoxSaysOkInChinese()
    {
        // Qt's translations are loaded so the box's own buttons show Chinese text.
        QVERIFY(loadQtTranslations(*QCoreApplication::instance()));
        QTemporaryDir dir;
        // An empty PortMap means no port can open, so the click always ends in the error box.
        WindowController window(std::make_unique<SerialCommControl>(PortMap()), dir.filePath(QStringLiteral("comm.set")));
        window.load();
        QString okText, boxText;
        QTimer closer;
        // The box is modal and blocks mouseClick until it closes, so the timer checks every 10 ms,
        // records the texts and accepts the box.
        connect(&closer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                okText = box->button(QMessageBox::Ok)->text();
                boxText = box->text();
                box->accept();
            }
        });
        closer.start(10);
        QTest::mouseClick(window.ui().comDoOnce, Qt::LeftButton);
        QCOMPARE(okText, QStringLiteral("确定"));
        QCOMPARE(boxText, QStringLiteral("打开串口出错，请确定串口是否已被占用"));
    }

    void aSavedPortIsTheNextStartsPort()
    {
        ToolFixture f;
        f.pty(2);
        // With no settings file the port starts closed. The save writes COM2 at 38400.
        f.start();
        QCOMPARE(f.comm().portOpen(), std::optional(false));
        f.ui().Combo1->setListIndex(1);
        f.ui().Combo2->setListIndex(2);
        QTest::mouseClick(f.ui().cmdCom, Qt::LeftButton);
        QCOMPARE(f.sink.texts(), QStringList{QStringLiteral("串口设置保存成功")});

        // Starting again reads the file the save just wrote, so the new start opens COM2 at 38400.
        f.start();
        QCOMPARE(f.state().CommNum, 2);
        QCOMPARE(f.state().CommRate, 38400);
        QCOMPARE(f.ui().Combo1->listIndex(), 1);
        QCOMPARE(f.ui().Combo2->listIndex(), 2);
        QCOMPARE(f.comm().portOpen(), std::optional(true));
        QCOMPARE(f.pty(2).baudRate(), 38400);
    }
};

// QTEST_MAIN creates a full application here, since these slots build widgets and message boxes.
QTEST_MAIN(TstPorts)
#include "tst_ports.moc"
