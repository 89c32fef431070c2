#pragma once

#include "protocol/frames.h"
#include "serial/link_state.h"

#include <QDeadlineTimer>
#include <QString>

#include <cstdint>

class QObject;

namespace orvane {

class ExchangeClient;

using protocol::Frame8;

// The window's variables of the exchange, all zero or empty when the window is created.
struct ExchangeState
{
    std::int32_t HiByte = 0;      // low-order byte of the last CRC-16, sent first
    std::uint8_t LoByte = 0;      // high-order byte of the last CRC-16, sent second
    QString CmdText;              // hex trace of the last frame sent
    std::int16_t ReplyMode = 0;   // 1 register read, 5 address query
    std::int16_t ReplyLength = 0; // expected reply length in bytes
    std::int32_t EventCount = 0;  // serial event counter shown in lblErrCounter
};

// The window's boxes and lamps as the exchange's handlers see them.
class ExchangeView
{
public:
    enum class Lamp { Red, Yellow, Green };

    virtual ~ExchangeView() = default;

    // "观察窗": the value pane made visible.
    virtual void showValuePane() = 0;
    // The four boxes of "MODBUS设置"; the reply writes the device address back.
    virtual QString stationText() const = 0;
    virtual QString functionText() const = 0;
    virtual QString startText() const = 0;
    virtual QString countText() const = 0;
    virtual void setStationText(const QString &text) = 0;
    // The value boxes: all eight turned red, or one given a text in black (nothing for an
    // index outside 0 to 7).
    virtual void turnValueBoxesRed() = 0;
    virtual void showValue(long long box, const QString &text) = 0;
    virtual void showLamp(Lamp lamp) = 0;
    // The command trace, and the reply trace with why a reply was not taken (empty: it was).
    virtual void showCommandTrace(const QString &text) = 0;
    virtual void clearReplyTrace() = 0;
    virtual void showReplyTrace(const QString &text) = 0;
    virtual void showReplyFault(const QString &why) = 0;
    // lblErrCounter
    virtual void showEventCount(std::int32_t count) = 0;
    // A modal box with an OK button, no icon and the application's title; returns when closed.
    virtual void showMessage(const QString &text) = 0;
};

// What the read request, the address query and the reply handling work on.
struct ExchangeContext
{
    ExchangeView &view;
    ExchangeState &state;
    LinkState &link;
    ExchangeClient &client;
    QObject &caller;  // whose requests these are to the client: the window's
    // How long an address query holds off the poll timer, so that a tick does not swallow the
    // reply.
    QDeadlineTimer addressReplyWait{0};
};

// The CRC-16 over bytes 0 to j of the frame; leaves the byte sent first in HiByte and the
// byte sent second in LoByte. j = -1 covers nothing and gives FF FF.
void Crc16(ExchangeState &state, const Frame8 &cmdstring, std::int16_t j);

// Two upper-case hexadecimal digits.
QString FormatHex(std::uint8_t bb);

} // namespace orvane
