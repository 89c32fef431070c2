#pragma once

#include "serial/comm_control.h"
#include "serial/network_address.h"
#include "serial/network_comm.h"
#include "serial/port_map.h"

#include <QPointer>

#include <memory>

namespace orvane {

// The port control behind the port list: each COM number opens what its entry stands for,
// a serial device or a gateway's network address (serial/network_address.h). The settings
// a caller gives hold for whichever is opened; everything else goes to the one in use.
class PortCommControl : public CommControl
{
    Q_OBJECT
public:
    explicit PortCommControl(PortMap ports, QObject *parent = nullptr);
    ~PortCommControl() override;

    // The network side while a network entry is in use, else null.
    NetworkCommControl *network() const { return m_network; }

    bool setCommPort(std::int16_t port) override;
    std::optional<std::int16_t> commPort() const override { return m_commPort; }
    bool setSettings(const QString &settings) override;
    QString settings() const override;

    std::optional<bool> portOpen() const override { return active().portOpen(); }
    bool setPortOpen(bool open) override;
    std::optional<OpenFailure> openFailure() const override;
    void setPortMap(const PortMap &ports) override;
    bool opening() const override { return active().opening(); }
    bool connectionLost() const override { return active().connectionLost(); }
    LineFraming framing() const override { return active().framing(); }
    QString networkAddress() const override { return active().networkAddress(); }

    bool setInputMode(int mode) override;
    int inputMode() const override { return active().inputMode(); }
    bool setInputLen(int len) override;
    int inputLen() const override { return active().inputLen(); }

    bool setInBufferCount(int count) override { return active().setInBufferCount(count); }
    std::optional<int> inBufferCount() const override { return active().inBufferCount(); }
    bool setOutBufferCount(int count) override { return active().setOutBufferCount(count); }

    bool setRThreshold(int n) override;
    int rThreshold() const override { return active().rThreshold(); }
    bool setSThreshold(int n) override;

    bool output(const QByteArray &bytes) override { return active().output(bytes); }
    std::optional<QByteArray> input() override { return active().input(); }
    std::optional<int> commEvent() const override { return active().commEvent(); }

private:
    CommControl &active() const;
    // The network side for this address, made anew; the serial side stays.
    void useNetwork(const NetworkAddress &address);
    void dropNetwork();
    // The values a caller set, into the side about to be opened.
    void applyTo(CommControl &side);

    PortMap m_ports;
    std::unique_ptr<CommControl> m_serial;
    QPointer<NetworkCommControl> m_network;
    std::int16_t m_commPort = 1;
    std::optional<OpenFailure> m_refusedAddress;
};

} // namespace orvane
