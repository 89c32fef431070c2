#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::sim {

// Where --listen serves: HOST:PORT, an IPv6 address in brackets ([::1]:1502); port 0 lets the
// system choose one.
struct ListenAddress
{
    std::string host;
    int port = 0;
};
std::optional<ListenAddress> parseListenAddress(std::string_view text);

// A listening TCP socket on the address (a numeric address or a name), non-blocking; -1 with
// the reason in `error`. `bound` is the address it listens on, with the port the system gave.
int listenOn(const ListenAddress &address, std::string &error, std::string &bound);

} // namespace orvane::sim
