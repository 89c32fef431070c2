#include "app/read_command.h"

#include "app/options.h"
#include "app/shutdown.h"
#include "app/standard_streams.h"
#include "modbus/exchange_client.h"
#include "recording/csv_format.h"
#include "serial/config_folder.h"
#include "serial/line_settings.h"
#include "serial/port_catalog.h"
#include "serial/port_selection.h"
#include "serial/port_comm.h"
#include "serial/settings_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace orvane {

namespace {

// What a reply may take by default beyond its and its request's time on the line: the module's
// turnaround and an adapter's latency.
constexpr std::chrono::milliseconds kTurnaround{200};

// A network entry connects in the background: true once it has, false when its first attempt
// failed (the reason is on stderr then; the line would go on trying, a script wants to know)
// or a signal ended the tool meanwhile.
bool awaitConnection(CommControl &line)
{
    if (!line.opening())
        return line.portOpen().value_or(false) && !line.connectionLost();
    QEventLoop loop;
    QObject::connect(&line, &CommControl::openStateChanged, &loop, &QEventLoop::quit);
    ShutdownSignals signalsToEnd;
    QObject::connect(&signalsToEnd, &ShutdownSignals::received, &loop, [&line, &loop] {
        line.setPortOpen(false);
        loop.quit();
    });
    while (line.opening())
        loop.exec();
    return line.portOpen().value_or(false) && !line.connectionLost();
}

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
    const StoredPort stored = readCommSet(settings.file);
    const int com = options.lastPortGiven ? options.lastPortGiven : stored.port;
    const std::int32_t rate = options.rate.value_or(stored.rate == 0 ? 9600 : stored.rate);
    if (!options.lastPortGiven && (com < 1 || com > kPortEntries)) {
        printErr(QStringLiteral("orvane-tool: no port to read from: %1 names none of COM1 to COM16; give --port COMn or --port COMn=DEVICE\n")
                     .arg(settings.file));
        return 1;
    }

    const PortTable table = catalog.refresh();
    if (const QString fault = chosenPortFault(options, table, portMapFile()); !fault.isEmpty()) {
        printErr(fault);
        return 1;
    }
    auto line = std::make_unique<PortCommControl>(table.map());
    line->setCommPort(std::int16_t(com));
    if (!line->setSettings(settingsText(rate))) {
        printErr(QStringLiteral("orvane-tool: COM%1: the line does not take %2 bit/s\n").arg(com).arg(rate));
        return 1;
    }
    // A port that does not open tells why on stderr itself.
    if (!line->setPortOpen(true) || !awaitConnection(*line))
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
