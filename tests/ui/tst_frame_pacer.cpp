// A window paints at most once a display frame; a held state that is over within a frame is
// not painted, one that lasts is.

#include "ui/frame_pacer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using orvane::FramePacer;

namespace {

struct Paint
{
    qint64 atMs;
    QString shown;
};

// Notes the label's text each time it is painted.
class PaintLog final : public QObject
{
public:
    PaintLog(QLabel &label, const QElapsedTimer &clock) : m_label(label), m_clock(clock) { label.installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_label && event->type() == QEvent::Paint)
            paints.push_back({m_clock.elapsed(), m_label.text()});
        return false;
    }
    bool showed(const QString &text) const
    {
        for (const Paint &p : paints)
            if (p.shown == text)
                return true;
        return false;
    }
    std::vector<Paint> paints;

private:
    QLabel &m_label;
    const QElapsedTimer &m_clock;
};

} // namespace

class TstFramePacer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_clock.start();
        m_window = std::make_unique<QWidget>();
        m_window->resize(200, 60);
        m_label = new QLabel(u"start"_s, m_window.get());
        m_label->setGeometry(10, 10, 150, 30);
        m_pacer = new FramePacer(*m_window);
        m_log = std::make_unique<PaintLog>(*m_label, m_clock);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(m_log->showed(u"start"_s));
        // A frame without paints, so that the next change is the first of its frame.
        QTRY_VERIFY(m_clock.elapsed() - m_log->paints.back().atMs > 2 * m_pacer->frameMs());
        m_log->paints.clear();
    }
    void cleanup()
    {
        m_log.reset();
        m_window.reset();
    }

    void firstChangeOfAFrameIsPaintedAtOnce()
    {
        m_label->setText(u"now"_s);
        QCoreApplication::processEvents();
        QVERIFY(m_log->showed(u"now"_s));
    }

    void heldStateReplacedWithinAFrameIsNotPainted()
    {
        QElapsedTimer held;
        held.start();
        m_pacer->hold();
        m_label->setText(u"request"_s);
        QCoreApplication::processEvents();
        m_label->setText(u"reply"_s);
        const bool lastedAFrame = held.elapsed() >= m_pacer->frameMs() - 1;
        m_pacer->release();
        QTRY_VERIFY(m_log->showed(u"reply"_s));
        // A machine that stalled for a frame between the two may rightly have shown it.
        if (!lastedAFrame)
            QVERIFY(!m_log->showed(u"request"_s));
    }

    void heldStateThatLastsIsPaintedAfterAFrame()
    {
        const qint64 heldAt = m_clock.elapsed();
        m_pacer->hold();
        m_label->setText(u"request"_s);
        QTRY_VERIFY(m_log->showed(u"request"_s));
        QCOMPARE_GE(m_log->paints.front().atMs - heldAt, m_pacer->frameMs() - 1);
        // The reply after that waits for the next frame, and is painted too.
        m_label->setText(u"reply"_s);
        m_pacer->release();
        QTRY_VERIFY(m_log->showed(u"reply"_s));
        QCOMPARE_GE(m_log->paints.back().atMs - m_log->paints.front().atMs, m_pacer->frameMs() - 1);
    }

    void changesFasterThanFramesArePaintedOnceAFrame()
    {
        int changes = 0;
        QTimer changer;
        changer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&changer, &QTimer::timeout, this, [&] {
            m_label->setText(QString::number(++changes));
            if (changes == 40)
                changer.stop();
        });
        changer.start(2);
        QTRY_VERIFY(changes == 40 && m_log->showed(u"40"_s));
        QVERIFY(m_log->paints.size() >= 2);
        for (std::size_t i = 1; i < m_log->paints.size(); ++i)
            QCOMPARE_GE(m_log->paints[i].atMs - m_log->paints[i - 1].atMs, m_pacer->frameMs() - 1);
    }

private:
    QElapsedTimer m_clock;
    std::unique_ptr<QWidget> m_window;
    QLabel *m_label = nullptr;
    FramePacer *m_pacer = nullptr;
    std::unique_ptr<PaintLog> m_log;
};

QTEST_MAIN(TstFramePacer)
#include "tst_frame_pacer.moc"
