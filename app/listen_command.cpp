/*
 * Runs the listen mode: opens the line, refusing a Modbus TCP gateway, and attaches a LineListener
 * to an ExchangeClient. Each heard frame or completed reading is written to standard output as a
 * CSV row. The event loop runs until a signal, the --seconds timer or the loss of a serial device
 * ends it. The exit status then comes from what the listener counted.
 */
#include "app/listen_command.h"

#include "app/command_port.h"
#include "app/options.h"
#include "app/shutdown.h"
#include "app/standard_streams.h"
#include "modbus/exchange_client.h"
#include "modbus/line_listener.h"
#include "protocol/hex.h"
#include "recording/csv_format.h"
#include "serial/comm_control.h"
#include "serial/line_settings.h"
#include "serial/port_selection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

QByteArray frameHeader()
{
    // Same column order as frameRow and skippedRow, so the frame CSV lines up under this header.
    return csv::line({u"时间"_s, u"方向"_s, u"设备地址"_s, u"功能码"_s, u"报文"_s, u"CRC"_s});
}

QByteArray frameRow(const protocol::HeardFrame &frame, const QDateTime &time)
{
    const bool request = frame.direction() == protocol::Direction::Request;
    // The last column always holds the same text for a whole frame; skippedRow writes a different
    // text there.
    return csv::line({csv::timeText(time), request ? u"请求"_s : u"应答"_s, QString::number(frame.address()),
                      QString::fromStdString(protocol::hexByte(frame.function())), LineListener::hexText(frame.bytes), u"正确"_s});
}

QByteArray skippedRow(const protocol::Skipped &skipped, bool inReplysPlace, const QDateTime &time)
{
    // Skipped bytes have no address or function. The direction column is filled only when the
    // bytes came where a reply was expected.
    return csv::line({csv::timeText(time), inReplysPlace ? u"应答"_s : QString(), {}, {},
                      LineListener::skippedText(skipped), u"错误"_s});
}

// "COM4 at 19200 bit/s", or the gateway's address, where the rate means nothing.
QString lineName(const CommControl &line)
{
    // Shows COM0 when the line reports no port number.
    const QString com = u"COM%1"_s.arg(line.commPort().value_or(0));
    if (!line.networkAddress().isEmpty())
        return com + u" ("_s + line.networkAddress() + u')';
    // If the settings text does not parse, the rate comes from a default LineSettings.
    return u"%1 at %2 bit/s"_s.arg(com).arg(parseLineSettings(line.settings()).value_or(LineSettings{}).rate);
}

} // namespace

int runListenCommand(const ToolOptions &options, const SettingsPlace &settings, PortCatalog &catalog)
{
    // Refused before a gateway is even reached.
    const auto listenable = [](CommControl &line) {
        // Serial lines, and device servers that pass raw bytes, are accepted; only Modbus TCP
        // framing is refused, and returning false makes openCommandPort close the line.
        if (line.framing() != protocol::FramingKind::ModbusTcp)
            return true;
        printErr(u"orvane-tool: %1: cannot listen to a Modbus TCP gateway: it answers each client's own requests, "
                 "and there is no shared line to hear; a serial device server that passes the line's bytes (an "
                 "entry rtu+tcp://HOST:PORT) can be listened to\n"_s.arg(lineName(line)));
        return false;
    };
    std::unique_ptr<CommControl> line = openCommandPort(options, settings, catalog, "listen to", listenable);
    if (!line)
        return 1;
    OpenOnComm(*line);
    ExchangeClient client(std::move(line));
    const QString name = lineName(client.line());
    LineListener listener(client);
    listener.start();

    // The byte-order mark comes first. Then the header that fits the chosen output, frames or
    // readings.
    if (options.header)
        writeOut(QByteArray(csv::kByteOrderMark) + (options.frames ? frameHeader() : csv::headerLine()));
    if (options.frames) {
        QObject::connect(&listener, &LineListener::frameHeard, &listener,
                         [](const protocol::HeardFrame &frame, const QDateTime &time) { writeOut(frameRow(frame, time)); });
        QObject::connect(&listener, &LineListener::skippedHeard, &listener,
                         [](const protocol::Skipped &skipped, bool inReplysPlace, const QDateTime &time) {
                             writeOut(skippedRow(skipped, inReplysPlace, time));
                         });
    } else {
        // Without --frames, one row is written per completed reading rather than per frame.
        QObject::connect(&client.readings(), &ReadingFeed::completed, &listener,
                         [](const Reading &reading) { writeOut(csv::row(reading)); });
    }
    // name and listener are captured by reference, which holds because both outlive the event loop
    // below.
    QObject::connect(&listener, &LineListener::noFramesChanged, &listener, [&listener, &name](bool noFrames) {
        if (noFrames)
            printErr(u"orvane-tool: %1: %2 (%3 bytes so far, no frame among them)\n"_s
                         .arg(name, LineListener::noFramesText())
                         .arg(listener.counts().bytes));
    });
    // A serial device that went away brings nothing more; a gateway's connection comes back by
    // itself, and listening goes on.
    bool lost = false;
    QObject::connect(&client, &ExchangeClient::lineEvent, &listener, [&client, &lost](int code) {
        // DeviceLost counts only when the port is closed afterwards; a gateway that reconnects
        // keeps its port open and listening goes on.
        if (code == CommEvents::DeviceLost && !client.line().portOpen().value_or(false)) {
            lost = true;
            QCoreApplication::quit();
        }
    });
    ShutdownSignals signalsToEnd;
    QObject::connect(&signalsToEnd, &ShutdownSignals::received, &listener, [] { QCoreApplication::quit(); });
    QElapsedTimer listened;
    listened.start();
    // With zero --seconds there is no timer, and only a signal or a lost device ends listening.
    if (options.listenSeconds > 0)
        QTimer::singleShot(std::chrono::seconds(options.listenSeconds), Qt::PreciseTimer, &listener,
                           [] { QCoreApplication::quit(); });
    // Returns after any of the quit() calls connected above.
    QCoreApplication::exec();
    // What the finder still holds is decided now, and printed with the rest.
    listener.stop();
    // The port is closed on every path out of the loop, before the status is chosen.
    client.line().setPortOpen(false);
    // A lost device returns 1 even if frames were heard.
    if (lost)
        return 1;

    const protocol::HeardCounts &heard = listener.counts();
    // Any whole frame makes the run a success, whatever was skipped.
    if (heard.frames() > 0)
        return 0;
    // Elapsed time in seconds with one decimal: 12345 ms gives "12.3".
    const QString seconds = QString::number(double(listened.elapsed()) / 1000.0, 'f', 1);
    if (heard.bytes == 0)
        printErr(u"orvane-tool: %1: nothing heard in %2 s: not one byte came; is the adapter on the line's two "
                 "wires, and does a master poll it?\n"_s.arg(name, seconds));
    else
        printErr(u"orvane-tool: %1: no whole frame heard in %2 s: %3 bytes came, %4 of them skipped; "
                 "%5 (or are A and B swapped?)\n"_s.arg(name, seconds)
                     .arg(heard.bytes)
                     .arg(heard.skipped)
                     .arg(LineListener::noFramesText()));
    // Status 3 means bytes may have come, but no whole frame was heard.
    return 3;
}

} // namespace orvane
