#include "serial/socket_input.h"

#include <sys/socket.h>

namespace orvane {

qsizetype dropUnread(qintptr descriptor)
{
    qsizetype dropped = 0;
    char bytes[4096];
    // A peer that floods does not keep this from ending.
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(int(descriptor), bytes, sizeof bytes, MSG_DONTWAIT);
        if (n <= 0)
            break;
        dropped += n;
    }
    return dropped;
}

} // namespace orvane
