#pragma once

#include "protocol/checks.h"
#include "protocol/framing.h"
#include "protocol/frames.h"
#include "modbus/readings.h"
#include "serial/line_settings.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class CommControl;

// One request for the line.
struct ExchangeRequest
{
    enum class Kind { Read, AddressQuery };

    Kind kind = Kind::Read;
    protocol::Frame8 frame{};  // sealed: its CRC in bytes 6 and 7
    // How long the reply may take once the request is on the line. With a turnaround: the time
    // of the request and of its reply on the line at the line's rate (as serial frames: behind a
    // gateway they cross its serial side), plus the turnaround for the module and whatever stands
    // between. With a time limit: that long, whatever the rate. With neither it waits until the
    // next request takes the line, as the window's own requests do.
    std::optional<std::chrono::milliseconds> turnaround;
    std::optional<std::chrono::milliseconds> timeLimit;
    // Whether a read's Reading goes to readings(): a scan's probes are not readings of a module.
    bool recorded = true;

    // A register read of `count` registers from `start` at `address`, its frame built and sealed.
    static ExchangeRequest read(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count);
    // A register read whose frame its sender built and sealed itself (the window does, step by step).
    static ExchangeRequest readFrame(const protocol::Frame8 &sealed);
    static ExchangeRequest addressQuery();

    // The same request, waiting for its reply by the line's time and `turnaround`, or for `limit`.
    ExchangeRequest afterTurnaround(std::chrono::milliseconds turnaround) const;
    ExchangeRequest within(std::chrono::milliseconds limit) const;

    bool timed() const { return turnaround || timeLimit; }
    // A timed request's limit on a line at `rate` bit/s.
    std::chrono::milliseconds timeLimitAt(std::int32_t rate) const;
    // The reply it waits for, when it goes out with `transaction` (over Modbus TCP).
    protocol::ReplyExpectation expectation(std::uint16_t transaction = 0) const;
};

// What the caller of a request hears of it.
struct ExchangeOutcome
{
    enum class Kind {
        Reply,   // a receive event while the request was on the line
        NoReply, // its time limit passed, or another request took the line first
        Disconnected, // the network connection was broken: the request could not go out
    };
    Kind kind = Kind::NoReply;
    QByteArray bytes{};           // Reply: every byte the receive event took, as the trace shows them
    // Reply: its PDU with the address (the unit id over Modbus TCP) before it, laid out as a
    // serial frame without its CRC (address, function code, data): the same on every line.
    // Empty when the bytes hold no whole frame.
    QByteArray pdu{};
    protocol::ReplyCheck check{}; // Reply: how those bytes answer the request
    // A read's reading, with the first outcome only (a request without a time limit hears of
    // every further receive event until the next request, and those make no second reading).
    std::optional<Reading> reading{};
};

// The exchange on one line, without a window: it owns the line, sends one request at a time,
// and hands each receive event to the caller whose request is on the line, checked against
// that request (and a read decoded into a Reading by the registers it asked for).
//
// Callers take turns. A request with a time limit keeps the line until its reply comes or the
// limit passes; requests sent meanwhile wait in turn. A request without one keeps the line only
// until the next request comes: that request empties the input and goes out at once, and the
// one it overtook gets NoReply. A caller's new request overtakes its own earlier one, whether
// that is on the line or still waiting.
//
// Every framing question (how a request is wrapped, how long its reply is, where a reply ends in
// what arrived, whether it answers the request) goes to the line's framing. Over Modbus TCP a
// reply carries the transaction id of its request. One with the id of an earlier request of ours
// that got no reply of its own on this connection is that request's late reply: it is told as
// unsolicited bytes and never taken for the one on the line. A reply with an id that none of our
// recent requests had is the gateway's answer with a wrong id: the request ends with it
// (StaleTransaction) when its time is up and its own reply has not come; a request without a time
// limit hears of it at once, as of any reply.
class ExchangeClient : public QObject
{
    Q_OBJECT
public:
    using Ticket = quint64;
    using Handler = std::function<void(const ExchangeOutcome &)>;

    explicit ExchangeClient(std::unique_ptr<CommControl> line, QObject *parent = nullptr);
    ~ExchangeClient() override;

    // The serial port control under it, for choosing, configuring, opening and closing the
    // port; requests and replies go through the client.
    CommControl &line() { return *m_line; }
    const CommControl &line() const { return *m_line; }

    // Puts the request on the line, now or when its turn comes, for `caller`, whose handler
    // hears what becomes of it (not after the caller is destroyed). A refused step on the line
    // (a closed port refusing the write, say) is passed over: the reply will not come. A request
    // that this one overtakes hears of it before send() returns, once this one is on the line.
    Ticket send(QObject *caller, const ExchangeRequest &request, Handler handler);
    // Forgets the caller's requests, waiting or on the line, without telling its handler; a
    // caller that is destroyed is forgotten so.
    void cancel(const QObject *caller);

    // The bytes that go on the line for this request sent with this ticket: the frame itself,
    // or over Modbus TCP its ADU, whose transaction id is the ticket's low 16 bits.
    QByteArray wireBytes(Ticket ticket, const ExchangeRequest &request) const;

    // Whether a request is on the line, and how many wait for their turn.
    bool busy() const { return m_current.has_value(); }
    int waitingRequests() const { return int(m_queue.size()); }
    // When the request on the line went out, if it has no time limit and no reply yet: such a
    // request (the window's) gives way to the next one at once, and a caller that means to take
    // turns with it waits for its reply first.
    std::optional<QDateTime> untimedRequestSentAt() const;
    // The time limit of a timed request on this line, at its rate now.
    std::chrono::milliseconds timeLimitOf(const ExchangeRequest &request) const;

    // Every read request's Reading, whoever sent it (unless it asked not to be recorded), and
    // while listening each read heard (modbus/line_listener.h).
    ReadingFeed &readings() { return m_readings; }

    // Listening to a line that another master polls: the control refuses every write
    // (CommControl::setListenOnly), no request goes out (one sent meanwhile is told NoReply from
    // the event loop, and makes no reading), and every byte that arrives goes to heard() in
    // order, none discarded but those that waited when it began. Set, it ends what was on its
    // way: the request on the line hears that no reply came, those waiting that they never went.
    // Cleared, requests go out again.
    void setListening(bool listening);
    bool listening() const { return m_listening; }

Q_SIGNALS:
    // A communication event that is not a receive event: a receive error, a modem line's change,
    // the device gone.
    void lineEvent(int code);
    // A receive event while no request was on the line, with the bytes it took.
    void unsolicited(const QByteArray &bytes);
    // While listening: the bytes of each receive event, in order.
    void heard(const QByteArray &bytes);

private:
    struct Pending
    {
        Ticket ticket = 0;
        const QObject *owner = nullptr;  // who sent it, for telling callers apart
        QPointer<QObject> caller;        // the same, for knowing whether it is still there
        ExchangeRequest request;
        Handler handler;
        bool sent = false;
        QDateTime sentAt{};
        bool answered = false;
        bool lineDown = false;  // the connection was broken when its turn came
        bool ownReply = false;  // a reply with its own transaction id came
        // A reply with a transaction id of none of ours that came in the place of its own.
        std::optional<ExchangeOutcome> wrongId;
    };

    const protocol::Framing &framing() const;
    protocol::ReplyExpectation expectationOf(const Pending &pending) const;
    void transmit(Pending pending);
    void onComm();
    // Looks for the reply of the request on the line in `bytes`, the receive event's (or, once
    // its time is up, whatever came short of the receive threshold): judges it when it is there,
    // waits for the rest of a frame that says its own length, and sets late replies aside.
    void takeReply(QByteArray bytes, bool timeUp);
    void judge(const QByteArray &bytes, const QByteArray &frame, const protocol::ReplyCheck &check);
    void onTimeLimit();
    // Ends the request on the line with this outcome; the next one goes out.
    void finishCurrent(ExchangeOutcome outcome);
    void startNext();
    // Makes the reading that a read's first outcome carries.
    void complete(Pending &pending, ExchangeOutcome &outcome);
    void deliver(const Pending &pending, const ExchangeOutcome &outcome);
    void tell(Pending &pending, ExchangeOutcome outcome);
    void updateWaiting();
    // A request leaves the line: without a reply of its own, its transaction id is remembered.
    void leaving(const Pending &pending);
    // Whether `transaction` is that of an earlier request of ours still without a reply; it is
    // forgotten then, its late reply having come.
    bool lateReplyTo(std::optional<std::uint16_t> transaction);

    std::unique_ptr<CommControl> m_line;
    std::optional<Pending> m_current;
    std::deque<Pending> m_queue;
    QSet<const QObject *> m_callers;
    Ticket m_lastTicket = 0;
    QTimer m_timeLimit;
    ReadingFeed m_readings;
    // The start of a frame that the receive event did not bring whole.
    QByteArray m_partial;
    // The transaction ids of the last requests that went out on this connection and got no reply
    // of their own: what a late reply may carry.
    std::deque<std::uint16_t> m_unanswered;
    bool m_listening = false;
    // The line's settings text as last read, and the rate it gives.
    mutable QString m_settingsText;
    mutable std::int32_t m_rate = LineSettings{}.rate;
};

} // namespace orvane
