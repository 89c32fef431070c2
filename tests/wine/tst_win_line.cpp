// The conformance suite on the serial line of Windows, under wine: tests/wine/pty-far-end maps
// COM5 to a pty whose far side it bridges to a TCP connection on loopback, which this test's
// far end is. Closing that connection takes the pty away; the next one finds a new pty under the
// same name.

#include "serial/line_conformance.h"
#include "serial/win_serial_line.h"
#include "absent_port.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;

namespace {

class BridgeFarEnd final : public FarEnd
{
public:
    // Its pty is in place once the bridge has greeted the connection.
    bool prepare() override
    {
        m_bridge.abort();
        m_bridge.connectToHost(QStringLiteral("127.0.0.1"), quint16(qEnvironmentVariableIntValue("ORVANE_TEST_FAR_END")));
        if (!m_bridge.waitForConnected(10000))
            return false;
        if (!QTest::qWaitFor([&] { return m_bridge.bytesAvailable() > 0; }, 10000))
            return false;
        return m_bridge.read(1) == "+";
    }
    std::unique_ptr<ByteLine> makeLine() override { return std::make_unique<WinSerialLine>(port()); }
    std::unique_ptr<CommControl> makeControl() override { return controlFor(1, port()); }
    bool awaitPeer() override { return m_bridge.state() == QAbstractSocket::ConnectedState; }
    bool write(const QByteArray &bytes) override { return m_bridge.write(bytes) == bytes.size() && m_bridge.flush(); }
    QByteArray read(int n, int timeoutMs) override
    {
        (void)QTest::qWaitFor([&] { return m_bridge.bytesAvailable() >= n; }, timeoutMs);
        return m_bridge.read(n);
    }
    QByteArray readAvailable() override { return m_bridge.readAll(); }
    QString holdAtLine(int) override
    {
        return QStringLiteral("the bridge cannot tell when bytes reach the port: tst_win_port_reader's stand-in driver "
                              "races a discard with a read");
    }
    void goAway() override { m_bridge.abort(); }
    bool comeBack() override { return prepare(); }
    bool comesBackByItself() const override { return false; }

    QList<FailingOpen> failingOpens() override
    {
        return {
            {QStringLiteral("no such device"), absentPort(), OpenFailure::Cause::NoDevice, {}},
            {QStringLiteral("nothing at the mapped path"), qEnvironmentVariable("ORVANE_TEST_NOTHING_PORT"),
             OpenFailure::Cause::Other, {}},
            {QStringLiteral("held by another program"), {}, OpenFailure::Cause::HeldElsewhere,
             QStringLiteral("wine opens a COM port twice without complaint; Windows' access denied is "
                            "tst_win_port_reader's openFailureCauses")},
        };
    }
    std::unique_ptr<CommControl> makeFailingControl(const QString &device) override { return controlFor(2, device); }
    QString noReceiveErrors() const override
    {
        return QStringLiteral("a pty under wine has no parity, framing or break errors: tst_win_port_reader takes "
                              "them from ClearCommError's bits");
    }

private:
    static QString port() { return qEnvironmentVariable("ORVANE_TEST_PORT"); }

    QTcpSocket m_bridge;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("ORVANE_TEST_FAR_END")) {
        std::fputs("SKIPPED: ORVANE_TEST_FAR_END names no bridge: run by tests/wine/pty-far-end\n", stderr);
        return 77;
    }
    LineConformance suite([]() -> std::unique_ptr<FarEnd> { return std::make_unique<BridgeFarEnd>(); });
    return QTest::qExec(&suite, argc, argv);
}
