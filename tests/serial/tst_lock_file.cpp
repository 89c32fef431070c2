// A port that another program holds through the standard lock file does not open, whether
// that program is a Qt one or a terminal program writing the older format.

#include "serial/serial_comm.h"
#include "support/pty_pair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

// The lock of a device in a lock folder: LCK.. and the path below /dev with its slashes
// turned into underscores.
QString lockFileFor(const QString &folder, const QString &device)
{
    QString name = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
    name.replace(u'/', u'_');
    return folder + QStringLiteral("/LCK..") + name;
}

} // namespace

class TstLockFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lockOfAnotherProgram_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("onTarget");  // locked under the device the link points to
        QTest::newRow("Qt's own lock") << "qt" << false;
        QTest::newRow("UUCP lock of a terminal program") << "uucp" << false;
        QTest::newRow("UUCP lock of the linked device") << "uucp" << true;
    }
    void lockOfAnotherProgram()
    {
        QFETCH(QString, format);
        QFETCH(bool, onTarget);
        QTemporaryDir dir;
        QTemporaryDir lockFolder;
        PtyPair line;
        const QString device = dir.filePath(QStringLiteral("line"));
        QVERIFY(QFile::link(line.device(), device));
        PortMap ports;
        ports.map(1, device);

        // Another program, alive, holds the lock.
        QProcess holder;
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        const QByteArray pid = QByteArray::number(holder.processId());
        const QString lockPath = lockFileFor(lockFolder.path(), onTarget ? line.device() : device);
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        if (format == u"qt")
            lock.write(pid + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        else
            lock.write(pid.rightJustified(10, ' ') + "\n");
        lock.close();

        SerialCommControl comm(ports);
        comm.setLockFolder(lockFolder.path());
        QVERIFY(!comm.setPortOpen(true));
        QCOMPARE(comm.portOpen(), std::optional(false));

        // Once that program is gone its lock is stale, and the port opens.
        holder.kill();
        holder.waitForFinished();
        const bool opened = comm.setPortOpen(true);
        comm.setPortOpen(false);
        QFile::remove(lockPath);
        QVERIFY(opened);
    }
};

QTEST_MAIN(TstLockFile)
#include "tst_lock_file.moc"
