#pragma once

// The conformance suite of the byte line: one source, run against every side of the line and
// of CommControl over it. Each side comes with a far end of its own that the suite plays the
// module's part on: a pty pair (Linux serial), a server on the loopback interface (TCP, in
// both framings), a pty behind a bridge under wine (Windows serial, tests/wine).

#include "serial/byte_line.h"
#include "serial/comm_control.h"
#include "serial/port_map.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace orvane::test {

// The port list's control with COM `com` standing for the device.
std::unique_ptr<CommControl> controlFor(int com, const QString &device);

// The far end of one side's line, and how to make the line and a control over it.
class FarEnd
{
public:
    virtual ~FarEnd() = default;

    // Puts the far end in place before the test opens anything.
    virtual bool prepare() { return true; }
    // How the line frames a reply: the suite's replies are made for it.
    virtual LineFraming framing() const { return LineFraming::Rtu; }
    // The side alone, for the device the far end serves.
    virtual std::unique_ptr<ByteLine> makeLine() = 0;
    // A control whose COM1 stands for that device.
    virtual std::unique_ptr<CommControl> makeControl() = 0;
    // Once the line has opened: the far end is there to talk to (a server has accepted).
    virtual bool awaitPeer() = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    // Waits, running the event loop, until n bytes have come from the line or the time is up.
    virtual QByteArray read(int n, int timeoutMs = 10000) = 0;
    // Everything that has come from the line so far, at once.
    virtual QByteArray readAvailable() = 0;
    // Waits, without running the event loop, until the n bytes last written wait at the line
    // unread. Empty when they do, else why this side cannot tell.
    virtual QString holdAtLine(int n) = 0;
    // The far end goes away (the pty's far side closes, the server and its connection go).
    virtual void goAway() = 0;
    // And comes back, under the same device name or address.
    virtual bool comeBack() = 0;
    // Whether the line comes back by itself (a connection made again) or is opened again.
    virtual bool comesBackByItself() const = 0;

    // An open of COM2 that fails: what it stands for and the cause the control gives, or why
    // this side cannot make such a failure here.
    struct FailingOpen
    {
        QString name;
        QString device;
        OpenFailure::Cause cause = OpenFailure::Cause::Other;
        QString cannot;
    };
    virtual QList<FailingOpen> failingOpens() = 0;
    // A control whose COM2 stands for the device of a failing open.
    virtual std::unique_ptr<CommControl> makeFailingControl(const QString &device) = 0;
    // Why this side cannot make receive errors (parity, framing, break) on demand; empty if it can.
    virtual QString noReceiveErrors() const = 0;
    // Makes a receive error arrive with the bytes.
    virtual bool writeWithError(const QByteArray &bytes) { Q_UNUSED(bytes); return false; }
};

// The suite, over the far end that makeFarEnd() gives anew for each test.
class LineConformance : public QObject
{
    Q_OBJECT
public:
    using Maker = std::unique_ptr<FarEnd> (*)();
    explicit LineConformance(Maker makeFarEnd) : m_makeFarEnd(makeFarEnd) {}

private Q_SLOTS:
    void init();
    void cleanup();

    // The line alone.
    void everyByteValueBothWays();
    void closedLineTellsNothing();
    // CommControl over it.
    void replyInPiecesIsOneEvent();
    void gluedRepliesComeWholeAndInOrder();
    void thresholdWithBytesWaiting();
    void purgeRacingAReply_data();
    void purgeRacingAReply();
    void inputModeAndLength();
    void writeThatCannotGoOut();
    void farEndGoesAwayAndComesBack();
    void openFails_data();
    void openFails();
    void receiveErrorsReachOnComm();

private:
    // Opens the control's COM1 and waits until it is open and the far end is there.
    bool open();
    // A read reply of `registers` registers from unit 1, framed for the line.
    QByteArray reply(int registers, std::uint16_t seed = 0) const;

    Maker m_makeFarEnd;
    std::unique_ptr<FarEnd> m_far;
    // The far end of openFails' rows, whose devices must last until the last row has run.
    std::unique_ptr<FarEnd> m_failing;
    std::unique_ptr<CommControl> m_comm;
    QList<int> m_events;
};

} // namespace orvane::test
