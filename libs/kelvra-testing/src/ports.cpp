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

std::uint16_t free_port(Transport transport) {
    int fd = ::socket(AF_INET, (transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error(std::string("no free port: ") + std::strerror(err));
    return ntohs(a.sin_port);
}

bool wait_listening(std::uint16_t port, std::chrono::milliseconds limit, const std::string& address) {
    namespace asio = boost::asio;
    const asio::ip::tcp::endpoint at(asio::ip::make_address(address), port);
    return wait_until(
        [&] {
            asio::io_context ioc;
            asio::ip::tcp::socket s(ioc);
            boost::system::error_code ec;
            s.connect(at, ec);
            return !ec;
        },
        limit, std::chrono::milliseconds(20));
}

}  // namespace kelvra::testing
