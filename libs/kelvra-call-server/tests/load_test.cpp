// A small load run against the served hub: rooms fill, relay both ways, close, then sessions churn.
// Only what must hold is asserted: nothing lost, no room and no extra descriptor left.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <csignal>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kelvra/call_signal/serve.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/ports.hpp"
#include "load.hpp"

using namespace kelvra_call_signal;

TEST(Load, SmallRunLosesNothingAndLeavesNoRoomOrDescriptor) {
    asio::io_context ioc;
    auto hub = std::make_shared<Hub>();
    auto listener = serve_http(ioc, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), hub);
    ASSERT_TRUE(listener) << listener.error().text();
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back([&] { ioc.run(); });

    load::Options o;
    o.port = (*listener)->endpoint().port();
    o.rooms = 10;
    o.guests = 8;
    o.churn = 40;
    o.churn_parallel = 4;
    o.limit = std::chrono::seconds(30);
    o.server_pid = getpid();
    std::size_t rooms_at_peak = 0;
    o.at_peak = [&] { rooms_at_peak = hub->room_count(); };
    auto r = load::run(o);

    EXPECT_TRUE(r.nothing_lost()) << r.first_failure << " joins " << r.joins_answered << "/" << r.joins_expected
                                  << " signals " << r.signals_relayed << "/" << r.signals_expected << " churn "
                                  << r.churn_done << "/" << r.churn_expected << " failures " << r.failures;
    EXPECT_EQ(r.connections, 90u);
    EXPECT_EQ(rooms_at_peak, 10u);
    // The server ends its side after each client's close; bounded so a leak fails instead of hanging.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hub->connection_count() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(hub->connection_count(), 0u);
    EXPECT_EQ(hub->room_count(), 0u);
    EXPECT_LE(r.fds_after_churn, r.fds_before);

    (*listener)->stop();
    (*listener)->wait();
    hub->shutdown();
    ioc.stop();
    for (auto& t : workers) t.join();
}

namespace {

struct Nagle {
    int accepted = 0;    // sockets of this process whose local port is the server's
    int without = 0;     // ... of which have Nagle's algorithm off
};

// Reads TCP_NODELAY back from every socket this process accepted on `port`.
Nagle nagle_on_port(std::uint16_t port) {
    Nagle n;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(e.path().filename().c_str());
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET) continue;
        sockaddr_storage remote{};
        len = sizeof remote;
        // Listening sockets have no peer.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) continue;
        ++n.accepted;
        int on = 0;
        len = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on) ++n.without;
    }
    return n;
}

}  // namespace

TEST(Load, GuestsBurstingToTheirHostLoseNothingOnSocketsWithoutNagle) {
    asio::io_context ioc;
    auto hub = std::make_shared<Hub>();
    auto listener = serve_http(ioc, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), hub);
    ASSERT_TRUE(listener) << listener.error().text();
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back([&] { ioc.run(); });

    load::Options o;
    o.port = (*listener)->endpoint().port();
    o.rooms = 2;
    o.guests = 8;
    o.churn = 0;
    o.burst = true;
    o.limit = std::chrono::seconds(30);
    o.server_pid = getpid();
    Nagle nagle;
    o.at_peak = [&] { nagle = nagle_on_port(o.port); };
    auto r = load::run(o);
    EXPECT_TRUE(r.nothing_lost()) << r.first_failure << " signals " << r.signals_relayed << "/" << r.signals_expected;
    EXPECT_EQ(r.signals_relayed, 2u * 16u);
    EXPECT_EQ(nagle.accepted, 18);
    EXPECT_EQ(nagle.without, nagle.accepted);

    (*listener)->stop();
    (*listener)->wait();
    hub->shutdown();
    ioc.stop();
    for (auto& t : workers) t.join();
}

// The real program at call-server scale: a hub cap that follows the open-files limit admits far more
// than the old fixed 4,096 connections.
TEST(Load, ElevenHundredFullRoomsAreAdmittedByTheProgram) {
    constexpr int kRooms = 1100;
    constexpr rlim_t kNeeded = 9 * kRooms + 512;  // this process holds every client end
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kNeeded) {
        GTEST_SKIP() << "the open-files limit (" << lim.rlim_max << ") is below the " << kNeeded << " this needs";
    }
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);

    load::Options o;
    o.port = kelvra::testing::free_port();
    auto child = kelvra::process::spawn({KELVRA_CALL_SERVER, "--listen", fmt::format("127.0.0.1:{}", o.port)});
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(kelvra::testing::wait_listening(o.port));
    o.rooms = kRooms;
    o.guests = 8;
    o.churn = 0;
    o.burst = true;
    o.client_threads = 4;
    o.limit = std::chrono::seconds(240);
    o.server_pid = child->pid();
    auto r = load::run(o);
    EXPECT_TRUE(r.nothing_lost()) << r.first_failure << " joins " << r.joins_answered << "/" << r.joins_expected
                                  << " signals " << r.signals_relayed << "/" << r.signals_expected;
    EXPECT_EQ(r.connections, 9u * kRooms);
    kill(child->pid(), SIGTERM);
    EXPECT_TRUE(child->wait(std::chrono::seconds(10)).ok());
}
