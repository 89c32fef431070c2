#include "serial/socket_input.h"

#include <winsock2.h>

namespace orvane {

qsizetype dropUnread(qintptr descriptor)
{
    qsizetype dropped = 0;
    char bytes[4096];
    // Qt keeps its sockets non-blocking: recv() ends at once when nothing is there. A peer that
    // floods does not keep this from ending.
    for (int i = 0; i < 16; ++i) {
        const int n = ::recv(SOCKET(descriptor), bytes, int(sizeof bytes), 0);
        if (n <= 0)
            break;
        dropped += n;
    }
    return dropped;
}

} // namespace orvane
