/*
 * Routes one COM entry to either a serial control or a network control, depending on the device
 * text the port map gives for that entry. The serial control always exists and holds the accepted
 * settings and receive values. A network control is made at each open of a network address and
 * dropped when the entry goes back to a device, or when this object goes. The events of both sides
 * reach callers through this object's own signals. Setters go to the serial side first, whose
 * answer counts, and are copied to a network side when there is one.
 */
#include "serial/port_comm.h"

#include "serial/network_address.h"
#include "serial/network_comm.h"
#include "serial/system_comm.h"

namespace orvane {

PortCommControl::PortCommControl(PortMap ports, QObject *parent)
    : CommControl(parent), m_ports(ports), m_serial(makeSystemCommControl(m_ports))
{
    connect(m_serial.get(), &CommControl::OnComm, this, &CommControl::OnComm);
    connect(m_serial.get(), &CommControl::openStateChanged, this, &CommControl::openStateChanged);
}

PortCommControl::~PortCommControl()
{
    dropNetwork();
}

// The network side whenever one exists, even a closed one; otherwise the serial side.
CommControl &PortCommControl::active() const
{
    if (m_network)
        return *m_network;
    return *m_serial;
}

bool PortCommControl::setCommPort(std::int16_t port)
{
    // An unknown open state counts as open, so the number is refused then. The serial side judges
    // the number, and the network side only receives it from applyTo at the next open.
    if (active().portOpen().value_or(true) || !m_serial->setCommPort(port))
        return false;
    m_commPort = port;
    return true;
}

bool PortCommControl::setSettings(const QString &settings)
{
    // The serial side judges the text for both; applied to it at once when it is open.
    if (!m_serial->setSettings(settings))
        return false;
    if (m_network)
        m_network->setSettings(settings);
    return true;
}

QString PortCommControl::settings() const { return m_serial->settings(); }

bool PortCommControl::setPortOpen(bool open)
{
    // Closing always reaches both sides and always succeeds.
    if (!open) {
        m_serial->setPortOpen(false);
        if (m_network)
            m_network->setPortOpen(false);
        return true;
    }
    if (active().portOpen().value_or(true))
        return false;
    // A refusal from an earlier open must not outlive this one, or openFailure would keep
    // reporting it.
    m_refusedAddress.reset();
    const QString device = m_ports.deviceFor(m_commPort);
    if (!isNetworkAddressText(device)) {
        // The old network side goes first, so active() is the serial side again before it opens.
        dropNetwork();
        applyTo(*m_serial);
        return m_serial->setPortOpen(true);
    }
    const ParsedNetworkAddress parsed = parseNetworkAddress(device);
    if (!parsed.address) {
        // The catalogue refuses such entries; a map given by a caller may still hold one.
        dropNetwork();
        // Kept here because no side was opened to hold the failure; openFailure reports it ahead
        // of either side's own.
        m_refusedAddress = OpenFailure{OpenFailure::Cause::Other, device, {}, 0, parsed.error};
        return false;
    }
    // A connection still under way is superseded by the new open.
    useNetwork(*parsed.address);
    applyTo(*m_network);
    return m_network->setPortOpen(true);
}

std::optional<OpenFailure> PortCommControl::openFailure() const
{
    if (m_refusedAddress)
        return m_refusedAddress;
    return active().openFailure();
}

void PortCommControl::setPortMap(const PortMap &ports)
{
    m_ports = ports;
    m_serial->setPortMap(ports);
}

bool PortCommControl::setInputMode(int mode)
{
    // The serial side's answer is the result; what the network side says is not looked at.
    const bool taken = m_serial->setInputMode(mode);
    if (m_network)
        m_network->setInputMode(mode);
    return taken;
}

bool PortCommControl::setInputLen(int len)
{
    const bool taken = m_serial->setInputLen(len);
    if (m_network)
        m_network->setInputLen(len);
    return taken;
}

bool PortCommControl::setRThreshold(int n)
{
    const bool taken = m_serial->setRThreshold(n);
    if (m_network)
        m_network->setRThreshold(n);
    return taken;
}

bool PortCommControl::setSThreshold(int n)
{
    const bool taken = m_serial->setSThreshold(n);
    if (m_network)
        m_network->setSThreshold(n);
    return taken;
}

void PortCommControl::useNetwork(const NetworkAddress &address)
{
    dropNetwork();
    // Only one side holds the line at a time, so the serial side closes before the network side
    // takes over.
    m_serial->setPortOpen(false);
    m_network = new NetworkCommControl(address, this);
    connect(m_network, &CommControl::OnComm, this, &CommControl::OnComm);
    connect(m_network, &CommControl::openStateChanged, this, &CommControl::openStateChanged);
}

void PortCommControl::dropNetwork()
{
    if (!m_network)
        return;
    // It may be the one whose event is being delivered: it goes once that has returned.
    NetworkCommControl *old = m_network;
    // Cleared before the close, so active() no longer returns it. The disconnect then keeps the
    // close's own signals from reaching this object's callers.
    m_network = nullptr;
    old->disconnect(this);
    old->setPortOpen(false);
    old->deleteLater();
}

void PortCommControl::applyTo(CommControl &side)
{
    side.setCommPort(m_commPort);
    // Every value comes from the serial side, which holds the accepted ones even while the network
    // side is in use.
    side.setSettings(m_serial->settings());
    side.setInputMode(m_serial->inputMode());
    side.setInputLen(m_serial->inputLen());
    side.setRThreshold(m_serial->rThreshold());
}

} // namespace orvane
