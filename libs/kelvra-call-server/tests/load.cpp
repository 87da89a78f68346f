#include "load.hpp"

#include <algorithm>
#include <utility>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "kelvra/call_signal/messages.hpp"

namespace kelvra_call_signal::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using clock = std::chrono::steady_clock;
using Ws = websocket::stream<beast::tcp_stream>;

namespace {

double ms_since(clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
}

// What one room or one churn session gathered; merged under the shared lock at its end.
struct Tally {
    std::size_t joins = 0, signals = 0, churn = 0, failures = 0;
    std::vector<double> join_ms, hop_ms;
    std::string failure;
};

struct Shared {
    std::mutex mu;
    Result* result;
    std::atomic<int> pending{0};

    void merge(Tally& t) {
        std::lock_guard lock(mu);
        result->joins_answered += t.joins;
        result->signals_relayed += t.signals;
        result->churn_done += t.churn;
        result->failures += t.failures;
        if (result->first_failure.empty() && !t.failure.empty()) result->first_failure = t.failure;
        result->join_ms.insert(result->join_ms.end(), t.join_ms.begin(), t.join_ms.end());
        result->hop_ms.insert(result->hop_ms.end(), t.hop_ms.begin(), t.hop_ms.end());
        t = {};
    }
};

asio::awaitable<std::unique_ptr<Ws>> open_ws(std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    auto ws = std::make_unique<Ws>(ex);
    co_await beast::get_lowest_layer(*ws).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                        asio::use_awaitable);
    co_await ws->async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
    ws->text(true);
    co_return ws;
}

asio::awaitable<void> send(Ws& ws, const std::string& text) {
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
}

template <class Kind>
asio::awaitable<Kind> expect(Ws& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    std::string text = beast::buffers_to_string(buffer.cdata());
    auto m = ServerMessage::deserialize(text);
    if (!m || !std::holds_alternative<Kind>(m->kind)) throw std::runtime_error("unexpected message: " + text);
    co_return std::get<Kind>(m->kind);
}

std::string host_join(const std::string& room, int guests) {
    std::string slots;
    for (int g = 0; g < guests; ++g) slots += fmt::format("{}{{\"slot\":{},\"token\":\"t{}\"}}", g ? "," : "", g, g);
    return fmt::format(R"({{"type":"host-join","room":"{}","secret":"s-{}","slots":[{}],"ice_servers":[]}})", room,
                       room, slots);
}

std::string guest_join(const std::string& room, int slot) {
    return fmt::format(R"({{"type":"guest-join","room":"{}","slot":{},"token":"t{}","name":"g{}"}})", room, slot,
                       slot, slot);
}

std::string signal(int slot, std::string_view what) {
    return fmt::format(R"({{"type":"signal","slot":{},"payload":{{"kind":"{}","sdp":"v=0"}}}})", slot, what);
}

asio::awaitable<void> close(std::unique_ptr<Ws>& ws) {
    if (!ws) co_return;
    beast::error_code ec;
    co_await ws->async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    beast::get_lowest_layer(*ws).close();
    ws.reset();
}

struct Room {
    std::string id;
    std::unique_ptr<Ws> host;
    std::vector<std::unique_ptr<Ws>> guests;
};

asio::awaitable<void> join_room(Room& room, const Options& o, Shared& shared) {
    Tally t;
    try {
        room.host = co_await open_ws(o.port);
        auto t0 = clock::now();
        co_await send(*room.host, host_join(room.id, o.guests));
        co_await expect<ServerMessage::HostReady>(*room.host);
        t.join_ms.push_back(ms_since(t0));
        ++t.joins;
        for (int g = 0; g < o.guests; ++g) {
            room.guests.push_back(co_await open_ws(o.port));
            t0 = clock::now();
            co_await send(*room.guests.back(), guest_join(room.id, g));
            auto ready = co_await expect<ServerMessage::GuestReady>(*room.guests.back());
            if (!ready.host_online) throw std::runtime_error("guest-ready without the host");
            t.join_ms.push_back(ms_since(t0));
            ++t.joins;
        }
        for (int g = 0; g < o.guests; ++g) {
            auto joined = co_await expect<ServerMessage::GuestJoined>(*room.host);
            if (joined.slot != g) throw std::runtime_error("guest-joined for the wrong slot");
        }
    } catch (const std::exception& e) {
        ++t.failures;
        t.failure = room.id + " join: " + e.what();
    }
    shared.merge(t);
    --shared.pending;
}

asio::awaitable<void> relay_room(Room& room, Shared& shared) {
    Tally t;
    try {
        for (std::size_t g = 0; g < room.guests.size(); ++g) {
            auto& guest = *room.guests[g];
            auto t0 = clock::now();
            co_await send(*room.host, signal(static_cast<int>(g), "offer"));
            auto down = co_await expect<ServerMessage::Signal>(guest);
            t.hop_ms.push_back(ms_since(t0));
            if (down.slot != g) throw std::runtime_error("host signal carried the wrong slot");
            ++t.signals;
            t0 = clock::now();
            co_await send(guest, signal(0, "answer"));
            auto up = co_await expect<ServerMessage::Signal>(*room.host);
            t.hop_ms.push_back(ms_since(t0));
            if (up.slot != g) throw std::runtime_error("guest signal reached the host under the wrong slot");
            ++t.signals;
        }
    } catch (const std::exception& e) {
        ++t.failures;
        t.failure = room.id + " relay: " + e.what();
    }
    shared.merge(t);
    --shared.pending;
}

// Every guest's signal is on its way before the host reads the first; the host then answers each.
asio::awaitable<void> burst_room(Room& room, Shared& shared) {
    Tally t;
    try {
        std::vector<clock::time_point> sent;
        for (std::size_t g = 0; g < room.guests.size(); ++g) {
            sent.push_back(clock::now());
            co_await send(*room.guests[g], signal(0, "candidate"));
        }
        std::vector<bool> seen(room.guests.size(), false);
        for (std::size_t i = 0; i < room.guests.size(); ++i) {
            auto up = co_await expect<ServerMessage::Signal>(*room.host);
            if (up.slot >= seen.size() || seen[up.slot]) throw std::runtime_error("a guest's signal came twice or under a wrong slot");
            seen[up.slot] = true;
            t.hop_ms.push_back(ms_since(sent[up.slot]));
            ++t.signals;
        }
        for (std::size_t g = 0; g < room.guests.size(); ++g) {
            auto t0 = clock::now();
            co_await send(*room.host, signal(static_cast<int>(g), "answer"));
            auto down = co_await expect<ServerMessage::Signal>(*room.guests[g]);
            t.hop_ms.push_back(ms_since(t0));
            if (down.slot != g) throw std::runtime_error("host signal carried the wrong slot");
            ++t.signals;
        }
    } catch (const std::exception& e) {
        ++t.failures;
        t.failure = room.id + " burst: " + e.what();
    }
    shared.merge(t);
    --shared.pending;
}

asio::awaitable<void> close_room(Room& room, Shared& shared) {
    // Guests first, so the host's close only has guest-left notices to skip.
    for (auto& g : room.guests) co_await close(g);
    co_await close(room.host);
    --shared.pending;
}

asio::awaitable<void> churn(int first, int count, const Options& o, Shared& shared) {
    Tally t;
    for (int i = first; i < first + count; ++i) {
        std::unique_ptr<Ws> host, guest;
        std::string room = fmt::format("churn-{}", i);
        try {
            host = co_await open_ws(o.port);
            co_await send(*host, host_join(room, 1));
            co_await expect<ServerMessage::HostReady>(*host);
            guest = co_await open_ws(o.port);
            co_await send(*guest, guest_join(room, 0));
            co_await expect<ServerMessage::GuestReady>(*guest);
            co_await expect<ServerMessage::GuestJoined>(*host);
            co_await send(*guest, R"({"type":"chat","slot":0,"text":"hello"})");
            auto chat = co_await expect<ServerMessage::Chat>(*host);
            if (chat.slot != 0 || chat.text != "hello") throw std::runtime_error("chat changed on the way");
            ++t.churn;
        } catch (const std::exception& e) {
            ++t.failures;
            if (t.failure.empty()) t.failure = room + ": " + e.what();
        }
        co_await close(guest);
        co_await close(host);
    }
    shared.merge(t);
    --shared.pending;
}

// Runs the client threads until every spawned task of the phase has ended or the deadline passes.
bool run_phase(asio::io_context& ioc, int threads, Shared& shared, clock::time_point deadline) {
    ioc.restart();
    auto guard = asio::make_work_guard(ioc);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
    while (shared.pending > 0 && clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool done = shared.pending == 0;
    guard.reset();
    if (!done) ioc.stop();
    for (auto& t : pool) t.join();
    return done;
}

}  // namespace

long open_fds(pid_t pid) {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return ec ? -1 : n;
}

long rss_kb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

Result run(const Options& o) {
    Result result;
    Shared shared;
    shared.result = &result;
    const auto deadline = clock::now() + o.limit;
    const int guests = std::clamp(o.guests, 0, 8);
    Options opt = o;
    opt.guests = guests;
    result.joins_expected = static_cast<std::size_t>(o.rooms) * static_cast<std::size_t>(1 + guests);
    result.signals_expected = static_cast<std::size_t>(o.rooms) * static_cast<std::size_t>(2 * guests);
    result.churn_expected = static_cast<std::size_t>(std::max(0, o.churn));
    result.fds_before = open_fds(o.server_pid);
    result.rss_before_kb = rss_kb(o.server_pid);

    {
    asio::io_context ioc;
    // Declared after the runtime: a phase cut off by the deadline leaves tasks that refer to them.
    std::vector<Room> rooms(static_cast<std::size_t>(std::max(0, o.rooms)));
    for (std::size_t i = 0; i < rooms.size(); ++i) rooms[i].id = fmt::format("load-{}", i);

    auto phase = [&](auto make) {
        if (result.timed_out) return;
        shared.pending = static_cast<int>(rooms.size());
        // One strand per room: its clients are only ever touched by its own task.
        for (auto& room : rooms) asio::co_spawn(asio::make_strand(ioc), make(room), asio::detached);
        if (!run_phase(ioc, o.client_threads, shared, deadline)) result.timed_out = true;
    };
    phase([&](Room& r) { return join_room(r, opt, shared); });
    if (!result.timed_out) {
        for (auto& r : rooms) result.connections += (r.host ? 1 : 0) + r.guests.size();
        result.rss_peak_kb = rss_kb(o.server_pid);
        if (o.at_peak) o.at_peak();
    }
    if (o.burst) phase([&](Room& r) { return burst_room(r, shared); });
    else phase([&](Room& r) { return relay_room(r, shared); });
    phase([&](Room& r) { return close_room(r, shared); });

    if (!result.timed_out && o.churn > 0) {
        int parallel = std::clamp(o.churn_parallel, 1, o.churn);
        shared.pending = parallel;
        for (int p = 0; p < parallel; ++p) {
            int first = o.churn * p / parallel;
            int count = o.churn * (p + 1) / parallel - first;
            asio::co_spawn(asio::make_strand(ioc), churn(first, count, opt, shared), asio::detached);
        }
        if (!run_phase(ioc, o.client_threads, shared, deadline)) result.timed_out = true;
    }
    }  // the client runtime's own descriptors are gone before the count below

    // The server ends its side of each connection after the client's close; give it until the deadline.
    result.fds_after_churn = open_fds(o.server_pid);
    while (result.fds_after_churn > result.fds_before && clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result.fds_after_churn = open_fds(o.server_pid);
    }
    return result;
}

// ---------------------------------------------------------------- echo baseline

std::vector<double> echo_round_trips(int rounds) {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor.local_endpoint().port();
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            auto socket = co_await acceptor.async_accept(asio::make_strand(ioc), asio::use_awaitable);
            Ws ws(std::move(socket));
            co_await ws.async_accept(asio::use_awaitable);
            beast::flat_buffer buffer;
            beast::error_code ec;
            for (;;) {
                co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                ws.text(ws.got_text());
                co_await ws.async_write(buffer.data(), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                buffer.consume(buffer.size());
            }
        },
        asio::detached);

    std::vector<double> out;
    asio::co_spawn(
        asio::make_strand(ioc),
        [&]() -> asio::awaitable<void> {
            auto ws = co_await open_ws(port);
            // The same text a relayed offer carries.
            std::string text = signal(0, "offer");
            beast::flat_buffer buffer;
            for (int i = 0; i < rounds; ++i) {
                auto t0 = clock::now();
                co_await send(*ws, text);
                co_await ws->async_read(buffer, asio::use_awaitable);
                out.push_back(ms_since(t0));
                buffer.consume(buffer.size());
            }
            co_await close(ws);
        },
        asio::detached);
    std::thread second([&] { ioc.run_for(std::chrono::seconds(30)); });
    ioc.run_for(std::chrono::seconds(30));
    second.join();
    return out;
}

}  // namespace kelvra_call_signal::load
