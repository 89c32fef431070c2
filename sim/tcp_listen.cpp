/*
 * Parses the host:port text of --listen and opens a listening TCP socket for it.
 * parseListenAddress only splits and checks the text; listenOn resolves the host and returns a
 * non-blocking, close-on-exec descriptor, or -1 with error set. The address actually bound is
 * given back in the same form, so it parses again.
 */
#include "sim/tcp_listen.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::sim {

std::optional<ListenAddress> parseListenAddress(std::string_view text)
{
    ListenAddress address;
    std::string_view portText;
    // Bracketed form for IPv6: "[::1]:502" gives host "::1" and port 502, and the colon must
    // follow the bracket directly.
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // Without brackets the text must hold exactly one colon, so "localhost:502" passes but
        // "::1:502" is refused.
        if (colon == std::string_view::npos || text.find(':') != colon)
            return std::nullopt;
        address.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
    }
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), address.port);
    // The whole port text must be a number from 0 to 65535: "502x" fails on end, "-1" on the
    // range, and ":502" on the empty host.
    if (address.host.empty() || portText.empty() || ec != std::errc() || end != portText.data() + portText.size()
        || address.port < 0 || address.port > 65535)
        return std::nullopt;
    return address;
}

int listenOn(const ListenAddress &address, std::string &error, std::string &bound)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int e = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); e != 0) {
        error = ::gai_strerror(e);
        return -1;
    }
    int fd = -1;
    // Tries each resolved address in turn until one binds and listens; error then holds the reason
    // of the last bind or listen that failed.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A backlog of 4 pending connections.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        return -1;
    // Asks the socket for its own address, so port 0 reports the port the system chose instead of
    // 0.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    ::getnameinfo(reinterpret_cast<sockaddr *>(&local), length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = std::strchr(host, ':') != nullptr;
    // IPv6 hosts go in brackets so the text reads back through parseListenAddress.
    bound = (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + service;
    return fd;
}

} // namespace orvane::sim
