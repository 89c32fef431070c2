#pragma once

#include "serial/byte_line.h"

#include <QSerialPort>
#include <QString>

namespace orvane {

// The line that tells the user why the port did not open, e.g.
// "设备 /dev/ttyUSB0 不存在（适配器未插入或映射有误）".
QString openFailureText(const OpenFailure &failure);

// The line that tells the user why a line that was open went away, e.g.
// "/dev/ttyUSB0 已断开：设备已挂断（适配器被拔出，或线路另一端已关闭）".
QString lineLossText(const LineLoss &loss);

// Why opening device failed, read from the device itself once QSerialPort gave up with this
// error: a missing path, a device the user may not read and write (with the group that owns
// it), or else QSerialPort's own text, which is the system's for the error.
OpenFailure diagnoseOpenFailure(const QString &device, QSerialPort::SerialPortError error,
                                const QString &errorText);

} // namespace orvane
