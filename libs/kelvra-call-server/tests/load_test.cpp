// A small load run against the served hub: rooms fill, relay both ways, close, then sessions churn.
// Only what must hold is asserted: nothing lost, no room and no extra descriptor left.
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kelvra/call_signal/serve.hpp"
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
