// The client of the exchange on a real serial control over a pseudo-terminal, with the test
// playing the modules on the far end: who hears which reply, turns, time limits, and the
// readings it makes.

#include "modbus/exchange_client.h"
#include "protocol/frames.h"
#include "serial/serial_comm.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::protocol;
using namespace std::chrono_literals;
using test::PtyPair;
using test::withCrc;

namespace {

// A register read request for `count` registers from `start` at device `address`.
ExchangeRequest readOf(std::uint8_t address, std::uint8_t start, std::uint8_t count,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    Frame8 frame{address, kReadHoldingRegisters, 0, start, 0, count, 0, 0};
    sealRequest(frame);
    return ExchangeRequest::read(frame, limit);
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

class TstExchangeClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<ExchangeClient> m_client;
    QList<Reading> m_readings;

    // The next request the client puts on the line, as the far end reads it.
    QByteArray nextRequest() { return m_pty->read(int(kRequestLength)); }

private Q_SLOTS:
    void init()
    {
        m_pty = std::make_unique<PtyPair>();
        QVERIFY(m_pty->isValid());
        PortMap ports;
        ports.map(1, m_pty->device());
        auto line = std::make_unique<SerialCommControl>(ports);
        QVERIFY(line->setPortOpen(true));
        // As the window leaves it after opening the port: a receive event from the first byte.
        QVERIFY(line->setRThreshold(1));
        m_client = std::make_unique<ExchangeClient>(std::move(line));
        m_readings.clear();
        connect(&m_client->readings(), &ReadingFeed::completed, this, [this](const Reading &r) { m_readings << r; });
    }
    void cleanup()
    {
        m_client.reset();
        m_pty.reset();
    }

    // r: a read of 8 registers to device 7 without a time limit, g: its good reply, c: a reply
    // with a bad CRC, q: the address query, x: bytes once more. What comes out: the status of
    // each reading, and whether a request is waiting for its reply at the end.
    void oneReadingARequest_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("waiting");
        QTest::newRow("answered") << "rg" << QStringList{""} << false;
        QTest::newRow("failed its checks") << "rc" << QStringList{"CRC错误"} << false;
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
        QByteArray request;
        for (QChar e : events) {
            if (e == u'r') {
                m_client->send(&caller, readOf(7, 0, 8), caller.handler());
                request = nextRequest();
            } else if (e == u'q') {
                m_client->send(&caller, ExchangeRequest::addressQuery(), caller.handler());
                nextRequest();
            } else {
                QByteArray reply = replyTo(request.isEmpty() ? withCrc("070300000008") : request);
                if (e == u'c')
                    reply[5] = char(reply[5] ^ 0x40);
                const int before = caller.replies() + int(unsolicited.size());
                QVERIFY(m_pty->write(reply));
                QTRY_COMPARE(caller.replies() + int(unsolicited.size()), before + 1);
            }
        }
        QStringList got;
        for (const Reading &r : m_readings) {
            got << r.status;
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
        QVERIFY(m_pty->write(replyTo(nextRequest(), {3, 12})));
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
    // and each reply reaches only the request it answers.
    void callersTakeTurns()
    {
        Caller a, b;
        m_client->send(&a, readOf(3, 0, 2, 2s), a.handler());
        const QByteArray toA = nextRequest();
        m_client->send(&b, readOf(17, 0, 1, 2s), b.handler());
        QCOMPARE(m_client->waitingRequests(), 1);
        // Nothing more goes out while A's request is on the line.
        QVERIFY(m_pty->read(1, 100).isEmpty());

        QVERIFY(m_pty->write(replyTo(toA)));
        const QByteArray toB = nextRequest();
        QCOMPARE(toB, withCrc("110300000001"));
        QCOMPARE(a.heard.size(), 1);
        QVERIFY(a.heard[0].check.ok());
        QCOMPARE(a.heard[0].reading->address, 3);
        QVERIFY(b.heard.isEmpty());

        QVERIFY(m_pty->write(replyTo(toB)));
        QTRY_COMPARE(b.heard.size(), 1);
        QCOMPARE(b.heard[0].reading->address, 17);
        QCOMPARE(a.heard.size(), 1);
        QVERIFY(!m_client->busy());
    }

    // When the time limit passes, the caller gets "无应答" and the next request goes out; the
    // late reply that then comes is judged against that next request, so it never lands there.
    void timeLimitPasses()
    {
        Caller a, b;
        m_client->send(&a, readOf(3, 0, 2, 150ms), a.handler());
        const QByteArray toA = nextRequest();
        m_client->send(&b, readOf(17, 0, 2, 2s), b.handler());
        QCOMPARE(nextRequest(), withCrc("110300000002"));
        QCOMPARE(a.heard.size(), 1);
        QCOMPARE(a.heard[0].kind, ExchangeOutcome::Kind::NoReply);
        QCOMPARE(a.heard[0].reading->status, kNoReply);

        QVERIFY(m_pty->write(replyTo(toA)));
        QTRY_COMPARE(b.heard.size(), 1);
        QCOMPARE(b.heard[0].check.fault, ReplyFault::OtherAddress);
        QCOMPARE(b.heard[0].reading->status, u"地址不符");
        QCOMPARE(a.heard.size(), 1);
    }

    // A module's refusal is shorter than the reply the line waits for: one that came whole
    // within the time limit is its answer; a shorter piece of a reply is still no reply.
    void aRefusalWithinTheLimitIsAnAnswer_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        QTest::newRow("refusal") << withCrc("098302") << QStringLiteral("异常码02");
        QTest::newRow("piece of a reply") << QByteArray::fromHex("0903040102") << QString(kNoReply);
    }
    void aRefusalWithinTheLimitIsAnAnswer()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        Caller a;
        m_client->send(&a, readOf(9, 0, 2, 300ms), a.handler());
        nextRequest();
        QVERIFY(m_pty->write(reply));
        QTRY_COMPARE(a.heard.size(), 1);
        QCOMPARE(a.heard[0].reading->status, status);
        QCOMPARE(a.heard[0].kind == ExchangeOutcome::Kind::Reply, status != kNoReply);
        QVERIFY(!m_client->busy());
    }

    // A request without a time limit gives way at once; a caller's new request overtakes its own
    // earlier one still waiting for its turn, which never goes on the line and makes no reading.
    void requestsGiveWay()
    {
        Caller window, other;
        m_client->send(&window, readOf(1, 0, 8), window.handler());
        nextRequest();
        m_client->send(&other, readOf(2, 0, 1, 2s), other.handler());
        QCOMPARE(nextRequest(), withCrc("020300000001"));
        QCOMPARE(window.heard.size(), 1);
        QCOMPARE(window.heard[0].kind, ExchangeOutcome::Kind::NoReply);

        m_client->send(&window, readOf(1, 0, 4), window.handler());
        m_client->send(&window, readOf(1, 0, 5), window.handler());
        QCOMPARE(m_client->waitingRequests(), 1);
        QCOMPARE(window.heard.size(), 2);
        QCOMPARE(window.heard[1].kind, ExchangeOutcome::Kind::NoReply);
        QVERIFY(!window.heard[1].reading);

        QVERIFY(m_pty->write(replyTo(withCrc("020300000001"))));
        QCOMPARE(nextRequest(), withCrc("010300000005"));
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
        QCOMPARE(nextRequest(), withCrc("060300000001"));

        m_client->cancel(&stays);
        QVERIFY(!m_client->busy());
        QSignalSpy unsolicited(m_client.get(), &ExchangeClient::unsolicited);
        QVERIFY(m_pty->write(replyTo(withCrc("060300000001"))));
        QVERIFY(unsolicited.wait());
        QVERIFY(stays.heard.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstExchangeClient)
#include "tst_exchange_client.moc"
