#pragma once

#include "serial/comm_control.h"
#include "serial/line_events.h"
#include "serial/port_map.h"

#include <QString>

#include <memory>

namespace orvane {

// The window's serial port control with the two things of Linux's serial line that a caller
// may set: where other programs' lock files are, and where the driver's counters come from
// (tests give stand-ins, since a pty keeps none).
class SerialCommControl : public CommControl
{
    Q_OBJECT
public:
    explicit SerialCommControl(PortMap ports, QObject *parent = nullptr);
    ~SerialCommControl() override;

    // /var/lock unless set. Takes effect at the next open.
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }
    // The kernel's unless set; null: none are read. Takes effect at once.
    void setLineCounterSource(std::unique_ptr<LineCounterSource> source);

protected:
    std::unique_ptr<ByteLine> serialLineFor(const QString &device) override;

private:
    QString m_lockFolder = QStringLiteral("/var/lock");
    std::unique_ptr<LineCounterSource> m_counters;
    bool m_countersGiven = false;
};

} // namespace orvane
