// Kernel-chosen ports and the private X and sound servers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/servers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelvra::testing;

TEST(Ports, AFreePortCanBeBoundAndWaitingSeesAListener) {
    for (auto transport : {Transport::Tcp, Transport::Udp}) {
        const std::uint16_t port = free_port(transport);
        ASSERT_NE(port, 0);
        int fd = ::socket(AF_INET, transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // The bind succeeds only if free_port has let go of the port it found.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (transport == Transport::Tcp) {
            // A TCP socket takes connections only after listen(), so a short wait is enough to see
            // the refusal. UDP has no such state and skips this part.
            EXPECT_FALSE(wait_listening(port, 100ms)) << "bound is not listening";
            ::listen(fd, 1);
            EXPECT_TRUE(wait_listening(port));
        }
        ::close(fd);
    }
}

TEST(XServer, TwoAtOnceGetDisplaysOfTheirOwnAndTidyUp) {
    // The sizes differ so that the geometry read back below tells which of the two servers
    // answered.
    auto a = XServer::start({.width = 320, .height = 200});
    auto b = XServer::start({.width = 640, .height = 480});
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_NE(a->number(), b->number());
    for (const auto* x : {&*a, &*b}) {
        auto r = kelvra::process::run({"xdotool", "getdisplaygeometry"}, 10s,
                                      {.output = kelvra::process::Output::Capture, .env = {"DISPLAY=" + x->display()}});
        ASSERT_TRUE(r && r->ok());
        EXPECT_EQ(r->output, fmt::format("{} {}\n", x->options().width, x->options().height));
    }
    // The path is built first, because the number cannot be asked for once the server has been
    // dropped.
    const fs::path socket = fmt::format("/tmp/.X11-unix/X{}", a->number());
    EXPECT_TRUE(fs::exists(socket));
    // Assigning an error destroys the XServer held in the result, and that ends the server.
    a = kelvra::fail("dropped");
    EXPECT_FALSE(fs::exists(socket)) << "the server removes its socket when asked to end";
}

TEST(SoundServer, ANullSinkOnAPrivateSocket) {
    auto pulse = SoundServer::start();
    ASSERT_TRUE(pulse) << pulse.error().text();
    // Starting the server also sets PULSE_SERVER in this process, so programs started later
    // inherit the address.
    EXPECT_EQ(std::getenv("PULSE_SERVER"), pulse->address());
    auto r = kelvra::process::run({"pactl", "--server", pulse->address(), "list", "short", "sinks"}, 10s,
                                  {.output = kelvra::process::Output::Capture});
    ASSERT_TRUE(r && r->ok()) << (r ? r->output : r.error().text());
    // The short list names the module behind each sink, and for a null sink that name contains
    // "null".
    EXPECT_NE(r->output.find("null"), std::string::npos) << r->output;
    // The address has the form "unix:/path"; cutting its first five characters leaves the path of
    // the socket.
    const fs::path socket = pulse->address().substr(5);
    EXPECT_TRUE(fs::exists(socket));
    pulse = kelvra::fail("dropped");
    EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
