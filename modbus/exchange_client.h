#pragma once

#include "protocol/checks.h"
#include "protocol/frames.h"
#include "modbus/readings.h"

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
    // How long the reply may take once the request is on the line. None: it waits until the
    // next request takes the line, as the window's own requests do.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Whether a read's Reading goes to readings(): a scan's probes are not readings of a module.
    bool recorded = true;

    // A register read request (the frame as the window builds it) or the address query.
    static ExchangeRequest read(const protocol::Frame8 &frame,
                                std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
    static ExchangeRequest addressQuery(std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

    // The reply's length in bytes on a serial line.
    int replyLength() const;
    // Registers a read asks for.
    int registerCount() const { return protocol::wordOf(frame[4], frame[5]); }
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
    QByteArray bytes{};           // Reply: every byte the receive event took
    // Reply: where the reply's bytes are laid out as on a serial line (address, function code,
    // data): 0 there, and after the first six bytes of the MBAP header over Modbus TCP.
    qsizetype frameStart = 0;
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

    // Every read request's Reading, whoever sent it (unless it asked not to be recorded).
    ReadingFeed &readings() { return m_readings; }

Q_SIGNALS:
    // A communication event that is not a receive event: a receive error, a modem line's change,
    // the device gone.
    void lineEvent(int code);
    // A receive event while no request was on the line, with the bytes it took.
    void unsolicited(const QByteArray &bytes);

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
    };

    void transmit(Pending pending);
    void onComm();
    // A receive event over Modbus TCP: replies to earlier transactions are dropped (and told
    // as unsolicited bytes) before the one on the line is judged.
    void onMbapReceive(const QByteArray &bytes);
    void judge(const QByteArray &bytes, qsizetype frameStart);
    void onTimeLimit();
    // Ends the request on the line with this outcome; the next one goes out.
    void finishCurrent(ExchangeOutcome outcome);
    void startNext();
    // Makes the reading that a read's first outcome carries.
    void complete(Pending &pending, ExchangeOutcome &outcome);
    void deliver(const Pending &pending, const ExchangeOutcome &outcome);
    void tell(Pending &pending, ExchangeOutcome outcome);
    void updateWaiting();

    std::unique_ptr<CommControl> m_line;
    std::optional<Pending> m_current;
    std::deque<Pending> m_queue;
    QSet<const QObject *> m_callers;
    Ticket m_lastTicket = 0;
    QTimer m_timeLimit;
    ReadingFeed m_readings;
    // Over Modbus TCP: the start of an ADU that the receive event did not bring whole.
    QByteArray m_partial;
};

} // namespace orvane
