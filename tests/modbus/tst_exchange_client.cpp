// The client of the exchange on a real line, with the test playing the modules at its far end:
// a serial line over a pseudo-terminal, and a gateway's connection on the loopback interface in
// both framings (RTU over TCP, Modbus TCP). Every test runs on each of the three. Who hears which
// reply, turns, time limits, the readings it makes, the reply's PDU alike on every line, and
// over Modbus TCP the replies with another transaction id.

#include "modbus/exchange_client.h"
#include "protocol/frames.h"
#include "serial/port_comm.h"
#include "support/far_end.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::protocol;
using namespace std::chrono_literals;
using test::FarEnd;
using test::Line;
using test::Sent;
using test::withCrc;

namespace {

// A register read request for `count` registers from `start` at device `address`.
ExchangeRequest readOf(std::uint8_t address, std::uint8_t start, std::uint8_t count,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    const ExchangeRequest request = ExchangeRequest::read(address, kReadHoldingRegisters, start, count);
    return limit ? request.within(*limit) : request;
}

// The module's good reply to a request: register r holds 100 * (r + 1), fault marks where asked.
QByteArray replyTo(const QByteArray &request, std::initializer_list<int> faulty = {})
{
    std::vector<std::uint16_t> registers;
    const int start = std::uint8_t(request[3]);
    for (int r = start; r < start + std::uint8_t(request[5]); ++r)
        registers.push_back(std::find(faulty.begin(), faulty.end(), r) != faulty.end() ? kFaultMark : std::uint16_t(100 * (r + 1)));
    return test::toByteArray(readReply(std::uint8_t(request[0]), std::uint8_t(request[1]), registers));
}

// What one caller heard.
struct Caller : QObject
{
    QList<ExchangeOutcome> heard;
    ExchangeClient::Handler handler()
    {
        return [this](const ExchangeOutcome &o) { heard << o; };
    }
    int replies() const
    {
        return int(std::count_if(heard.cbegin(), heard.cend(), [](const auto &o) { return o.kind == ExchangeOutcome::Kind::Reply; }));
    }
};

} // namespace

Q_DECLARE_METATYPE(Line)

class TstExchangeClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<FarEnd> m_far;
    std::unique_ptr<ExchangeClient> m_client;
    QList<Reading> m_readings;

    Sent nextRequest() { return m_far->nextRequest(); }
    bool reply(const Sent &request, const QByteArray &frame) { return m_far->reply(frame, request.transaction); }

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<Line>("line");
        QTest::newRow("serial over a pty") << Line::SerialPty;
        QTest::newRow("RTU over TCP") << Line::RtuOverTcp;
        QTest::newRow("Modbus TCP") << Line::ModbusTcp;
    }

    void init()
    {
        QFETCH_GLOBAL(Line, line);
        m_far = std::make_unique<FarEnd>(line);
        QVERIFY(m_far->isReady());
        auto comm = m_far->openControl();
        QVERIFY(comm);
        m_client = std::make_unique<ExchangeClient>(std::move(comm));
        m_readings.clear();
        connect(&m_client->readings(), &ReadingFeed::completed, this, [this](const Reading &r) { m_readings << r; });
    }
    void cleanup()
    {
        m_client.reset();
        m_far.reset();
    }

    // r: a read of 8 registers to device 7 without a time limit, g: its good reply, c: a reply
    // from another function, q: the address query, x: bytes once more. What comes out: the
    // status of each reading, and whether a request is waiting for its reply at the end.
    void oneReadingARequest_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("waiting");
        QTest::newRow("answered") << "rg" << QStringList{""} << false;
        QTest::newRow("failed its checks") << "rc" << QStringList{"功能码不符"} << false;
        QTest::newRow("overtaken by the next request") << "rrg" << QStringList{"无应答", ""} << false;
        QTest::newRow("overtaken by the address query") << "rq" << QStringList{"无应答"} << false;
        QTest::newRow("still waiting") << "rgr" << QStringList{""} << true;
        QTest::newRow("a second event for one request") << "rgx" << QStringList{""} << false;
        QTest::newRow("a reply with nothing sent") << "x" << QStringList{} << false;
    }
    void oneReadingARequest()
    {
        QFETCH(QString, events);
        QFETCH(QStringList, statuses);
        QFETCH(bool, waiting);
        Caller caller;
        QSignalSpy unsolicited(m_client.get(), &ExchangeClient::unsolicited);
        Sent request;
        for (QChar e : events) {
            if (e == u'r') {
                m_client->send(&caller, readOf(7, 0, 8), caller.handler());
                request = nextRequest();
                QCOMPARE(request.frame, withCrc("070300000008"));
            } else if (e == u'q') {
                m_client->send(&caller, ExchangeRequest::addressQuery(), caller.handler());
                QCOMPARE(nextRequest().frame, QByteArray::fromHex("FA250200000199FE"));
            } else {
                QByteArray answer = replyTo(request.frame.isEmpty() ? withCrc("070300000008") : request.frame);
                if (e == u'c') {
                    QByteArray otherFunction = answer.chopped(2);
                    otherFunction[1] = 0x04;
                    answer = withCrc(otherFunction);
                }
                const int before = caller.replies() + int(unsolicited.size());
                QVERIFY(reply(request, answer));
                QTRY_COMPARE(caller.replies() + int(unsolicited.size()), before + 1);
            }
        }
        QStringList got;
        for (const Reading &r : m_readings) {
            got << recordedStatusText(r.status);
            QCOMPARE(r.address, 7);
            QVERIFY(r.time.isValid());
            // Only a good reply carries values and fault marks.
            QCOMPARE(r.values[0].has_value(), r.answered());
        }
        QCOMPARE(got, statuses);
        QCOMPARE(m_client->readings().waiting().has_value(), waiting);
        if (waiting)
            QCOMPARE(m_client->readings().waiting()->status, kNoReply);
    }

    // Values land where the request's registers are, whatever the window's boxes would do with
    // them; fault marks count however many registers the reply carries.
    void readingsArePlacedByTheRequest_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("placed");  // the values that hold one, in order
        QTest::addColumn<int>("faultMarks");
        QTest::newRow("0 and 8") << 0 << 8 << QList<int>{0, 1, 2, 4, 5, 6, 7} << 1;
        QTest::newRow("2 and 3") << 2 << 3 << QList<int>{2, 4} << 1;
        QTest::newRow("6 and 10, beyond the eight values") << 6 << 10 << QList<int>{6, 7} << 1;
        QTest::newRow("12 and 2") << 12 << 2 << QList<int>{} << 1;
    }
    void readingsArePlacedByTheRequest()
    {
        QFETCH(int, start);
        QFETCH(int, count);
        QFETCH(QList<int>, placed);
        QFETCH(int, faultMarks);
        Caller caller;
        m_client->send(&caller, readOf(3, std::uint8_t(start), std::uint8_t(count)), caller.handler());
        // Register 3 and register 12 are faulty channels' marks.
        const Sent request = nextRequest();
        QVERIFY(reply(request, replyTo(request.frame, {3, 12})));
        QTRY_COMPARE(m_readings.size(), 1);
        const Reading &r = m_readings[0];
        QVERIFY(r.answered());
        QList<int> got;
        for (int i = 0; i < kValueCount; ++i) {
            if (r.values[std::size_t(i)]) {
                got << i;
                QCOMPARE(*r.values[std::size_t(i)], i + 1.0);
            }
        }
        QCOMPARE(got, placed);
        QCOMPARE(r.faultMarks, faultMarks);
    }

    // A request with a time limit keeps the line: another caller's request waits for its turn,
    // and each reply reaches only the request it answers, with every byte that came and its PDU
    // laid out as on a serial line.
    void callersTakeTurns()
    {
        Caller a, b;
        m_client->send(&a, readOf(3, 0, 2, 2s), a.handler());
        const Sent toA = nextRequest();
        m_client->send(&b, readOf(17, 0, 1, 2s), b.handler());
        QCOMPARE(m_client->waitingRequests(), 1);
        // Nothing more goes out while A's request is on the line.
        QVERIFY(m_far->read(1, 100).isEmpty());

        QVERIFY(reply(toA, replyTo(toA.frame)));
        const Sent toB = nextRequest();
        QCOMPARE(toB.frame, withCrc("110300000001"));
        QCOMPARE(a.heard.size(), 1);
        QVERIFY(a.heard[0].check.ok());
        QCOMPARE(a.heard[0].bytes, m_far->wire(replyTo(toA.frame), toA.transaction));
        QCOMPARE(a.heard[0].pdu, replyTo(toA.frame).chopped(2));
        QCOMPARE(a.heard[0].reading->address, 3);
        QVERIFY(b.heard.isEmpty());

        QVERIFY(reply(toB, replyTo(toB.frame)));
        QTRY_COMPARE(b.heard.size(), 1);
        QCOMPARE(b.heard[0].reading->address, 17);
        QCOMPARE(a.heard.size(), 1);
        QVERIFY(!m_client->busy());
    }

    // When the time limit passes, the caller gets "无应答" and the next request goes out. The
    // late reply that then comes never lands there: a serial frame says nothing of its request,
    // so it is judged against the next one and fails its checks; over Modbus TCP its transaction
    // id tells, and it goes out as bytes that answer nothing on the line.
    void timeLimitPasses()
    {
        Caller a, b;
        QSignalSpy unsolicited(m_client.get(), &ExchangeClient::unsolicited);
        m_client->send(&a, readOf(3, 0, 2, 150ms), a.handler());
        const Sent toA = nextRequest();
        m_client->send(&b, readOf(17, 0, 2, 2s), b.handler());
        const Sent toB = nextRequest();
        QCOMPARE(toB.frame, withCrc("110300000002"));
        QCOMPARE(a.heard.size(), 1);
        QCOMPARE(a.heard[0].kind, ExchangeOutcome::Kind::NoReply);
        QCOMPARE(a.heard[0].reading->status, kNoReply);

        QVERIFY(reply(toA, replyTo(toA.frame)));
        if (m_far->mbap()) {
            QVERIFY(unsolicited.wait());
            QCOMPARE(unsolicited[0][0].toByteArray(), m_far->wire(replyTo(toA.frame), toA.transaction));
            QVERIFY(b.heard.isEmpty());
            QVERIFY(reply(toB, replyTo(toB.frame)));
            QTRY_COMPARE(b.heard.size(), 1);
            QVERIFY(b.heard[0].check.ok());
        } else {
            QTRY_COMPARE(b.heard.size(), 1);
            QCOMPARE(b.heard[0].check.fault, ReplyFault::OtherAddress);
            QCOMPARE(recordedStatusText(b.heard[0].reading->status), u"地址不符");
        }
        QCOMPARE(a.heard.size(), 1);
    }

    // A module's refusal is shorter than the reply the line waits for: one that came whole
    // within the time limit is its answer; a shorter piece of a reply is still no reply.
    void aRefusalWithinTheLimitIsAnAnswer_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("piece");  // bytes of it on the line; 0: all
        QTest::addColumn<QString>("status");
        QTest::newRow("refusal") << withCrc("098302") << 0 << QStringLiteral("异常码02");
        QTest::newRow("piece of a reply") << withCrc("09030400010002") << 5 << recordedStatusText(kNoReply);
    }
    void aRefusalWithinTheLimitIsAnAnswer()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, piece);
        QFETCH(QString, status);
        Caller a;
        m_client->send(&a, readOf(9, 0, 2, 300ms), a.handler());
        const Sent request = nextRequest();
        const QByteArray wire = m_far->wire(reply, request.transaction);
        QVERIFY(m_far->write(piece ? wire.first(piece) : wire));
        QTRY_COMPARE(a.heard.size(), 1);
        QCOMPARE(recordedStatusText(a.heard[0].reading->status), status);
        QCOMPARE(a.heard[0].kind == ExchangeOutcome::Kind::Reply, a.heard[0].reading->status != kNoReply);
        if (a.heard[0].reading->status != kNoReply)
            QCOMPARE(a.heard[0].pdu, reply.chopped(2));
        QVERIFY(!m_client->busy());
    }

    // A header that no Modbus TCP frame has, shorter than the reply awaited, is judged when the
    // time is up: the gateway answered, brokenly.
    void aBrokenHeaderWithinTheLimit()
    {
        if (!m_far->mbap())
            QSKIP("only a Modbus TCP frame has a header");
        Caller a;
        m_client->send(&a, readOf(1, 0, 2, 300ms), a.handler());
        const Sent request = nextRequest();
        QByteArray broken = m_far->wire(withCrc("018302"), request.transaction);
        broken[3] = 7;  // protocol id 7
        QVERIFY(m_far->write(broken));
        QTRY_COMPARE(a.heard.size(), 1);
        QCOMPARE(a.heard[0].kind, ExchangeOutcome::Kind::Reply);
        QCOMPARE(a.heard[0].bytes, broken);
        QCOMPARE(recordedStatusText(a.heard[0].reading->status), u"报文头错误");
    }

    // Over Modbus TCP, with the request before this one left without a reply: w a reply with an
    // id that no request of ours had, o this request's own reply, l the late reply to the one
    // before. The wrong id ends the request once its time is up and its own reply has not come;
    // a late reply goes out as unsolicited bytes and is never taken for this request's.
    void transactionIds_data()
    {
        QTest::addColumn<QString>("replies");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("unsolicited");
        QTest::newRow("a wrong id") << "w" << "事务号不符" << 0;
        QTest::newRow("a wrong id, then its own") << "wo" << "" << 0;
        QTest::newRow("a late reply") << "l" << recordedStatusText(kNoReply) << 1;
        QTest::newRow("a late reply, then a wrong id") << "lw" << "事务号不符" << 1;
    }
    void transactionIds()
    {
        QFETCH(QString, replies);
        QFETCH(QString, status);
        QFETCH(int, unsolicited);
        if (!m_far->mbap())
            QSKIP("a serial frame carries no transaction id");
        Caller earlier, caller;
        m_client->send(&earlier, readOf(3, 0, 2, 100ms), earlier.handler());
        const Sent toEarlier = nextRequest();
        QTRY_COMPARE(earlier.heard.size(), 1);
        QSignalSpy told(m_client.get(), &ExchangeClient::unsolicited);
        m_client->send(&caller, readOf(4, 0, 2, 2s), caller.handler());
        const Sent request = nextRequest();
        const quint16 wrongId = request.transaction ^ 0x8000;
        for (QChar r : replies) {
            if (r == u'w')
                QVERIFY(m_far->reply(replyTo(request.frame), wrongId));
            else if (r == u'o')
                QVERIFY(reply(request, replyTo(request.frame)));
            else
                QVERIFY(reply(toEarlier, replyTo(toEarlier.frame)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(caller.heard.size(), 1, 10000);
        const ExchangeOutcome &heard = caller.heard[0];
        QCOMPARE(recordedStatusText(heard.reading->status), status);
        QCOMPARE(int(told.size()), unsolicited);
        if (status == u"事务号不符") {
            // The gateway's answer, as it came.
            QCOMPARE(heard.kind, ExchangeOutcome::Kind::Reply);
            QCOMPARE(heard.check.fault, ReplyFault::StaleTransaction);
            QCOMPARE(heard.bytes, m_far->wire(replyTo(request.frame), wrongId));
            QCOMPARE(heard.pdu, replyTo(request.frame).chopped(2));
        }
    }

    // A request without a time limit (the window's) hears of a reply with a wrong id at once, as
    // of any reply, and of its own reply after it; the reading is made of the first.
    void aWrongIdWithoutATimeLimit()
    {
        if (!m_far->mbap())
            QSKIP("a serial frame carries no transaction id");
        Caller caller;
        m_client->send(&caller, readOf(4, 0, 2), caller.handler());
        const Sent request = nextRequest();
        QVERIFY(m_far->reply(replyTo(request.frame), request.transaction ^ 0x8000));
        QTRY_COMPARE(caller.heard.size(), 1);
        QCOMPARE(caller.heard[0].check.fault, ReplyFault::StaleTransaction);
        QCOMPARE(recordedStatusText(caller.heard[0].reading->status), u"事务号不符");
        QVERIFY(reply(request, replyTo(request.frame)));
        QTRY_COMPARE(caller.heard.size(), 2);
        QVERIFY(caller.heard[1].check.ok());
        QVERIFY(!caller.heard[1].reading);
    }

    // A request without a time limit gives way at once; a caller's new request overtakes its own
    // earlier one still waiting for its turn, which never goes on the line and makes no reading.
    void requestsGiveWay()
    {
        Caller window, other;
        m_client->send(&window, readOf(1, 0, 8), window.handler());
        nextRequest();
        m_client->send(&other, readOf(2, 0, 1, 2s), other.handler());
        const Sent toOther = nextRequest();
        QCOMPARE(toOther.frame, withCrc("020300000001"));
        QCOMPARE(window.heard.size(), 1);
        QCOMPARE(window.heard[0].kind, ExchangeOutcome::Kind::NoReply);

        m_client->send(&window, readOf(1, 0, 4), window.handler());
        m_client->send(&window, readOf(1, 0, 5), window.handler());
        QCOMPARE(m_client->waitingRequests(), 1);
        QCOMPARE(window.heard.size(), 2);
        QCOMPARE(window.heard[1].kind, ExchangeOutcome::Kind::NoReply);
        QVERIFY(!window.heard[1].reading);

        QVERIFY(reply(toOther, replyTo(toOther.frame)));
        QCOMPARE(nextRequest().frame, withCrc("010300000005"));
        QTRY_COMPARE(m_readings.size(), 2);
        QCOMPARE(m_readings[0].status, kNoReply);
        QVERIFY(m_readings[1].answered());
        QCOMPARE(m_readings[1].address, 2);
    }

    // A caller that goes away, or cancels, hears nothing more, and the line is free at once for
    // the next request.
    void callersThatLeave()
    {
        auto gone = std::make_unique<Caller>();
        Caller stays;
        m_client->send(gone.get(), readOf(5, 0, 1, 2s), gone->handler());
        nextRequest();
        m_client->send(&stays, readOf(6, 0, 1, 2s), stays.handler());
        gone.reset();
        const Sent toStays = nextRequest();
        QCOMPARE(toStays.frame, withCrc("060300000001"));

        m_client->cancel(&stays);
        QVERIFY(!m_client->busy());
        QSignalSpy unsolicited(m_client.get(), &ExchangeClient::unsolicited);
        QVERIFY(reply(toStays, replyTo(toStays.frame)));
        QVERIFY(unsolicited.wait());
        QVERIFY(stays.heard.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstExchangeClient)
#include "tst_exchange_client.moc"
