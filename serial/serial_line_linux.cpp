#include "serial/serial_comm.h"
#include "serial/system_comm.h"

#include "serial/comm_values.h"
#include "serial/lock_file.h"
#include "serial/open_failure.h"

#include "serial/terminal.h"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

QSerialPort::Parity qtParity(char parity)
{
    switch (parity) {
    case 'E': return QSerialPort::EvenParity;
    case 'O': return QSerialPort::OddParity;
    case 'M': return QSerialPort::MarkParity;
    case 'S': return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits qtStopBits(LineSettings::StopBits stopBits)
{
    switch (stopBits) {
    case LineSettings::StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case LineSettings::StopBits::Two: return QSerialPort::TwoStop;
    case LineSettings::StopBits::One: break;
    }
    return QSerialPort::OneStop;
}

} // namespace

SerialCommControl::SerialCommControl(PortMap ports, QObject *parent)
    : CommControl(parent)
    , m_ports(std::move(ports))
    , m_counters(LineCounterSource::kernel())
{
    applySettings(m_line);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // Bytes are taken as they arrive; only OnComm waits for the event loop, so that no handler
    // runs inside QSerialPort's read notification (a handler may close the port there, and
    // QSerialPort signals no further readyRead while one is being handled).
    connect(&m_port, &QSerialPort::readyRead, this, &SerialCommControl::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialCommControl::onPortError);
}

SerialCommControl::~SerialCommControl()
{
    // The helper thread goes before the port it waits on.
    closeLine();
}

void SerialCommControl::setLineCounterSource(std::unique_ptr<LineCounterSource> source)
{
    // The helper thread may be asleep in the old source: it ends before that goes.
    m_lineWatch.reset();
    m_counters = std::move(source);
    if (lineOpen()) {
        m_errorCounts = m_counters ? m_counters->counts(int(m_port.handle())) : std::nullopt;
        updateWakeCount();
        startLineWatch();
    }
}

bool SerialCommControl::setCommPort(std::int16_t port)
{
    if (lineOpen() || port < 1 || port > kLastCommPort)
        return false;
    m_commPort = port;
    return true;
}

std::optional<std::int16_t> SerialCommControl::commPort() const
{
    return m_commPort;
}

bool SerialCommControl::setSettings(const QString &settings)
{
    const std::optional<LineSettings> line = parseLineSettings(settings);
    if (!line)
        return false;
    // On a closed port QSerialPort only keeps the values for the next open.
    if (!applySettings(*line)) {
        applySettings(m_line);
        return false;
    }
    m_line = *line;
    // QSerialPort has written its own termios, VMIN among them.
    relearnWakeCount();
    return true;
}

QString SerialCommControl::settings() const
{
    return m_line.text();
}

std::optional<bool> SerialCommControl::portOpen() const
{
    return lineOpen();
}

bool SerialCommControl::setPortOpen(bool open)
{
    if (!open) {
        closeLine();
        return true;
    }
    if (lineOpen())
        return false;
    // A device that went away may not be closed yet; the new open supersedes that.
    closeLine();
    return openLine(m_ports.deviceFor(m_commPort));
}

bool SerialCommControl::openLine(const QString &device)
{
    // QSerialPort honours only locks in its own format; terminal programs write theirs.
    qint64 holder = 0;
    if (heldByAnotherProgram(device, m_lockFolder, &holder)) {
        failOpen({OpenFailure::Cause::HeldElsewhere, device, {}, holder, {}});
        return false;
    }
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        failOpen(diagnoseOpenFailure(device, m_port.error(), m_port.errorString()));
        return false;
    }
    m_openFailure.reset();
    ++m_openCount;
    m_errorCounts = m_counters ? m_counters->counts(int(m_port.handle())) : std::nullopt;
    relearnWakeCount();
    startLineWatch();
    return true;
}

void SerialCommControl::failOpen(OpenFailure failure)
{
    // Told here as well, since the window shows it only at the next request.
    qWarning("orvane-tool: COM%d: %s", int(m_commPort), qUtf8Printable(openFailureText(failure)));
    m_openFailure = std::move(failure);
}

void SerialCommControl::startLineWatch()
{
    if (!m_counters)
        return;
    const quint64 open = m_openCount;
    m_lineWatch = std::make_unique<ModemLineWatcher>(*m_counters, int(m_port.handle()),
                                                     [this, open](const QList<int> &codes) { queueLineEvents(open, codes); });
}

void SerialCommControl::checkErrorCounters()
{
    if (!m_errorCounts || !lineOpen())
        return;
    const std::optional<LineCounts> now = m_counters->counts(int(m_port.handle()));
    if (!now)
        return;
    const QList<int> codes = errorEvents(*m_errorCounts, *now);
    m_errorCounts = now;
    if (!codes.isEmpty())
        queueLineEvents(m_openCount, codes);
}

void SerialCommControl::queueLineEvents(quint64 open, const QList<int> &codes)
{
    QMetaObject::invokeMethod(
        this, [this, open, codes] { raiseLineEvents(open, codes); }, Qt::QueuedConnection);
}

void SerialCommControl::raiseLineEvents(quint64 open, const QList<int> &codes)
{
    if (open != m_openCount)
        return;
    for (const int code : codes) {
        if (!lineOpen())
            return;
        m_event = code;
        Q_EMIT OnComm();
    }
}

bool SerialCommControl::setInputMode(int mode)
{
    return storeIf(mode == 0 || mode == 1, m_inputMode, mode);
}

int SerialCommControl::inputMode() const
{
    return m_inputMode;
}

bool SerialCommControl::setInputLen(int len)
{
    return storeIf(len >= 0, m_inputLen, len);
}

int SerialCommControl::inputLen() const
{
    return m_inputLen;
}

bool SerialCommControl::setInBufferCount(int count)
{
    if (count != 0)
        return false;
    m_inBuffer.clear();
    updateWakeCount();
    // clear() drops what QSerialPort has read already as well as what the driver holds.
    return !m_port.isOpen() || m_port.clear(QSerialPort::Input);
}

std::optional<int> SerialCommControl::inBufferCount() const
{
    return int(m_inBuffer.size()) + waitingInDriver();
}

bool SerialCommControl::setOutBufferCount(int count)
{
    if (count != 0)
        return false;
    return !m_port.isOpen() || m_port.clear(QSerialPort::Output);
}

bool SerialCommControl::setRThreshold(int n)
{
    if (!storeIf(n >= 0, m_rThreshold, n))
        return false;
    updateWakeCount();
    return true;
}

int SerialCommControl::rThreshold() const
{
    return m_rThreshold;
}

bool SerialCommControl::setSThreshold(int n)
{
    return storeIf(n >= 0, m_sThreshold, n);
}

bool SerialCommControl::output(const QByteArray &bytes)
{
    if (!lineOpen())
        return false;
    // Errors that took the whole reply with them raised no receive event; they count now.
    checkErrorCounters();
    // flush() hands the bytes to the driver now without waiting for the line; whatever the
    // driver cannot take yet follows from the event loop.
    return m_port.write(bytes) == bytes.size() && m_port.flush();
}

std::optional<QByteArray> SerialCommControl::input()
{
    // Bytes short of the threshold may still wait in the driver; they are waiting all the same.
    takeFromDriver();
    const qsizetype n = m_inputLen > 0 ? std::min<qsizetype>(m_inputLen, m_inBuffer.size())
                                       : m_inBuffer.size();
    const QByteArray taken = m_inBuffer.first(n);
    m_inBuffer.remove(0, n);
    updateWakeCount();
    return taken;
}

std::optional<int> SerialCommControl::commEvent() const
{
    return m_event;
}

bool SerialCommControl::lineOpen() const
{
    return m_port.isOpen() && !m_lineLost;
}

bool SerialCommControl::applySettings(const LineSettings &line)
{
    return m_port.setBaudRate(line.rate) && m_port.setParity(qtParity(line.parity))
        && m_port.setDataBits(QSerialPort::DataBits(line.dataBits)) && m_port.setStopBits(qtStopBits(line.stopBits));
}

void SerialCommControl::closeLine()
{
    m_lineWatch.reset();
    m_errorCounts.reset();
    if (m_port.isOpen())
        m_port.close();
    // Cleared after the close, so that errors raised by closing a dead descriptor are not
    // taken for a second loss.
    m_lineLost = false;
    m_inBuffer.clear();
    m_wakeCount = 0;
}

void SerialCommControl::onReadyRead()
{
    if (!lineOpen())
        return;
    const QByteArray arrived = m_port.readAll();
    if (arrived.isEmpty())
        return;
    // An error that came with these bytes is raised before their receive event.
    checkErrorCounters();
    m_inBuffer.append(arrived);
    // Pieces that arrive before the event is delivered make one event.
    if (m_rThreshold > 0 && m_inBuffer.size() >= m_rThreshold && !m_receivePending) {
        m_receivePending = true;
        QMetaObject::invokeMethod(this, &SerialCommControl::raiseReceive, Qt::QueuedConnection);
    }
    updateWakeCount();
}

// What the driver holds beyond what QSerialPort has read, taken now: fewer bytes than the
// driver waits for before it wakes the event loop.
void SerialCommControl::takeFromDriver()
{
    if (!lineOpen())
        return;
    m_inBuffer.append(m_port.readAll());
    m_inBuffer.append(terminal::takeWaiting(m_port.handle()));
}

int SerialCommControl::waitingInDriver() const
{
    if (!m_port.isOpen())
        return 0;
    return terminal::waitingInDriver(m_port.handle()) + int(m_port.bytesAvailable());
}

// A line delivers a reply a byte at a time, and waking the event loop for each byte costs the
// poll more than all of its painting. The driver gathers the bytes still missing to the
// receive threshold instead (VMIN; a poll() of the descriptor tells readable only then, and a
// hang-up at once), so one reply is one wake-up. A line whose driver counts framing and parity
// errors is woken by every byte as before: an error must be told when its bytes arrive, not
// with the next request.
//
// While a receive event is on its way the count stays: what arrives meanwhile joins that event,
// and input() takes it from the driver. So a poll sets nothing: the reply reaches the count,
// its handler empties the buffer, and the count is the same for the next reply.
void SerialCommControl::updateWakeCount()
{
    // With no threshold nobody waits for bytes: whatever count is set stays (a request sets
    // none before it sets the reply's length).
    if (!terminal::gathersBytes() || !lineOpen() || m_receivePending || (m_rThreshold == 0 && !m_errorCounts))
        return;
    const int missing = m_errorCounts ? 1 : int(std::clamp<qsizetype>(m_rThreshold - m_inBuffer.size(), 1, 255));
    if (missing != m_wakeCount && terminal::setWakeCount(m_port.handle(), missing))
        m_wakeCount = missing;
}

void SerialCommControl::raiseReceive()
{
    m_receivePending = false;
    // The buffer may have been emptied, or the threshold raised, in the meantime.
    if (lineOpen() && m_rThreshold > 0 && m_inBuffer.size() >= m_rThreshold) {
        m_event = CommEvents::Receive;
        Q_EMIT OnComm();
    }
    // Bytes the handler left waiting: each further arrival is an event of its own again.
    updateWakeCount();
}

void SerialCommControl::relearnWakeCount()
{
    m_wakeCount = 0;
    updateWakeCount();
}

void SerialCommControl::onPortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !lineOpen())
        return;
    // Whether the error means that the device went away. A pulled adapter or the closed far side
    // of a pty hangs the terminal up. Qt reports that as whatever error the failed read left
    // behind (a read of 0 bytes with a stale errno), and its read notifier goes on firing, so the
    // descriptor itself has to tell. Its ResourceError proves nothing either: Qt gives it for
    // EAGAIN too, which a read meets when the input was emptied (a request does that) between
    // the poll that found bytes and QSerialPort's read of them.
    if (!terminal::hungUp(m_port.handle())) {
        // The line is fine. QSerialPort stops reading after a ResourceError all the same;
        // giving it its read buffer size again makes it read on.
        m_port.clearError();
        if (error == QSerialPort::ResourceError)
            m_port.setReadBufferSize(m_port.readBufferSize());
        return;
    }
    m_lineLost = true;
    QMetaObject::invokeMethod(this, &SerialCommControl::onLineLost, Qt::QueuedConnection);
}

void SerialCommControl::onLineLost()
{
    if (!m_lineLost)
        return;
    closeLine();
    m_event = CommEvents::DeviceLost;
    Q_EMIT OnComm();
}

} // namespace orvane

namespace orvane {

std::unique_ptr<CommControl> makeSystemCommControl(const PortMap &ports)
{
    return std::make_unique<SerialCommControl>(ports);
}

} // namespace orvane
