#pragma once

#include "protocol/checks.h"

#include <QByteArray>

#include <optional>

class QObject;

namespace orvane {

struct ExchangeContext;
struct ExchangeRequest;

// One communication event of the line as it reaches the window: its code and, for a receive
// event, every byte it took and, when they came while a request of the window's was on the
// line, how they answer that request and the reply's PDU (laid out as a serial frame without
// its CRC, on every line).
struct CommEvent
{
    int code = 0;
    QByteArray bytes;
    std::optional<protocol::ReplyCheck> check;
    QByteArray pdu;
};

// OnComm of the serial port control: counts every event and, for a receive event, traces
// the bytes and interprets them as the last request announced.
void msComm1OnComm(ExchangeContext &w, const CommEvent &event);

// Sends one of the window's requests through the client; every receive event while it is on
// the line comes back to msComm1OnComm. Returns the hex trace of the bytes that go on the line.
QString sendForWindow(ExchangeContext &w, const ExchangeRequest &request);

// Lets the line's other events reach msComm1OnComm: receive errors, line changes, a device
// gone, and bytes that came while no request was on the line. `context` ends the connections.
void listenToLine(ExchangeContext &w, QObject *context);

} // namespace orvane
