#pragma once
// The host's signalling client: one thread that keeps the host in its room on the signalling server,
// carries the engine's messages and the peers' payloads there, hands each server message to
// `handle_server_message`, runs `watch` every 2 s while connected, and reconnects for ever after a 2 s
// pause. It ends through its stop flag, which also ends the WebSocket's pending calls.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "call/engine.hpp"
#include "kelvra/call_signal/messages.hpp"
#include "kelvra/net/ws_client.hpp"

namespace kelvra_2::call {

// The one queue of an open connection. Everything the connection's thread must do arrives here in
// order: messages for the server, peers' payloads to wrap, frames the reader took off the socket, and
// the end of the reading side. Unbounded: putting never blocks; after close() puts are dropped.
class SignalQueue {
public:
    struct Payload {
        std::uint8_t slot = 0;
        kelvra::json::Value payload;
    };
    struct Frame {
        std::string text;
    };
    struct ReadEnded {
        std::string why;
    };
    using Event = std::variant<kelvra_call_signal::ClientMessage, Payload, Frame, ReadEnded>;

    // False once the queue is closed.
    bool put(Event event);
    // The next event, waiting until `until` at most; none on time-out or once closed.
    std::optional<Event> take(Clock::time_point until);
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
    bool closed_ = false;
};

// The host's registration: room, secret, one token per slot and the ICE list.
kelvra_call_signal::ClientMessage host_join(const CallConfig& config);

// Queues a message for the server; dropped without a word while no connection is up.
void send_server(Shared& shared, kelvra_call_signal::ClientMessage message);

// Queues a peer's payload for the guest of `slot`; dropped while no connection is up.
void send_payload(Shared& shared, std::uint8_t slot, kelvra::json::Value payload);

// The host's reaction to one message from the server.
void handle_server_message(Shared& shared, kelvra_call_signal::ServerMessage message);

// The periodic check while connected: ends holds whose time has passed.
void watch(Shared& shared);

// A URL with any user information ("user:pass@") taken out, for log lines.
std::string without_userinfo(std::string_view url);

class SignalClient {
public:
    // Starts the client's thread ("call-signal").
    explicit SignalClient(std::shared_ptr<Shared> shared);
    // Raises the stop flag, ends the connection and joins the thread (bounded by the WebSocket's own
    // stop polling).
    ~SignalClient();
    SignalClient(const SignalClient&) = delete;
    SignalClient& operator=(const SignalClient&) = delete;

private:
    void run();
    void connected(kelvra::net::WsClient& ws, const CallConfig& snapshot);
    void pause(std::chrono::milliseconds length);

    // Still the engine's client: not stopped, and no halt since it started. A halted client that has not
    // ended yet must not touch a newer network's state.
    bool current() const;

    std::shared_ptr<Shared> shared_;
    const std::uint64_t generation_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<SignalQueue> queue_;  // the open connection's, so the destructor can wake it
    std::thread thread_;
};

}  // namespace kelvra_2::call
