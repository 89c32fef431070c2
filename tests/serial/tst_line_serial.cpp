// The conformance suite on the serial line of Linux, its far end a pty pair. The device is a
// link of the test's own, so that the far end comes back under the same name, as a replugged
// adapter does under its by-id link.

#include "serial/line_conformance.h"
#include "serial/linux_serial_line.h"
#include "serial/serial_comm.h"
#include "support/pty_pair.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;

namespace {

// The far end for the conformance suite: a pty pair whose device side is reached only through a
// symlink named adapter in a temporary folder, so that comeBack can point the same name at a fresh
// pair.
class PtyFarEnd final : public FarEnd
{
public:
    // m_dir is declared before m_pty, so the folder exists when the link to the new pty's device
    // is made here.
    PtyFarEnd() : m_pty(std::make_unique<PtyPair>()) { QFile::link(m_pty->device(), device()); }
    ~PtyFarEnd() override
    {
        // Ends the sleep process that failingOpens may have started to hold a lock, and waits for
        // it so that it does not outlive the far end.
        m_holder.kill();
        m_holder.waitForFinished();
    }

    // The same path for the whole life of the far end, whichever pty the link currently points to.
    QString device() const { return m_dir.filePath(QStringLiteral("adapter")); }

    std::unique_ptr<ByteLine> makeLine() override
    {
        // Each line opens through the link and keeps its lock files in the test's temporary lock
        // folder.
        auto line = std::make_unique<LinuxSerialLine>(device());
        line->setLockFolder(m_locks.path());
        return line;
    }
    std::unique_ptr<CommControl> makeControl() override { return control(1, device()); }
    bool awaitPeer() override { return true; }
    bool write(const QByteArray &bytes) override { return m_pty->write(bytes); }
    QByteArray read(int n, int timeoutMs) override { return m_pty->read(n, timeoutMs); }
    QByteArray readAvailable() override { return m_pty->readAvailable(); }
    // An empty string means the n bytes are waiting unread at the device; otherwise the text is
    // the reason the suite reports.
    QString holdAtLine(int n) override
    {
        return m_pty->waitUnreadAtDevice(n) ? QString() : QStringLiteral("the bytes did not reach the device");
    }
    void goAway() override { m_pty->closeMaster(); }
    // The link is removed and made again to the new pair's device; the old pair goes into m_gone
    // rather than being destroyed, so it lives as long as the far end.
    bool comeBack() override
    {
        auto replugged = std::make_unique<PtyPair>();
        if (!replugged->isValid() || !QFile::remove(device()) || !QFile::link(replugged->device(), device()))
            return false;
        m_gone.push_back(std::move(m_pty));
        m_pty = std::move(replugged);
        return true;
    }
    // The suite has to call comeBack itself; nothing brings the far end back on its own.
    bool comesBackByItself() const override { return false; }

    QList<FailingOpen> failingOpens() override
    {
        // An empty regular file, which exists but is no terminal.
        QFile plain(m_dir.filePath(QStringLiteral("plain-file")));
        plain.open(QIODevice::WriteOnly);
        // A link whose target never exists, as a by-id link is left when its adapter is unplugged.
        QFile::link(m_dir.filePath(QStringLiteral("gone")), m_dir.filePath(QStringLiteral("by-id-link")));
        // Another program, alive, holds the other pty through its lock file.
        m_holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        m_holder.waitForStarted();
        // The lock name is LCK.. followed by the device path after its first five characters, with
        // slashes turned into underscores, for example /dev/pts/4 gives LCK..pts_4; its content is
        // the holder's pid padded to ten characters and a newline.
        QFile lock(m_locks.filePath(QStringLiteral("LCK..") + m_held.device().mid(5).replace(u'/', u'_')));
        lock.open(QIODevice::WriteOnly);
        lock.write(QByteArray::number(m_holder.processId()).rightJustified(10, ' ') + "\n");
        lock.close();
        QString denied;
        QString rootCannot;
        // With chmod 0 the pty's device refuses the open; if the chmod fails, denied stays empty.
        if (::geteuid() == 0)
            rootCannot = QStringLiteral("root opens a device whatever its mode: tst_serial_comm tries it as nobody");
        else if (::chmod(QFile::encodeName(m_denied.device()).constData(), 0) == 0)
            denied = m_denied.device();
        return {
            {QStringLiteral("no such device"), m_dir.filePath(QStringLiteral("no-such-device")), OpenFailure::Cause::NoDevice, {}},
            {QStringLiteral("link of an unplugged adapter"), m_dir.filePath(QStringLiteral("by-id-link")), OpenFailure::Cause::NoDevice, {}},
            {QStringLiteral("held by another program"), m_held.device(), OpenFailure::Cause::HeldElsewhere, {}},
            {QStringLiteral("no permission"), denied, OpenFailure::Cause::NoPermission, rootCannot},
            {QStringLiteral("not a terminal"), plain.fileName(), OpenFailure::Cause::Other, {}},
        };
    }
    // Failing controls take COM2 in a port map of their own.
    std::unique_ptr<CommControl> makeFailingControl(const QString &failing) override { return control(2, failing); }
    QString noReceiveErrors() const override
    {
        return QStringLiteral("a pty has no parity, framing or break errors: tst_line_events gives the driver's counters "
                              "from a stand-in");
    }

private:
    // A one-entry port map and the shared lock folder, so a control sees the locks that
    // failingOpens writes.
    std::unique_ptr<CommControl> control(int com, const QString &device) const
    {
        PortMap ports;
        ports.map(com, device);
        auto comm = std::make_unique<SerialCommControl>(ports);
        comm->setLockFolder(m_locks.path());
        return comm;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_locks;
    std::unique_ptr<PtyPair> m_pty;
    std::vector<std::unique_ptr<PtyPair>> m_gone;
    // Separate pairs, used only by failingOpens: one is locked by the sleep process, the other has
    // its mode taken away.
    PtyPair m_held;
    PtyPair m_denied;
    QProcess m_holder;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The factory makes a fresh far end, with its own folders and ptys, each time it is called.
    LineConformance suite([]() -> std::unique_ptr<FarEnd> { return std::make_unique<PtyFarEnd>(); });
    return QTest::qExec(&suite, argc, argv);
}
