#include "serial/line_conformance.h"

#include "protocol/mbap.h"
#include "serial/open_failure.h"
#include "support/frames.h"

#include <QRegularExpression>
#include <QTest>

namespace orvane::test {

namespace {

using State = ByteLine::State;

QByteArray everyByteValue()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

} // namespace

std::unique_ptr<CommControl> controlFor(int com, const QString &device)
{
    PortMap ports;
    ports.map(com, device);
    return std::make_unique<CommControl>(ports);
}

void LineConformance::init()
{
    m_far = m_makeFarEnd();
    QVERIFY(m_far);
    QVERIFY(m_far->prepare());
    m_comm = m_far->makeControl();
    m_events.clear();
    connect(m_comm.get(), &CommControl::OnComm, m_comm.get(), [this] { m_events << m_comm->commEvent().value_or(-1); });
}

void LineConformance::cleanup()
{
    m_comm.reset();
    m_far.reset();
}

bool LineConformance::open()
{
    m_comm->setInputMode(1);
    return m_comm->setPortOpen(true)
        && QTest::qWaitFor([&] { return m_comm->lineState() == State::Open; }, 10000) && m_far->awaitPeer();
}

QByteArray LineConformance::reply(int registers, std::uint16_t seed) const
{
    QByteArray body = QByteArray::fromHex("0103");
    body += char(2 * registers);
    for (int i = 0; i < 2 * registers; ++i)
        body += char((seed + i) & 0xFF);
    const QByteArray frame = withCrc(body);
    if (m_far->framing() != LineFraming::ModbusTcp)
        return frame;
    return toByteArray(protocol::mbapFrame(std::uint16_t(seed + 1), bytesOf(frame)));
}

// Every byte value passes both ways unchanged, and what arrives is read in order.
void LineConformance::everyByteValueBothWays()
{
    const std::unique_ptr<ByteLine> line = m_far->makeLine();
    QVERIFY(line->open(LineSettings{}) || line->state() == State::Open);
    QTRY_COMPARE_WITH_TIMEOUT(line->state(), State::Open, 10000);
    QVERIFY(m_far->awaitPeer());
    const QByteArray all = everyByteValue();
    QVERIFY(line->write(all));
    QCOMPARE(m_far->read(int(all.size())), all);

    QByteArray got;
    connect(line.get(), &ByteLine::readyRead, line.get(), [&] { got += line->read(1000); });
    QVERIFY(m_far->write(all));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), all.size(), 10000);
    QCOMPARE(got, all);
    QCOMPARE(line->waiting(), 0);
    line->close();
    QCOMPARE(line->state(), State::Closed);
}

// Once closed, nothing of the line comes: no bytes, no events, no state but Closed.
void LineConformance::closedLineTellsNothing()
{
    const std::unique_ptr<ByteLine> line = m_far->makeLine();
    line->open(LineSettings{});
    QTRY_COMPARE_WITH_TIMEOUT(line->state(), State::Open, 10000);
    QVERIFY(m_far->awaitPeer());
    int told = 0;
    connect(line.get(), &ByteLine::readyRead, line.get(), [&] { ++told; });
    connect(line.get(), &ByteLine::lineEvents, line.get(), [&] { ++told; });
    connect(line.get(), &ByteLine::stateChanged, line.get(), [&] { ++told; });
    line->close();
    QCOMPARE(told, 1);
    QVERIFY(!line->write("x"));
    m_far->write(QByteArray::fromHex("0102030405"));
    // Nothing can be waited for here: whatever would come has a while to.
    QTest::qWait(300);
    QCOMPARE(told, 1);
    QCOMPARE(line->read(100), QByteArray());
    QCOMPARE(line->state(), State::Closed);
}

// A reply that comes in pieces adds up to one receive event, once it is whole.
void LineConformance::replyInPiecesIsOneEvent()
{
    QVERIFY(open());
    const QByteArray r = reply(8);
    QVERIFY(m_comm->setRThreshold(int(r.size())));
    const QList<QByteArray> pieces{r.first(3), r.mid(3, 6), r.mid(9)};
    qsizetype sent = 0;
    for (const QByteArray &piece : pieces) {
        QVERIFY(m_far->write(piece));
        sent += piece.size();
        if (sent < r.size()) {
            QTRY_COMPARE_WITH_TIMEOUT(m_comm->inBufferCount(), int(sent), 10000);
            QCOMPARE(m_events, QList<int>{});
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QList<int>{CommEvents::Receive}, 10000);
    QCOMPARE(m_comm->input(), r);
    QCOMPARE(m_comm->inBufferCount(), 0);
}

// Two replies in one piece: every byte comes, in order.
void LineConformance::gluedRepliesComeWholeAndInOrder()
{
    QVERIFY(open());
    const QByteArray a = reply(8, 0x10);
    const QByteArray b = reply(8, 0x20);
    QVERIFY(m_comm->setRThreshold(int(a.size())));
    QVERIFY(m_far->write(a + b));
    QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(CommEvents::Receive), 10000);
    QByteArray got;
    QTRY_COMPARE_WITH_TIMEOUT((got += m_comm->input().value_or(QByteArray())).size(), a.size() + b.size(), 10000);
    QCOMPARE(got, a + b);
}

// Bytes that wait when the threshold is set reach it at once: the event comes without another
// byte.
void LineConformance::thresholdWithBytesWaiting()
{
    QVERIFY(open());
    QVERIFY(m_comm->setRThreshold(0));
    const QByteArray r = reply(2);
    QVERIFY(m_far->write(r));
    QTRY_COMPARE_WITH_TIMEOUT(m_comm->inBufferCount(), int(r.size()), 10000);
    QCOMPARE(m_events, QList<int>{});
    QVERIFY(m_comm->setRThreshold(int(r.size())));
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QList<int>{CommEvents::Receive}, 10000);
    QCOMPARE(m_comm->input(), r);
}

void LineConformance::purgeRacingAReply_data()
{
    QTest::addColumn<bool>("atTheLine");
    QTest::newRow("taken in already") << false;
    QTest::newRow("still at the line") << true;
}

// A request discards the input before it goes out: a reply to an earlier one that came before
// that is never taken for its own, wherever it was when the discard came.
void LineConformance::purgeRacingAReply()
{
    QFETCH(bool, atTheLine);
    QVERIFY(open());
    QVERIFY(m_comm->setRThreshold(0));
    const QByteArray stale = reply(8, 0x30);
    const QByteArray fresh = reply(8, 0x40);
    QVERIFY(m_far->write(stale));
    if (atTheLine) {
        if (const QString cannot = m_far->holdAtLine(int(stale.size())); !cannot.isEmpty())
            QSKIP(qPrintable(cannot));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_comm->inBufferCount(), int(stale.size()), 10000);
    }
    // The request's own steps, without the event loop in between.
    QVERIFY(m_comm->setInBufferCount(0));
    QCOMPARE(m_comm->inBufferCount(), 0);
    QVERIFY(m_comm->setRThreshold(int(fresh.size())));
    QVERIFY(m_far->write(fresh));
    QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(CommEvents::Receive), 10000);
    QCOMPARE(m_comm->input(), fresh);
}

void LineConformance::inputModeAndLength()
{
    QVERIFY(open());
    QVERIFY(!m_comm->setInputMode(2));
    QVERIFY(!m_comm->setInputLen(-1));
    QVERIFY(m_comm->setInputMode(1));
    QCOMPARE(m_comm->inputMode(), 1);
    const QByteArray a = reply(1, 0x50);
    const QByteArray b = reply(1, 0x60);
    QVERIFY(m_comm->setInputLen(int(a.size())));
    QVERIFY(m_far->write(a + b));
    QTRY_COMPARE_WITH_TIMEOUT(m_comm->inBufferCount(), int(a.size() + b.size()), 10000);
    QCOMPARE(m_comm->input(), a);
    QCOMPARE(m_comm->inBufferCount(), int(b.size()));
    QVERIFY(m_comm->setInputLen(0));
    QCOMPARE(m_comm->input(), b);
    QCOMPARE(m_comm->inBufferCount(), 0);
}

// A closed port takes nothing, nor one whose far end has gone; what it refused is not sent
// later either.
void LineConformance::writeThatCannotGoOut()
{
    QVERIFY(!m_comm->output("closed"));
    QVERIFY(open());
    m_far->goAway();
    // Found gone at the latest by a write, as a poll's would find it.
    QVERIFY(QTest::qWaitFor([&] {
        m_comm->output("probe");
        return m_comm->lineState() != State::Open;
    }, 20000));
    QVERIFY(!m_comm->output("refused"));
    QVERIFY(m_far->comeBack());
    if (!m_far->comesBackByItself())
        QVERIFY(m_comm->setPortOpen(true));
    QTRY_COMPARE_WITH_TIMEOUT(m_comm->lineState(), State::Open, 30000);
    QVERIFY(m_far->awaitPeer());
    QVERIFY(m_comm->output("after"));
    QCOMPARE(m_far->read(5), QByteArray("after"));
}

// The far end goes away: one DeviceLost, the loss says why, nothing spins; it comes back and
// the line carries bytes again, as if it had just been opened.
void LineConformance::farEndGoesAwayAndComesBack()
{
    QVERIFY(open());
    QVERIFY(m_comm->setRThreshold(1));
    m_far->goAway();
    QVERIFY(QTest::qWaitFor([&] {
        m_comm->output("probe");
        return m_events.contains(CommEvents::DeviceLost);
    }, 20000));
    // Nothing further comes of it.
    QTest::qWait(300);
    QCOMPARE(m_events.count(CommEvents::DeviceLost), 1);
    QVERIFY(m_comm->lineLoss());
    QVERIFY(!m_comm->lineLoss()->device.isEmpty());
    QVERIFY(!m_comm->lineLoss()->reason.isEmpty());
    if (m_far->comesBackByItself()) {
        QCOMPARE(m_comm->portOpen(), true);
        QVERIFY(m_comm->connectionLost());
    } else {
        QCOMPARE(m_comm->portOpen(), false);
    }

    QVERIFY(m_far->comeBack());
    if (!m_far->comesBackByItself())
        QVERIFY(m_comm->setPortOpen(true));
    QTRY_COMPARE_WITH_TIMEOUT(m_comm->lineState(), State::Open, 30000);
    QVERIFY(m_far->awaitPeer());
    QVERIFY(!m_comm->lineLoss());
    const QByteArray r = reply(1);
    QVERIFY(m_comm->setRThreshold(int(r.size())));
    m_events.clear();
    QVERIFY(m_far->write(r));
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QList<int>{CommEvents::Receive}, 10000);
    QCOMPARE(m_comm->input(), r);
    QVERIFY(m_comm->output("again"));
    QCOMPARE(m_far->read(5), QByteArray("again"));
}

void LineConformance::openFails_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("cannot");
    // The rows' devices live as long as this far end: until the last row has run.
    m_failing = m_makeFarEnd();
    for (const FarEnd::FailingOpen &f : m_failing->failingOpens())
        QTest::newRow(qPrintable(f.name)) << f.device << int(f.cause) << f.cannot;
}

// An open that fails says why, with the device; the port takes nothing. A line that comes back
// by itself goes on trying.
void LineConformance::openFails()
{
    QFETCH(QString, device);
    QFETCH(int, cause);
    QFETCH(QString, cannot);
    if (!cannot.isEmpty())
        QSKIP(qPrintable(cannot));
    const std::unique_ptr<CommControl> comm = m_failing->makeFailingControl(device);
    QVERIFY(comm->setCommPort(2));
    // Told on stderr too.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^orvane-tool: COM2: ")));
    const bool taken = comm->setPortOpen(true);
    QTRY_VERIFY_WITH_TIMEOUT(!comm->opening(), 20000);
    QVERIFY(comm->openFailure());
    QCOMPARE(int(comm->openFailure()->cause), cause);
    QVERIFY(!comm->openFailure()->device.isEmpty());
    QVERIFY(openFailureText(*comm->openFailure()).contains(comm->openFailure()->device));
    QVERIFY(!comm->output("x"));
    if (taken)
        QCOMPARE(comm->lineState(), State::Lost);
    else
        QCOMPARE(comm->portOpen(), false);
}

void LineConformance::receiveErrorsReachOnComm()
{
    if (const QString cannot = m_far->noReceiveErrors(); !cannot.isEmpty())
        QSKIP(qPrintable(cannot));
    QVERIFY(open());
    const QByteArray r = reply(1);
    QVERIFY(m_comm->setRThreshold(int(r.size())));
    QVERIFY(m_far->writeWithError(r));
    QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(CommEvents::Receive), 10000);
    // The error is told before the bytes it came with.
    QVERIFY(m_events.first() != CommEvents::Receive);
}

} // namespace orvane::test
