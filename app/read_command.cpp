#include "app/read_command.h"

#include "app/command_port.h"
#include "app/options.h"
#include "app/shutdown.h"
#include "app/standard_streams.h"
#include "modbus/exchange_client.h"
#include "recording/csv_format.h"
#include "serial/comm_control.h"
#include "serial/port_selection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace orvane {

namespace {

// What a reply may take by default beyond its and its request's time on the line: the module's
// turnaround and an adapter's latency.
constexpr std::chrono::milliseconds kTurnaround{200};

// The polls one after the other, each at its time: one interval after the one before it
// began, or at once when its replies took longer than that. A poll sends the request to each
// address in turn, the next as soon as the reply before it is in.
class ReadCommand : public QObject
{
public:
    ReadCommand(ExchangeClient &client, QList<ExchangeRequest> requests, const ToolOptions &options)
        : m_client(client), m_requests(std::move(requests)), m_polls(options.polls), m_intervalMs(options.intervalMs)
    {
        m_next.setSingleShot(true);
        m_next.setTimerType(Qt::PreciseTimer);
        connect(&m_next, &QTimer::timeout, this, &ReadCommand::send);
    }

    void start()
    {
        m_clock.start();
        send();
    }

    // SIGINT or SIGTERM: the row in flight is written, then it ends.
    void stop()
    {
        m_stopping = true;
        if (!m_inFlight)
            QCoreApplication::quit();
    }

    int exitStatus() const { return m_failed ? 3 : 0; }

private:
    void send()
    {
        m_inFlight = true;
        if (m_turn == 0)
            ++m_sent;
        m_client.send(this, m_requests[m_turn], [this](const ExchangeOutcome &outcome) { done(outcome); });
    }

    void done(const ExchangeOutcome &outcome)
    {
        m_inFlight = false;
        if (outcome.reading) {
            m_failed |= !outcome.reading->answered();
            m_row.resize(0);
            csv::appendRow(m_row, *outcome.reading);
            writeOut(m_row);
        }
        m_turn = (m_turn + 1) % m_requests.size();
        if (m_turn != 0 && !m_stopping) {
            send();
            return;
        }
        if (m_stopping || (m_polls > 0 && m_sent >= m_polls)) {
            QCoreApplication::quit();
            return;
        }
        const qint64 due = m_sent * qint64(m_intervalMs) - m_clock.elapsed();
        m_next.start(int(std::max<qint64>(due, 0)));
    }

    ExchangeClient &m_client;
    QList<ExchangeRequest> m_requests;
    qsizetype m_turn = 0;  // which of them goes next
    long long m_polls;
    int m_intervalMs;
    long long m_sent = 0;
    bool m_inFlight = false;
    bool m_stopping = false;
    bool m_failed = false;
    QElapsedTimer m_clock;
    QTimer m_next;
    QByteArray m_row;  // kept from row to row, so that writing one takes nothing from the heap
};

} // namespace

int runReadCommand(const ToolOptions &options, const SettingsPlace &settings, PortCatalog &catalog)
{
    std::unique_ptr<CommControl> line = openCommandPort(options, settings, catalog, "read from");
    if (!line)
        return 1;
    OpenOnComm(*line);
    ExchangeClient client(std::move(line));

    QList<ExchangeRequest> requests;
    for (const QString &station : options.stations.isEmpty() ? QStringList{options.request.station} : options.stations) {
        RequestTexts texts = options.request;
        texts.station = station;
        // As the window's boxes send them: a value that does not fit its byte goes out as 0.
        const protocol::Frame8 body = requestBody(texts);
        const ExchangeRequest request = ExchangeRequest::read(body[0], body[1], protocol::wordOf(body[2], body[3]),
                                                              protocol::wordOf(body[4], body[5]));
        requests << (options.timeoutMs ? request.within(std::chrono::milliseconds(*options.timeoutMs))
                                       : request.afterTurnaround(kTurnaround));
    }

    if (options.header)
        writeOut(QByteArray(csv::kByteOrderMark) + csv::headerLine());
    ReadCommand command(client, requests, options);
    ShutdownSignals signalsToEnd;
    QObject::connect(&signalsToEnd, &ShutdownSignals::received, &command, &ReadCommand::stop);
    QTimer::singleShot(0, &command, &ReadCommand::start);
    QCoreApplication::exec();
    client.line().setPortOpen(false);
    return command.exitStatus();
}

} // namespace orvane
