// kelvra-call-server: the signalling server on one address, for calls whose guests join over the
// internet. No files, no settings: the command line and the logging variables are all it reads.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "kelvra/call_signal/serve.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/core/log.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kUsage = "kelvra-call-server [--listen ADDR:PORT] [--self-signed]";
// Upper bound on the wait for open connections to end once shutdown begins; when they end sooner,
// the process exits sooner.
constexpr auto kGrace = std::chrono::seconds(2);

// "1.2.3.4:80" or "[::1]:80"; host names are not addresses.
kelvra::Result<tcp::endpoint> parse_socket_address(std::string_view text) {
    auto bad = [] { return kelvra::fail("invalid socket address syntax"); };
    std::string_view host, port;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        // The size check comes before the index, so "[::1]" with nothing after the bracket is
        // refused instead of read past its end. For "[::1]:80" the bracket is at 4, which gives
        // host "::1" and port "80".
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return bad();
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // A colon left in the host means an IPv6 address without brackets, where "::1:80" could
        // not be split into address and port with certainty.
        if (host.find(':') != std::string_view::npos) return bad();
    }
    // Five digits keep the value at 99999 or less, so the sum below cannot overflow before the
    // range check. Port 0 and leading zeros pass.
    if (port.empty() || port.size() > 5) return bad();
    unsigned long p = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return bad();
        p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p > 65535) return bad();
    boost::system::error_code ec;
    asio::ip::address address;
    if (text.starts_with('[')) {
        auto v6 = asio::ip::make_address_v6(std::string(host), ec);
        if (!ec) address = v6;
    } else {
        auto v4 = asio::ip::make_address_v4(std::string(host), ec);
        if (!ec) address = v4;
    }
    if (ec) return bad();
    return tcp::endpoint(address, static_cast<unsigned short>(p));
}

// Written from the parsed endpoint, so the log shows the address in use, not the spelling typed.
std::string canonical(const tcp::endpoint& ep) {
    if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// So the hub's connection cap, not the descriptor limit, is what bounds the server.
void raise_open_files_limit() {
    // Raising the soft limit up to the hard one needs no privilege. A failure is ignored and the
    // server runs with the limit it had.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

int error_exit(const kelvra::Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.text().c_str());
    return 1;
}

int run(int argc, char** argv) {
    kelvra::log::init_from_env();
    std::string listen = "127.0.0.1:8090";
    bool self_signed = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("%.*s\n", static_cast<int>(kUsage.size()), kUsage.data());
            return 0;
        }
        if (a == "--listen") {
            if (i + 1 < argc) listen = argv[++i];
        } else if (a == "--self-signed") {
            self_signed = true;
        } else {
            return error_exit(kelvra::Error::format("unknown argument {}", a));
        }
    }
    auto address = parse_socket_address(listen);
    if (!address) return error_exit(address.error());

    // Writing to a socket whose peer has gone would otherwise raise SIGPIPE and end the whole
    // process.
    signal(SIGPIPE, SIG_IGN);
    raise_open_files_limit();
    auto hub = std::make_shared<kelvra_call_signal::Hub>();
    auto log = kelvra::log::get("kelvra_call_relay");
    log->info("Kelvra 2 relay on {} ({})", canonical(*address), self_signed ? "https, self-signed" : "http");

    asio::io_context ioc;
    // Stop requests are caught before any worker runs, so none is lost.
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    auto listener = self_signed ? kelvra_call_signal::serve_https_self_signed(ioc, *address, hub, {"localhost"})
                                : kelvra_call_signal::serve_http(ioc, *address, hub);
    // No worker has started yet, so returning here leaves no thread to join.
    if (!listener) return error_exit(listener.error());

    // Set by the signal handler on a worker thread while this thread waits. The handler is armed
    // once, so the promise is set at most once.
    std::promise<void> stop_requested;
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (!ec) stop_requested.set_value();
    });
    // hardware_concurrency may return 0; without a worker nothing would run the signal handler and
    // the wait below would never end.
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&] { ioc.run(); });

    stop_requested.get_future().wait();
    (*listener)->stop();
    // The workers must still be running here, because each connection does its clean-up on them
    // and the loop below waits for the count to fall.
    hub->shutdown();
    auto until = std::chrono::steady_clock::now() + kGrace;
    while (hub->connection_count() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (hub->connection_count() > 0) {
        log->warn("{} connections still open after the grace time; stopping anyway", hub->connection_count());
    }
    // Makes run() return in every worker even with work pending, so the joins finish. The threads
    // use locals of this function by reference and must end before it returns.
    ioc.stop();
    for (auto& t : threads) t.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
