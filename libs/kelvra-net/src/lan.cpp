#include "kelvra/net/lan.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvra::net {

std::optional<std::string> lan_ip() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Any address outside the local networks makes the kernel pick the route to the internet; a UDP
    // connect only picks it, no packet leaves.
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &far.sin_addr);
    std::optional<std::string> out;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&far), sizeof far) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        const std::uint32_t host = ntohl(local.sin_addr.s_addr);
        const bool useless = host == 0 || (host >> 24) == 127;
        char text[INET_ADDRSTRLEN] = {};
        if (!useless && ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) out = text;
    }
    ::close(fd);
    return out;
}

}  // namespace kelvra::net
