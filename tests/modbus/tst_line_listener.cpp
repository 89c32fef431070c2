// Listening to a line that another master polls, on a real line with the test playing the master
// and the modules at its far end: a serial line over a pseudo-terminal, and a serial device
// server's connection (RTU over TCP) on the loopback interface. The readings made of what is
// heard, glued and split; what is known of each address; nothing ever written; the hint when
// bytes make no frame; a Modbus TCP entry refused.

#include "modbus/exchange_client.h"
#include "modbus/line_listener.h"
#include "serial/port_comm.h"
#include "support/far_end.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace orvane;
using namespace orvane::protocol;
using test::FarEnd;
using test::Line;
using test::withCrc;

namespace {

QByteArray request(int address, int start, int count, int function = 3)
{
    return test::toByteArray(readRequest(std::uint8_t(address), std::uint8_t(function), std::uint16_t(start),
                                         std::uint16_t(count)));
}

// The module's reply to request(address, start, count): register r holds 100 * address + r.
QByteArray reply(int address, int start, int count, int function = 3)
{
    std::vector<std::uint16_t> registers;
    for (int r = start; r < start + count; ++r)
        registers.push_back(std::uint16_t(100 * address + r));
    return test::toByteArray(readReply(std::uint8_t(address), std::uint8_t(function), registers));
}

// A reading as the row of the record shows it: the address, the eight values, the status.
QString rowOf(const Reading &r)
{
    QStringList fields{QString::number(r.address)};
    for (const auto &v : r.values)
        fields << (v ? QString::number(*v, 'f', 2) : QString());
    fields << recordedStatusText(r.status);
    return fields.join(u',');
}

QByteArray noise(int n) { return QByteArray(n, char(0x55)); }

} // namespace

Q_DECLARE_METATYPE(Line)

class TstLineListener : public QObject
{
    Q_OBJECT

    std::unique_ptr<FarEnd> m_far;
    std::unique_ptr<ExchangeClient> m_client;
    std::unique_ptr<LineListener> m_listener;
    QStringList m_rows;

    // Writes the stream whole, or in pieces of `cut` bytes each taken in before the next goes.
    void play(const QByteArray &stream, int cut = 0)
    {
        const std::uint64_t before = m_listener->counts().bytes;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = cut > 0 ? std::min<qsizetype>(cut, stream.size() - at) : stream.size();
            QVERIFY(m_far->write(stream.mid(at, n)));
            at += n;
            QTRY_COMPARE(m_listener->counts().bytes, before + std::uint64_t(at));
        }
    }

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<Line>("line");
        QTest::newRow("serial over a pty") << Line::SerialPty;
        QTest::newRow("RTU over TCP") << Line::RtuOverTcp;
    }

    void init()
    {
        QFETCH_GLOBAL(Line, line);
        m_far = std::make_unique<FarEnd>(line);
        QVERIFY(m_far->isReady());
        auto comm = m_far->openControl();
        QVERIFY(comm);
        m_client = std::make_unique<ExchangeClient>(std::move(comm));
        m_listener = std::make_unique<LineListener>(*m_client);
        m_rows.clear();
        connect(&m_client->readings(), &ReadingFeed::completed, this, [this](const Reading &r) { m_rows << rowOf(r); });
        QVERIFY(m_listener->start());
    }
    void cleanup()
    {
        m_listener.reset();
        m_client.reset();
        m_far.reset();
    }

    // What the master asked and the modules answered, and the readings that come of it: whole in
    // one piece, and cut into pieces of three bytes.
    void readings_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("rows");
        const QByteArray r8 = request(3, 0, 8);
        const QByteArray g8 = reply(3, 0, 8);
        const QString good8 = "3,3.00,3.01,3.02,3.03,3.04,3.05,3.06,3.07,";
        QByteArray broken = g8;
        broken[5] = char(broken[5] ^ 0x40);

        QTest::newRow("a read and its reply") << r8 + g8 << QStringList{good8};
        QTest::newRow("two modules, placed by start and count")
            << r8 + g8 + request(17, 2, 3, 4) + reply(17, 2, 3, 4)
            << QStringList{good8, "17,,,17.02,17.03,17.04,,,,"};
        QTest::newRow("a reply broken on the line") << r8 + broken + r8 + g8 << QStringList{"3,,,,,,,,,CRC错误", good8};
        QTest::newRow("no reply before the next request") << r8 + r8 + g8 << QStringList{"3,,,,,,,,,无应答", good8};
        QTest::newRow("an exception") << request(3, 20, 8) + withCrc("038302") << QStringList{"3,,,,,,,,,异常码02"};
        QTest::newRow("another module answers") << r8 + reply(9, 0, 8) << QStringList{"3,,,,,,,,,地址不符"};
        QTest::newRow("noise before the reply") << r8 + noise(3) + g8 << QStringList{good8};
        QTest::newRow("a reply with no request: listening began mid-exchange") << g8 + r8 + g8 << QStringList{good8};
        QTest::newRow("another device's registers make no reading")
            << request(5, 1000, 4) + reply(5, 1000, 4) + r8 + g8 << QStringList{good8};
        QTest::newRow("the address query makes none")
            << QByteArray::fromHex("FA250200000199FE") + withCrc("03250105") << QStringList{};
        QTest::newRow("a request with its reply still due") << r8 << QStringList{};
        QTest::newRow("a reply cut off by the end of listening") << r8 + reply(3, 0, 8).left(9) << QStringList{};
    }
    void readings()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, rows);
        for (const int cut : {0, 3}) {
            m_rows.clear();
            play(stream, cut);
            QCOMPARE(m_rows, rows);
            // Listening anew: nothing of this stream is open then, and what the end cut off
            // makes no reading.
            m_listener->stop();
            QCOMPARE(m_rows, rows);
            QVERIFY(m_listener->start());
        }
    }

    // Each address heard, with its counts: requests heard, replies, broken frames, the last
    // failure; the frames and what made none told in order.
    void what_is_known_of_each_address()
    {
        QStringList heard;
        connect(m_listener.get(), &LineListener::frameHeard, this, [&](const HeardFrame &f, const QDateTime &) {
            heard << QString::fromLatin1(test::toByteArray(f.bytes).toHex());
        });
        connect(m_listener.get(), &LineListener::skippedHeard, this, [&](const Skipped &s, bool inReplysPlace, const QDateTime &) {
            heard << QStringLiteral("%1 skipped%2").arg(s.count).arg(inReplysPlace ? " in the reply's place" : "");
        });
        QByteArray broken = reply(3, 0, 8);
        broken.chop(1);
        play(request(3, 0, 8) + reply(3, 0, 8) + request(3, 0, 8) + broken + request(17, 0, 2) + reply(17, 0, 2)
             + request(17, 0, 2));
        const auto &m = m_listener->modules();
        QCOMPARE(m.size(), 2u);
        QCOMPARE((QList<long long>{m.at(3).requests, m.at(3).good, m.at(3).failures}), (QList<long long>{2, 1, 1}));
        QCOMPARE(recordedStatusText(m.at(3).lastFailure), QStringLiteral("CRC错误"));
        QVERIFY(m.at(3).lastGood.isValid());
        QCOMPARE(recordedStatusText(m.at(3).last->status), QStringLiteral("CRC错误"));
        QCOMPARE((QList<long long>{m.at(17).requests, m.at(17).good, m.at(17).failures}), (QList<long long>{2, 1, 0}));
        QCOMPARE((QList<int>{m.at(17).start, m.at(17).count}), (QList<int>{0, 2}));
        QCOMPARE(heard.size(), 7);
        QCOMPARE(heard[3], "20 skipped in the reply's place");
        QCOMPARE(m_listener->counts().frames(), 6u);
    }

    // Whatever is sent meanwhile, nothing reaches the line; a request on the line when listening
    // began hears that no reply came. Afterwards requests go out again.
    void nothing_is_written()
    {
        m_listener->stop();
        QList<ExchangeOutcome> outcomes;
        QObject caller;
        const auto handler = [&](const ExchangeOutcome &o) { outcomes << o; };
        m_client->send(&caller, ExchangeRequest::read(1, 3, 0, 8), handler);
        QCOMPARE(m_far->nextRequest().frame, request(1, 0, 8));
        QVERIFY(m_listener->start());
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes[0].kind, ExchangeOutcome::Kind::NoReply);
        QCOMPARE(m_rows, QStringList{"1,,,,,,,,,无应答"});

        m_client->send(&caller, ExchangeRequest::read(1, 3, 0, 8).within(std::chrono::milliseconds(50)), handler);
        m_client->send(&caller, ExchangeRequest::addressQuery(), handler);
        QVERIFY(!m_client->line().output("by hand"));
        QTRY_COMPARE(outcomes.size(), 3);
        QVERIFY(!outcomes[1].reading && !outcomes[2].reading);
        QCOMPARE(m_rows.size(), 1);
        play(request(1, 0, 8) + reply(1, 0, 8));
        m_listener->stop();
        m_client->send(&caller, ExchangeRequest::read(2, 3, 0, 8), handler);
        // The first bytes the far end has ever got since listening began.
        QCOMPARE(m_far->nextRequest().frame, request(2, 0, 8));
    }

    // Bytes that make no frame for a few seconds: the rate is in doubt, until a frame comes.
    void bytes_without_frames_are_told()
    {
        QSignalSpy told(m_listener.get(), &LineListener::noFramesChanged);
        play(noise(40));
        QVERIFY(told.wait(int(std::chrono::milliseconds(LineListener::kNoFramesAfter + 3 * LineListener::kLookEvery).count())));
        QVERIFY(m_listener->noFrames());
        play(request(3, 0, 8));
        QVERIFY(!m_listener->noFrames());
        QCOMPARE(told.count(), 2);
    }

    // Frames of functions that are not looked for (a master writing with 16) are skipped bytes;
    // while reads are still found among them, nothing is told.
    void other_functions_among_reads_tell_nothing()
    {
        QSignalSpy told(m_listener.get(), &LineListener::noFramesChanged);
        const QByteArray write16 = withCrc("031000000002040001000200");
        const QByteArray round = write16 + withCrc("031000000002") + write16 + request(3, 0, 8) + reply(3, 0, 8);
        QTimer master;
        connect(&master, &QTimer::timeout, this, [&] { m_far->write(round); });
        master.start(400);
        QElapsedTimer clock;
        clock.start();
        const auto twice = std::chrono::milliseconds(LineListener::kNoFramesAfter + LineListener::kLookEvery).count();
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > twice, int(twice) + 5000);
        master.stop();
        QVERIFY(m_listener->counts().skipped > std::uint64_t(LineListener::kNoFramesBytes));
        QCOMPARE(told.count(), 0);
    }
};

// Over Modbus TCP a gateway answers only its own client: there is nothing to listen to.
class TstModbusTcpRefused : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void refused()
    {
        FarEnd far(Line::ModbusTcp);
        PortMap ports;
        ports.map(1, far.device());
        auto comm = std::make_unique<PortCommControl>(ports);
        QVERIFY(comm->setCommPort(1));
        QVERIFY(comm->setPortOpen(true));
        ExchangeClient client(std::move(comm));
        LineListener listener(client);
        QVERIFY(!listener.start());
        QVERIFY(!client.listening());
        QVERIFY(!client.line().listenOnly());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TstLineListener listener;
    TstModbusTcpRefused modbusTcp;
    return QTest::qExec(&listener, argc, argv) | QTest::qExec(&modbusTcp, argc, argv);
}

#include "tst_line_listener.moc"
