/*
 * Picks a port for a test server and waits until a TCP server answers on one. free_port() leaves
 * the choice to the kernel, and wait_listening() tries real connections until one succeeds or the
 * limit passes.
 */
#include "kelvra/testing/ports.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "kelvra/testing/wait.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelvra::testing {

// The socket is closed before the return, so the caller can bind the port itself; nothing holds it
// in the meantime.
std::uint16_t free_port(Transport transport, const std::string& address) {
    sockaddr_storage a{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("not an IP address: " + address);
    }
    int fd = ::socket(a.ss_family, (transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // The port in a is still 0, which asks bind for any free one; getsockname then writes the
    // chosen port back into a.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    // close may change errno, so it is saved for the message.
    const int err = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error(std::string("no free port: ") + std::strerror(err));
    return ntohs(a.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
}

bool wait_listening(std::uint16_t port, std::chrono::milliseconds limit, const std::string& address) {
    namespace asio = boost::asio;
    const asio::ip::tcp::endpoint at(asio::ip::make_address(address), port);
    return wait_until(
        [&] {
            // Each try gets a new socket, so a refused connect leaves nothing behind for the next.
            asio::io_context ioc;
            asio::ip::tcp::socket s(ioc);
            boost::system::error_code ec;
            s.connect(at, ec);
            return !ec;
        },
        limit, std::chrono::milliseconds(20));
}

}  // namespace kelvra::testing
