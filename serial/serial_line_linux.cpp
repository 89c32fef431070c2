#include "serial/linux_serial_line.h"
#include "serial/serial_line.h"

#include "serial/lock_file.h"
#include "serial/open_failure.h"
#include "serial/terminal.h"

#include <QCoreApplication>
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

std::unique_ptr<ByteLine> makeSerialLine(const QString &device, QObject *parent)
{
    return std::make_unique<LinuxSerialLine>(device, parent);
}

LinuxSerialLine::LinuxSerialLine(QString device, QObject *parent)
    : ByteLine(parent)
    , m_device(std::move(device))
    , m_kernelCounters(LineCounterSource::kernel())
    , m_counters(m_kernelCounters.get())
{
    applySettings(m_line);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    connect(&m_port, &QSerialPort::readyRead, this, &LinuxSerialLine::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &LinuxSerialLine::onPortError);
}

LinuxSerialLine::~LinuxSerialLine()
{
    // The helper thread goes before the port it waits on.
    closePort();
}

void LinuxSerialLine::setLineCounterSource(LineCounterSource *source)
{
    // The helper thread may be asleep in the old source: it ends before that goes.
    m_lineWatch.reset();
    m_counters = source;
    if (portUp()) {
        m_errorCounts = m_counters ? m_counters->counts(int(m_port.handle())) : std::nullopt;
        applyWakeCount();
        startLineWatch();
    }
}

bool LinuxSerialLine::open(const LineSettings &settings)
{
    if (state() != State::Closed)
        return false;
    // A device that went away may not be closed yet; this open supersedes that.
    closePort();
    // QSerialPort honours only locks in its own format; terminal programs write theirs.
    qint64 holder = 0;
    if (heldByAnotherProgram(m_device, m_lockFolder, &holder)) {
        failOpen({OpenFailure::Cause::HeldElsewhere, m_device, {}, holder, {}});
        return false;
    }
    // On a closed port QSerialPort only keeps the values for the open.
    if (applySettings(settings))
        m_line = settings;
    m_port.setPortName(m_device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        failOpen(diagnoseOpenFailure(m_device, m_port.error(), m_port.errorString()));
        return false;
    }
    ++m_openCount;
    m_errorCounts = m_counters ? m_counters->counts(int(m_port.handle())) : std::nullopt;
    startLineWatch();
    opened();
    relearnWakeCount();
    return true;
}

void LinuxSerialLine::close()
{
    closePort();
    setState(State::Closed);
}

bool LinuxSerialLine::setSettings(const LineSettings &settings)
{
    if (!applySettings(settings)) {
        applySettings(m_line);
        return false;
    }
    m_line = settings;
    // QSerialPort has written its own termios, VMIN among them.
    relearnWakeCount();
    return true;
}

bool LinuxSerialLine::applySettings(const LineSettings &line)
{
    return m_port.setBaudRate(line.rate) && m_port.setParity(qtParity(line.parity))
        && m_port.setDataBits(QSerialPort::DataBits(line.dataBits)) && m_port.setStopBits(qtStopBits(line.stopBits));
}

bool LinuxSerialLine::write(const QByteArray &bytes)
{
    if (!portUp())
        return false;
    // Errors that took the whole reply with them brought no bytes to tell of them; they count now.
    checkErrorCounters();
    // Straight to the driver while nothing written earlier still waits: through QSerialPort's
    // buffer every request would switch its write notifier on and off again, and each switch
    // wakes the event loop once more. What the driver does not take now goes through that
    // buffer, and so does a write the device refuses, which QSerialPort then reports as its own
    // error.
    qsizetype sent = 0;
    if (m_port.bytesToWrite() == 0)
        sent = std::max<qsizetype>(terminal::writeNow(m_port.handle(), bytes.constData(), bytes.size()), 0);
    if (sent == bytes.size())
        return true;
    // flush() hands the bytes to the driver now without waiting for the line; whatever the
    // driver cannot take yet follows from the event loop.
    const qint64 rest = bytes.size() - sent;
    if (m_port.write(bytes.constData() + sent, rest) != rest)
        return false;
    // A driver that has just taken all it would takes nothing more at once, which is no failure:
    // the rest follows from the event loop, and a real write error is the line's own event.
    return m_port.flush() || sent > 0;
}

QByteArray LinuxSerialLine::read(qsizetype most)
{
    if (!portUp() || most <= 0)
        return {};
    // QSerialPort's own read takes what the driver had when it woke; what came since wakes it
    // again. Bytes short of the wake count stay in the driver, and have arrived all the same,
    // except while its wake-up is being handled: it has just taken all the driver had.
    if (const qint64 ready = std::min<qint64>(m_port.bytesAvailable(), most); ready > 0) {
        // As many as it holds, not `most`, which QIODevice::read() would set aside first.
        QByteArray taken(qsizetype(ready), Qt::Uninitialized);
        taken.resize(qsizetype(std::max<qint64>(m_port.read(taken.data(), ready), 0)));
        return taken;
    }
    return m_inNotification ? QByteArray() : terminal::takeWaiting(m_port.handle(), most);
}

int LinuxSerialLine::waiting() const
{
    if (!m_port.isOpen())
        return 0;
    return terminal::waitingInDriver(m_port.handle()) + int(m_port.bytesAvailable());
}

bool LinuxSerialLine::discardInput()
{
    if (!m_port.isOpen())
        return true;
    // clear() drops what QSerialPort has read already as well as what the driver holds; it also
    // gives QSerialPort's read buffer back to the heap, to be taken again at the next reply, so
    // with nothing read ahead the driver's own discard does.
    return m_port.bytesAvailable() == 0 ? terminal::discardWaiting(m_port.handle()) : m_port.clear(QSerialPort::Input);
}

bool LinuxSerialLine::discardOutput()
{
    return !m_port.isOpen() || m_port.clear(QSerialPort::Output);
}

void LinuxSerialLine::closePort()
{
    m_lineWatch.reset();
    m_errorCounts.reset();
    if (m_port.isOpen())
        m_port.close();
    m_wakeCount = 0;
}

void LinuxSerialLine::onReadyRead()
{
    if (!portUp())
        return;
    // An error that came with these bytes is told before them.
    checkErrorCounters();
    m_inNotification = true;
    Q_EMIT readyRead();
    m_inNotification = false;
}

void LinuxSerialLine::startLineWatch()
{
    if (!m_counters)
        return;
    const quint64 open = m_openCount;
    m_lineWatch = std::make_unique<ModemLineWatcher>(*m_counters, int(m_port.handle()), [this, open](const QList<int> &codes) {
        // From the helper thread to ours; dropped when the port has been closed or reopened since.
        QMetaObject::invokeMethod(this, [this, open, codes] {
            if (open == m_openCount && portUp())
                Q_EMIT lineEvents(codes);
        }, Qt::QueuedConnection);
    });
}

void LinuxSerialLine::checkErrorCounters()
{
    if (!m_errorCounts || !portUp())
        return;
    const std::optional<LineCounts> now = m_counters->counts(int(m_port.handle()));
    if (!now)
        return;
    const QList<int> codes = errorEvents(*m_errorCounts, *now);
    m_errorCounts = now;
    if (!codes.isEmpty())
        Q_EMIT lineEvents(codes);
}

// A line delivers a reply a byte at a time, and waking the event loop for each byte costs the
// poll more than all of its painting. The driver gathers the bytes still missing to what the
// reader waits for instead (VMIN; a poll() of the descriptor tells readable only then, and a
// hang-up at once), so one reply is one wake-up. A line whose driver counts framing and parity
// errors is woken by every byte as before: an error must be told when its bytes arrive, not
// with the next request.
void LinuxSerialLine::expect(int bytes)
{
    m_expected = bytes;
    applyWakeCount();
}

void LinuxSerialLine::applyWakeCount()
{
    // Until the reader says what it waits for, whatever count is set stays.
    if (!terminal::gathersBytes() || !portUp() || (m_expected <= 0 && !m_errorCounts))
        return;
    const int count = m_errorCounts ? 1 : std::clamp(m_expected, 1, 255);
    if (count != m_wakeCount && terminal::setWakeCount(m_port.handle(), count))
        m_wakeCount = count;
}

void LinuxSerialLine::relearnWakeCount()
{
    m_wakeCount = 0;
    applyWakeCount();
}

void LinuxSerialLine::onPortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !portUp())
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
    // Gone for the owner at once; the port itself is closed from the event loop, not from
    // inside QSerialPort's own notification.
    const quint64 open = m_openCount;
    QMetaObject::invokeMethod(this, [this, open] {
        if (open == m_openCount && state() == State::Closed)
            closePort();
    }, Qt::QueuedConnection);
    lose({m_device, QCoreApplication::translate("orvane::SerialLine", "设备已挂断（适配器被拔出，或线路另一端已关闭）")});
}

} // namespace orvane
