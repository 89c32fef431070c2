#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvane::test {

// A pseudo-terminal pair: the tool opens the device (slave side), the test plays the far end
// of the line on the master side.
class PtyPair : public QObject
{
    Q_OBJECT
public:
    PtyPair();
    ~PtyPair() override;

    bool isValid() const { return m_master >= 0; }
    QString device() const { return m_device; }

    bool write(const QByteArray &bytes);
    // Whatever has arrived from the tool so far, without waiting.
    QByteArray readAvailable();
    // Waits, running the event loop, until n bytes have arrived or the deadline passes.
    QByteArray read(int n, int timeoutMs = 2000);
    // Line speed as the tool set it (the termios of the device), 0 when unknown.
    int baudRate() const;
    // Stop bits as the tool set them, 0 when unknown. (Data bits and parity cannot be
    // seen: Linux keeps every pty at 8 bits without parity and refuses anything else.)
    int stopBits() const;
    // Waits, without running the event loop, until at least n bytes from the far end wait
    // at the device unread; false when the deadline passes first.
    bool waitUnreadAtDevice(int n, int timeoutMs = 2000) const;
    // Closes the far end: the device side sees the line go away.
    void closeMaster();

    // Called from the event loop with everything that arrived; the responder answers there.
    void setResponder(std::function<void(const QByteArray &)> onData);

private:
    void onReadable();

    int m_master = -1;
    int m_slave = -1;
    QString m_device;
    QByteArray m_pending;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const QByteArray &)> m_responder;
};

} // namespace orvane::test
