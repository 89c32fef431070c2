#pragma once

#include "protocol/frames.h"

#include <QString>

namespace orvane {

// The four boxes of a register read request, as text: what "MODBUS设置" holds, or what the
// command line was given for it.
struct RequestTexts
{
    QString station;  // 设备地址
    QString function; // 功能码
    QString start;    // 起始地址
    QString count;    // 数据长度
};

// The message for the first test the texts fail: each box must be a number (in the order
// device address, function code, register count, start address), then the register count must
// be 1 to 24. Empty when every test passes.
QString requestTextsFault(const RequestTexts &texts);

// Bytes 0 to 5 of the request from texts that passed the tests: the address, the count and the
// start rounded down, the function code to the nearest (halfway to even); a value that does not
// fit a byte goes out as 0. Bytes 6 and 7 are left for the CRC.
protocol::Frame8 requestBody(const RequestTexts &texts);

} // namespace orvane
