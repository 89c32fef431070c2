#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

// One serial port as the system lists it.
struct SystemPort
{
    QString device;        // "/dev/ttyUSB0"
    QString description;   // "FT232R USB UART"
    QString serialNumber;  // "A12345"; empty when the adapter has none
    bool hasUsbIds = false; // a USB vendor and product id
};

// Where discovery looks: the serial ports the system lists, and the folder that holds the
// by-id and by-path links to them (/dev/serial). Tests give a table and a folder of their own.
struct PortSource
{
    std::function<QList<SystemPort>()> list;
    QString linksFolder;

    // The machine itself: QSerialPortInfo and /dev/serial.
    static PortSource host();
    // Nothing at all: no ports, no links.
    static PortSource none();
};

// A port that discovery found, with every name that stands for it.
struct FoundPort
{
    SystemPort port;
    // Its name in ports.map: the stable by-id link, or for an adapter without a serial number
    // (whose by-id link two such adapters would share) its by-path link, which stays the same
    // only in the same USB socket. A port with neither link goes by its device.
    QString key;
    QStringList names;      // the device, the device the name resolves to, and its links
    bool pluggable = false; // a USB adapter: vendor and product id, or a by-id link

    // "FT232R USB UART (A12345)"; empty when the system tells nothing.
    QString label() const;
};

QList<FoundPort> discoverPorts(const PortSource &source);

} // namespace orvane
