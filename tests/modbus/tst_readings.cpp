// What the exchange's events come to: one reading a register read request.

#include "modbus/readings.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::protocol;

namespace {

using Values = std::array<std::optional<double>, kValueCount>;

struct Fed
{
    ReadingFeed feed;
    QList<Reading> readings;
    Fed()
    {
        QObject::connect(&feed, &ReadingFeed::completed, [this](const Reading &r) { readings << r; });
    }
};

} // namespace

class TstReadings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneReadingARequest_data()
    {
        // r: request to address 7, g: good reply, c: reply with a bad CRC, q: address query,
        // x: a reply with no request waiting. What comes out: the status of each reading.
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
        Fed f;
        Values values{};
        values[0] = 25.0;
        for (QChar e : events) {
            if (e == u'r')
                f.feed.readRequestSent(7);
            else if (e == u'g' || e == u'x')
                f.feed.replyHandled({}, values, 2);
            else if (e == u'c')
                f.feed.replyHandled({ReplyFault::BadCrc}, values, 0);
            else if (e == u'q')
                f.feed.addressQuerySent();
        }
        QStringList got;
        for (const Reading &r : f.readings) {
            got << r.status;
            QCOMPARE(r.address, 7);
            QVERIFY(r.time.isValid());
            // Only a good reply carries values and fault marks.
            QCOMPARE(r.values[0].has_value(), r.answered());
            QCOMPARE(r.faultMarks, r.answered() ? 2 : 0);
        }
        QCOMPARE(got, statuses);
        QCOMPARE(f.feed.waiting().has_value(), waiting);
        if (waiting)
            QCOMPARE(f.feed.waiting()->status, kNoReply);
    }
};

QTEST_APPLESS_MAIN(TstReadings)
#include "tst_readings.moc"
