/*
 * Runs one start of the network from binding to teardown on a thread of its own. The constructor
 * starts run, which brings up the listeners and the client, sleeps until halt sets halted_, then
 * takes them down. halted_ and listeners_ are what halt and run share, under mutex_.
 */
#include "call/network.hpp"

#include <pthread.h>

#include <utility>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "call/signal_client.hpp"

namespace kelvra_2::call {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// How long a halted start's listeners may take to close before the next start binds anyway (and then
// reports the port as taken).
constexpr auto kOldListenersLimit = 10s;

}  // namespace

// Port 0 would let the system pick a port, and 65535 has no port after it.
bool local_port_usable(std::uint16_t port) { return port != 0 && port != 65535; }

Network::Network(std::shared_ptr<Shared> shared, asio::io_context& ioc, CallConfig snapshot,
                 std::vector<std::shared_ptr<Network>> previous)
    : shared_(std::move(shared)), ioc_(ioc), snapshot_(std::move(snapshot)), previous_(std::move(previous)) {
    // Set before the thread starts and not changed afterwards, so run and hub() read it without a
    // lock.
    if (snapshot_.mode == ServerMode::Local) hub_ = std::make_shared<kelvra_call_signal::Hub>();
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "call-net");
}

Network::~Network() {
    halt();
    if (thread_.joinable()) thread_.join();
}

void Network::halt() {
    std::vector<std::shared_ptr<kelvra_call_signal::Listener>> listeners;
    {
        std::lock_guard lock(mutex_);
        if (halted_) return;
        halted_ = true;
        // Copied so that the listeners are stopped without holding mutex_, which the thread needs
        // to wake up.
        listeners = listeners_;
    }
    wake_.notify_all();
    // Every guest's WebSocket ends through its usual clean-up; stopping a listener closes only its socket.
    if (hub_) hub_->shutdown();
    for (auto& l : listeners) l->stop();
}

bool Network::wait_halted() {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so a halt that came earlier is not missed.
    wake_.wait(lock, [&] { return halted_; });
    return true;
}

void Network::run() {
    std::unique_ptr<SignalClient> client;
    if (snapshot_.mode == ServerMode::Relay) {
        client = std::make_unique<SignalClient>(shared_);
        // Earlier starts end on their own threads; nothing here waits for them.
        previous_.clear();
    } else {
        // The old listeners must have closed before the same ports are bound again.
        for (auto& p : previous_) p.reset();
        // The waiting happens in ~Network, which joins the old thread, so previous_ must have held
        // the last reference to each.
        previous_.clear();
        const auto https_at = tcp::endpoint(asio::ip::address_v4::any(), snapshot_.port);
        // Port 8443 puts the plain listener on 8444. 65535 would wrap to 0 here, but is refused
        // before anything is bound.
        const auto plain_at = tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(snapshot_.port + 1));
        std::vector<std::string> names{"localhost"};
        if (auto ip = lan_ip()) names.push_back(*ip);
        bool halted;
        {
            std::lock_guard lock(mutex_);
            // Waiting for earlier starts can take a while; a halt in that time skips the binding.
            halted = halted_;
        }
        std::optional<std::string> failure;
        if (!halted && !local_port_usable(snapshot_.port)) {
            failure = fmt::format("port {} cannot be used: the local server needs it and the port after it", snapshot_.port);
        } else if (!halted) {
            auto https = kelvra_call_signal::serve_https_self_signed(ioc_, https_at, hub_, names);
            if (!https) {
                failure = https.error().text();
            } else {
                auto plain = kelvra_call_signal::serve_http(ioc_, plain_at, hub_);
                // Both listeners or none: if this one fails, the HTTPS one is closed again and its
                // port freed.
                if (!plain) {
                    (*https)->stop();
                    (*https)->wait();
                    failure = plain.error().text();
                } else {
                    // Storing the listeners and reading halted_ under one lock leaves no gap: a
                    // later halt finds the listeners, and an earlier one is seen here, so this
                    // thread stops them.
                    std::lock_guard lock(mutex_);
                    listeners_ = {*https, *plain};
                    halted = halted_;
                }
            }
        }
        if (failure && !halted) {
            *shared_->status.lock() = status::Error{*failure};
        } else if (!halted) {
            // Reached only with both listeners bound. After a failure there is no client, and the
            // thread just waits for the halt.
            client = std::make_unique<SignalClient>(shared_);
        }
        if (halted) {
            for (auto& l : listeners_) l->stop();
        }
    }
    wait_halted();
    client.reset();
    std::vector<std::shared_ptr<kelvra_call_signal::Listener>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (auto& l : listeners) {
        // halt may already have stopped this listener, so stop must accept a second call. The
        // limit holds for each listener, not for both together.
        l->stop();
        l->wait(kOldListenersLimit);
    }
    // Set last, so finished() cannot be true while the client still exists.
    finished_ = true;
}

}  // namespace kelvra_2::call
