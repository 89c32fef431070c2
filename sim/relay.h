#pragma once

#include "sim/listener_end.h"
#include "sim/log.h"
#include "sim/options.h"
#include "sim/pty.h"

namespace orvane::sim {

// --relay: one line with three ends, for a master and a slave of other programs and a listener.
// A pseudo-terminal pair joins two programs only, so the relay stands between them: what the
// master writes goes to the slave at once, what the slave writes to the master, and both reach
// the listener's end in the order they came, in the bursts of its adapter.
class Relay
{
public:
    // The master sides of the three pseudo-terminals.
    Relay(const Options &options, int masterEnd, int slaveEnd, int listenerEnd);

    // Serves until a signal arrives on signalFd; false when the line failed.
    bool run(int signalFd);

private:
    void pass(Outlet &from, Outlet &to, const char *who);

    Log m_log;
    Outlet m_master;
    Outlet m_slave;
    ListenerEnd m_listener;
};

} // namespace orvane::sim
