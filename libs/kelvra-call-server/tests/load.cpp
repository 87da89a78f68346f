#include "load.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <unistd.h>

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
    // The four counts and both vectors are added to the totals, while of the failure texts the
    // first one merged is kept for the whole run.
    std::size_t joins = 0, signals = 0, churn = 0, failures = 0;
    std::vector<double> join_ms, hop_ms;
    std::string failure;
};

// Outlives the tasks: run() declares it outside the block that holds the io_context, so even tasks
// abandoned at the deadline refer to a live object.
struct Shared {
    std::mutex mu;
    Result* result;
    // Set to the number of tasks before they are spawned and lowered by each task as its last
    // step, after its merge. Zero therefore means that all numbers of the phase are in the result.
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

// The stream takes the executor of the calling coroutine, which is its strand, so its handlers run
// there too. Connect and handshake errors are thrown and land in the caller's catch block.
asio::awaitable<std::unique_ptr<Ws>> open_ws(std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    auto ws = std::make_unique<Ws>(ex);
    co_await beast::get_lowest_layer(*ws).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                        asio::use_awaitable);
    // Browsers send WebSocket messages without Nagle's delay too.
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    co_await ws->async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
    ws->text(true);
    co_return ws;
}

// The text is held by reference and must live until the write ends. Callers pass temporaries,
// which is fine because they await the call in the same expression.
asio::awaitable<void> send(Ws& ws, const std::string& text) {
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
}

// Reads exactly one message and throws unless it is of the wanted kind, so callers must name the
// messages in the order the server sends them. A fresh buffer per call loses nothing, since the
// stream itself keeps bytes read beyond the message.
template <class Kind>
asio::awaitable<Kind> expect(Ws& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    std::string text = beast::buffers_to_string(buffer.cdata());
    auto m = ServerMessage::deserialize(text);
    if (!m || !std::holds_alternative<Kind>(m->kind)) throw std::runtime_error("unexpected message: " + text);
    co_return std::get<Kind>(m->kind);
}

// Registers the token "t<slot>" for each guest, the same one guest_join presents. For two guests
// the slots read {"slot":0,"token":"t0"},{"slot":1,"token":"t1"}. Nothing is escaped, so room
// names must need no JSON escaping.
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

// From the host, the slot names the guest to reach. The text in what goes into the JSON unescaped.
std::string signal(int slot, std::string_view what) {
    return fmt::format(R"({{"type":"signal","slot":{},"payload":{{"kind":"{}","sdp":"v=0"}}}})", slot, what);
}

// A trickled ICE candidate, the message calls send most while they start.
std::string candidate(int slot) {
    return fmt::format(
        R"({{"type":"signal","slot":{},"payload":{{"candidate":"candidate:842163049 1 udp 1677729535 192.0.2.10 )"
        R"(50412 typ srflx raddr 10.0.0.5 rport 50412 generation 0 ufrag Vx3b network-cost 999","sdpMid":"0",)"
        R"("sdpMLineIndex":0}}}})",
        slot);
}

// Does nothing for a null stream and takes close errors into ec instead of throwing, so it can be
// called on clients that never connected or already broke. The pointer is null afterwards.
asio::awaitable<void> close(std::unique_ptr<Ws>& ws) {
    if (!ws) co_return;
    beast::error_code ec;
    co_await ws->async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    beast::get_lowest_layer(*ws).close();
    ws.reset();
}

// If the host could not connect, guests stays empty, because join_room opens the host first. The
// relay tasks loop over guests and so do not touch a null host.
struct Room {
    std::string id;
    std::unique_ptr<Ws> host;
    std::vector<std::unique_ptr<Ws>> guests;
};

asio::awaitable<void> join_room(Room& room, const Options& o, Shared& shared) {
    Tally t;
    try {
        room.host = co_await open_ws(o.port);
        // Timing starts after the connection is open, so join_ms covers the join message and its
        // answer but not the TCP and WebSocket handshakes.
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
        // These notices have to be read here. Left unread, the first expect for a signal on the
        // host would meet one and throw. Guests joined one after another, so the notices are
        // expected in slot order.
        for (int g = 0; g < o.guests; ++g) {
            auto joined = co_await expect<ServerMessage::GuestJoined>(*room.host);
            if (joined.slot != g) throw std::runtime_error("guest-joined for the wrong slot");
        }
    } catch (const std::exception& e) {
        // A failure ends this room's joining but not the run: the room goes on to the later phases
        // with the clients it has, and the missing joins show up in the counts.
        ++t.failures;
        t.failure = room.id + " join: " + e.what();
    }
    shared.merge(t);
    --shared.pending;
}

// Keeps a single signal in flight per room: down to a guest, then back up, then the next guest.
// That gives two hops per guest, which is what run() expects when no rounds are set.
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
            // The guest sends slot 0 whatever its own slot is, yet the host must read g. The check
            // passes for guests above 0 only when the server puts the sender's slot into the
            // message.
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
            // Here the guest writes its own slot, so the check below also holds for a forwarder
            // that passes text on unchanged, such as anchor_message.
            co_await send(*room.guests[g], signal(static_cast<int>(g), "candidate"));
        }
        std::vector<bool> seen(room.guests.size(), false);
        // Signals of different guests may arrive in any order, so each is matched to its send time
        // by the slot it carries. The range test must come first, as it guards both index uses.
        for (std::size_t i = 0; i < room.guests.size(); ++i) {
            auto up = co_await expect<ServerMessage::Signal>(*room.host);
            if (up.slot >= seen.size() || seen[up.slot]) throw std::runtime_error("a guest's signal came twice or under a wrong slot");
            seen[up.slot] = true;
            // Counted from this guest's own send, so a signal that waits while the host reads the
            // others has that wait in its time.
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

// One call starting, once per round: every guest sends the host a candidate at the same moment, then
// the host answers each guest with one of its own.
asio::awaitable<void> paced_room(Room& room, const Options& o, Shared& shared, clock::time_point first) {
    Tally t;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const std::size_t n = room.guests.size();
    std::vector<clock::time_point> sent(n);
    std::vector<bool> seen(n);
    try {
        for (int round = 0; round < o.rounds; ++round) {
            // Due times are counted from first and not from the end of the previous round, so a
            // slow round does not shift the later ones. With a pace of 1000 ms, round 3 is due
            // 3000 ms after first. A time already past makes the wait return at once.
            timer.expires_at(first + round * o.pace);
            co_await timer.async_wait(asio::use_awaitable);
            for (std::size_t g = 0; g < n; ++g) {
                sent[g] = clock::now();
                co_await send(*room.guests[g], candidate(static_cast<int>(g)));
            }
            std::fill(seen.begin(), seen.end(), false);
            for (std::size_t i = 0; i < n; ++i) {
                auto up = co_await expect<ServerMessage::Signal>(*room.host);
                if (up.slot >= n || seen[up.slot]) throw std::runtime_error("a guest's signal came twice or under a wrong slot");
                seen[up.slot] = true;
                t.hop_ms.push_back(ms_since(sent[up.slot]));
                ++t.signals;
            }
            for (std::size_t g = 0; g < n; ++g) {
                // The send times can be overwritten now, because every guest's signal of this
                // round has been read. Unlike burst_room, the host sends to all guests before any
                // of them reads.
                sent[g] = clock::now();
                co_await send(*room.host, candidate(static_cast<int>(g)));
            }
            for (std::size_t g = 0; g < n; ++g) {
                auto down = co_await expect<ServerMessage::Signal>(*room.guests[g]);
                t.hop_ms.push_back(ms_since(sent[g]));
                if (down.slot != g) throw std::runtime_error("host signal carried the wrong slot");
                ++t.signals;
            }
        }
    } catch (const std::exception& e) {
        ++t.failures;
        t.failure = room.id + " paced: " + e.what();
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

// Works through sessions first to first + count - 1 one after another. A broken session is counted
// and the next one still runs, with the first error text kept.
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
        // Both closes stand after the try block because co_await is not allowed inside a catch
        // handler, and they are needed whether or not the session succeeded.
        co_await close(guest);
        co_await close(host);
    }
    shared.merge(t);
    --shared.pending;
}

// Runs the client threads until every spawned task of the phase has ended or the deadline passes.
bool run_phase(asio::io_context& ioc, int threads, Shared& shared, clock::time_point deadline) {
    // After an earlier phase the context is in the stopped state, and run() would return at once
    // without this. Queued tasks are kept.
    ioc.restart();
    auto guard = asio::make_work_guard(ioc);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
    while (shared.pending > 0 && clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool done = shared.pending == 0;
    // With the guard gone, run() returns when the last handlers have finished. If tasks are still
    // waiting on the network, that would not happen in time, so stop() makes the threads leave and
    // the tasks stay suspended.
    guard.reset();
    if (!done) ioc.stop();
    for (auto& t : pool) t.join();
    return done;
}

}  // namespace

// When pid is the calling process, the descriptor opened for this listing is counted as well. It
// is so in every call, and comparing two counts cancels it out.
long open_fds(pid_t pid) {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return ec ? -1 : n;
}

double cpu_seconds(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat;
    std::getline(in, stat);
    // The command name may hold spaces; the fields counted here start after its closing parenthesis.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the parenthesis and the space after it, so the first field read is number 3 and the
    // loop counter matches the numbering of /proc/<pid>/stat.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
    }
    // Clock ticks become seconds: at 100 ticks per second, 250 user and 50 system ticks give 3.0.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rss_kb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        // Skips the six characters of "VmRSS:". atol passes over the blanks and stops before the
        // unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Picks the nearest value without interpolating; p runs from 0 to 100. For ten values and p = 50
// the index is 0.5 * 9 + 0.5 = 5, the sixth smallest. Takes a copy because it sorts. No values
// give 0.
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
    // One deadline covers all phases and the final descriptor wait, so a slow phase leaves less
    // time for the rest.
    const auto deadline = clock::now() + o.limit;
    const int guests = std::clamp(o.guests, 0, 8);
    Options opt = o;
    opt.guests = guests;
    // One host plus its guests per room: 10 rooms of 8 guests make 90 joins. Signals are two per
    // guest and round, so the same rooms without rounds make 160.
    result.joins_expected = static_cast<std::size_t>(o.rooms) * static_cast<std::size_t>(1 + guests);
    result.signals_expected = static_cast<std::size_t>(o.rooms) * static_cast<std::size_t>(2 * guests) *
                              static_cast<std::size_t>(std::max(1, o.rounds));
    result.churn_expected = static_cast<std::size_t>(std::max(0, o.churn));
    // Measured before the io_context exists. If the server runs in this same process, the
    // context's own descriptors would otherwise raise the starting count.
    result.fds_before = open_fds(o.server_pid);
    result.rss_before_kb = rss_kb(o.server_pid);

    {
    // Must outlive the rooms, whose streams are bound to it. The enclosing block destroys both
    // before descriptors are counted again.
    asio::io_context ioc;
    // Declared after the runtime: a phase cut off by the deadline leaves tasks that refer to them.
    std::vector<Room> rooms(static_cast<std::size_t>(std::max(0, o.rooms)));
    for (std::size_t i = 0; i < rooms.size(); ++i) rooms[i].id = fmt::format("load-{}", i);

    // Calls make(room) in room order on this thread; the coroutine it returns starts later, on the
    // room's strand. After a timeout no further phase may run, since restarting the context would
    // also wake the tasks left over from the one cut off.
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
        // Runs on this thread between two phases, when the client threads have been joined, so the
        // open connections are idle during the callback.
        if (o.at_peak) o.at_peak();
    }
    const auto relay_start = clock::now();
    const double cpu_start = cpu_seconds(o.server_pid);
    // Rounds take precedence over burst when both are set.
    if (o.rounds > 0) {
        // Rooms spread evenly over one period, so the server sees a steady stream of bursts.
        const auto first = clock::now() + std::chrono::milliseconds(100);
        std::size_t i = 0;
        const std::size_t count = std::max<std::size_t>(rooms.size(), 1);
        phase([&](Room& r) {
            // Room i starts i/count of a period after first: with 200 rooms and a pace of 1000 ms,
            // room 50 starts 250 ms later. The counter needs no lock because phase calls this from
            // one thread.
            auto at = first + std::chrono::duration_cast<clock::duration>(opt.pace * (static_cast<double>(i++) / count));
            return paced_room(r, opt, shared, at);
        });
    } else if (o.burst) {
        phase([&](Room& r) { return burst_room(r, shared); });
    } else {
        phase([&](Room& r) { return relay_room(r, shared); });
    }
    result.relay_s = std::chrono::duration<double>(clock::now() - relay_start).count();
    // Covers the whole server process, so when the server shares this process the clients' own
    // work is included.
    result.server_cpu_s = cpu_seconds(o.server_pid) - cpu_start;
    phase([&](Room& r) { return close_room(r, shared); });

    if (!result.timed_out && o.churn > 0) {
        // The test for churn above zero also protects this clamp, whose upper bound may not be
        // below 1.
        int parallel = std::clamp(o.churn_parallel, 1, o.churn);
        shared.pending = parallel;
        for (int p = 0; p < parallel; ++p) {
            // Splits the sessions into adjoining ranges without gap or overlap. For 10 sessions
            // and 4 workers the ranges start at 0, 2, 5 and 7, with sizes 2, 3, 2 and 3. Distinct
            // numbers give each session its own room name.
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

// ---------------------------------------------------------------- the anchor: a plain forwarder

namespace {

// Pending handlers hold a shared_ptr to the connection, so it lives until its last write has
// completed, even after its reading coroutine has ended.
struct AnchorConn : std::enable_shared_from_this<AnchorConn> {
    explicit AnchorConn(tcp::socket socket) : ws(std::move(socket)) {}

    Ws ws;
    // Touched on the connection's strand only.
    std::deque<std::string> queue;
    // True while a write is under way. A WebSocket stream permits one write at a time, so send
    // starts one only when this is false, and the completion handler carries on with the queue.
    bool writing = false;
    // Set once, by the connection's own join.
    std::string room;
    int slot = -1;  // -1: the room's host

    // From any thread: queued on the connection's strand, written one message per write.
    void send(std::string text) {
        asio::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->queue.push_back(std::move(text));
            if (!self->writing) self->write_next();
        });
    }
    // Needs a non-empty queue and must run on the strand. The front text stays in the queue until
    // the write completes because the buffer points into it; adding to the back of a deque does
    // not move it.
    void write_next() {
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->queue.pop_front();
            // After an error the remaining texts are dropped, which also ends the chain of writes.
            if (ec) self->queue.clear();
            if (self->queue.empty()) {
                self->writing = false;
                return;
            }
            self->write_next();
        });
    }
};

// The mutex guards the map and its entries, as connections on different strands use them. Weak
// pointers keep the map from holding closed connections alive. Eight places mean that slots run
// from 0 to 7.
struct AnchorRooms {
    struct Entry {
        std::weak_ptr<AnchorConn> host;
        std::array<std::weak_ptr<AnchorConn>, 8> guests;
    };
    std::mutex mu;
    std::unordered_map<std::string, Entry> rooms;
};

// Joins get what the load client waits for; every later message goes on unchanged.
void anchor_message(const std::shared_ptr<AnchorConn>& c, const std::string& text, AnchorRooms& rooms) {
    // A room name means the connection has joined, and from then on its text is forwarded without
    // being parsed as a message. The lock covers only the lookup, and text for a peer that is gone
    // is dropped.
    if (!c->room.empty()) {
        std::shared_ptr<AnchorConn> to;
        if (c->slot >= 0) {
            std::lock_guard lock(rooms.mu);
            to = rooms.rooms[c->room].host.lock();
        } else {
            // The host names the guest: {"type":"signal","slot":N,...
            auto at = text.find(R"("slot":)");
            // The digit follows the seven characters of "slot": in the text, so "slot":3 gives 3.
            // One digit is enough for slots 0 to 7. Anything else falls outside the range and the
            // message is dropped.
            int slot = at == std::string::npos ? -1 : text[at + 7] - '0';
            if (slot < 0 || slot > 7) return;
            std::lock_guard lock(rooms.mu);
            to = rooms.rooms[c->room].guests[static_cast<std::size_t>(slot)].lock();
        }
        if (to) to->send(text);
        return;
    }
    auto m = ClientMessage::deserialize(text);
    if (!m) return;
    if (auto* h = std::get_if<ClientMessage::HostJoin>(&m->kind)) {
        c->room = h->room;
        {
            std::lock_guard lock(rooms.mu);
            // The host must be in the map before host-ready goes out, because the load client
            // opens its guests on that answer and then requires guest-ready to report the host
            // online. A later host of the same room takes over the place.
            rooms.rooms[c->room].host = c;
        }
        c->send(ServerMessage{ServerMessage::HostReady{}}.serialize());
    } else if (auto* g = std::get_if<ClientMessage::GuestJoin>(&m->kind)) {
        if (g->slot > 7) return;
        c->room = g->room;
        c->slot = g->slot;
        std::shared_ptr<AnchorConn> host;
        {
            std::lock_guard lock(rooms.mu);
            auto& entry = rooms.rooms[c->room];
            entry.guests[g->slot] = c;
            // Locking the weak pointer here yields an owning pointer, so the host can still be
            // used after the mutex is released.
            host = entry.host.lock();
        }
        c->send(ServerMessage{ServerMessage::GuestReady{{}, host != nullptr}}.serialize());
        if (host) host->send(ServerMessage{ServerMessage::GuestJoined{g->slot, g->name}}.serialize());
    }
}

asio::awaitable<void> anchor_connection(std::shared_ptr<AnchorConn> c, AnchorRooms& rooms) {
    beast::error_code ec;
    co_await c->ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    beast::flat_buffer buffer;
    while (!ec) {
        co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        anchor_message(c, beast::buffers_to_string(buffer.cdata()), rooms);
        // The buffer is reused, and without this the next message would be appended to the current
        // one.
        buffer.consume(buffer.size());
    }
    if (!c->room.empty()) {
        std::lock_guard lock(rooms.mu);
        auto it = rooms.rooms.find(c->room);
        if (it != rooms.rooms.end()) {
            auto& place = c->slot < 0 ? it->second.host : it->second.guests[static_cast<std::size_t>(c->slot)];
            // A newer connection may have taken the same place, and then it must stay. Otherwise
            // the reset is needed for the test below: c still owns this connection, so its weak
            // pointer would not count as expired yet.
            if (place.lock() == c) place.reset();
            bool empty = it->second.host.expired() &&
                         std::all_of(it->second.guests.begin(), it->second.guests.end(),
                                     [](const auto& g) { return g.expired(); });
            if (empty) rooms.rooms.erase(it);
        }
    }
    beast::get_lowest_layer(c->ws).close();
}

}  // namespace

// Blocks the calling thread until stop is set, which it checks every 20 ms. Each setup step runs
// only if the one before succeeded, so ec holds the first error.
int serve_anchor(std::uint16_t port, int threads, const std::atomic<bool>& stop) {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc);
    beast::error_code ec;
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        fmt::print(stderr, "anchor: cannot listen on {}: {}\n", port, ec.message());
        return 1;
    }
    AnchorRooms rooms;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                beast::error_code aec;
                auto socket =
                    co_await acceptor.async_accept(asio::make_strand(ioc), asio::redirect_error(asio::use_awaitable, aec));
                if (!acceptor.is_open()) co_return;
                if (aec) continue;
                // Nagle off, as on the server it stands beside.
                socket.set_option(tcp::no_delay(true), aec);
                auto c = std::make_shared<AnchorConn>(std::move(socket));
                // Fetched before the call, since the order in which arguments are evaluated is not
                // fixed and c might already have been moved from.
                auto ex = c->ws.get_executor();
                asio::co_spawn(ex, anchor_connection(std::move(c), rooms), asio::detached);
            }
        },
        asio::detached);
    std::vector<std::thread> pool;
    for (int i = 0; i < std::max(1, threads); ++i) pool.emplace_back([&] { ioc.run(); });
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Leaves open connections where they are. Their suspended coroutines are destroyed together
    // with the io_context when the function returns.
    ioc.stop();
    for (auto& t : pool) t.join();
    return 0;
}

}  // namespace kelvra_call_signal::load
