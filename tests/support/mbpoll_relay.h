#pragma once

#include "support/mbpoll_run.h"
#include "support/pymodbus_line.h"
#include "support/sim_process.h"

#include <QList>
#include <QString>

namespace orvane::test {

// A line that another master owns: mbpoll, a master we did not write, polls pymodbus's slaves 3
// and 17 through the simulator's relay, whose third end (`device`) is the listener's. Unit 3
// holds `registers()` plus 300, unit 17 plus 1700: 65235 + 300 is a fault mark, 65000 + 300 a
// negative value.
struct MbpollRelay
{
    static QList<int> registers()
    {
        QList<int> values;
        for (int r = 0; r < 24; ++r)
            values << (r == 5 ? 65235 : r == 1 ? 65000 : 2000 + 37 * r);
        return values;
    }

    // The relay announces its ends in this order.
    SimProcess relay{{"--relay"}};
    QString masterEnd = relay.announced("master");
    QString slaveEnd = relay.announced("slave");
    QString device = relay.device();
    PymodbusSlave slave{slaveEnd, {3, 17}, registers()};

    bool hasEnds() const { return !masterEnd.isEmpty() && !slaveEnd.isEmpty() && !device.isEmpty(); }

    // One read by mbpoll at 19200 bit/s: function 3 or 4 of `count` registers from `start`.
    PollResult read(int unit, int function, int start, int count) const
    {
        return mbpoll({"-m", "rtu", "-b", "19200", "-P", "none", "-a", QString::number(unit), "-t",
                       function == 3 ? "4" : "3", "-r", QString::number(start + 1), "-c", QString::number(count), "-1",
                       "-o", "5", masterEnd});
    }
};

} // namespace orvane::test
