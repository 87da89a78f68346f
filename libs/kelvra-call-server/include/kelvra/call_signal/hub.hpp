#pragma once
// The signalling server's state: rooms in which one host and up to eight guests meet, the connections
// that are open, and the shutdown flag. Transport-free: the WebSocket code (websocket.hpp) feeds each
// connection's text messages to `Hub::handle` and drains the connection's `Outbox`.
//
// Locks: `rooms_mu_` is held for the whole handling of one message (but for the queueing of a relayed
// signal, which comes after it) and for a connection's clean-up; an Outbox's own mutex may be taken
// under it (never the other way round). `conns_mu_` is never held
// together with either.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/call_signal/limits.hpp"
#include "kelvra/call_signal/messages.hpp"

namespace kelvra_call_signal {

// One connection's outgoing queue. Many producers (its own loop and every connection that finds it in
// a room) push without waiting; its writer is the one consumer. Bounded: past the limits the
// connection is ended as if a write had failed.
class Outbox {
public:
    struct Hooks {
        // Called after a push when the writer is waiting; must only schedule work, never block.
        std::function<void()> wake;
        // Called once when the queue overflows; ends the connection. Same rule as `wake`.
        std::function<void()> abort;
    };

    Outbox(std::size_t max_messages, std::size_t max_bytes, Hooks hooks);

    // Queues the message; `bytes` is an upper bound of its written size. Discarded once closed.
    void send(ServerMessage message, std::size_t bytes);
    void send(ServerMessage message);

    // The writer's side: the next message, or nothing. With nothing and `closed` false, the writer is
    // marked waiting and the next push calls `wake`.
    struct Next {
        std::optional<ServerMessage> message;
        bool closed = false;
    };
    Next take();

    // Refuses every later message, drops the queued ones and lets a waiting writer end.
    void close();
    // close(), then ends the connection through the abort hook (shutdown, overflow).
    void abort();
    bool overflowed() const;

private:
    const std::size_t max_messages_;
    const std::size_t max_bytes_;
    const Hooks hooks_;
    mutable std::mutex mu_;
    std::deque<std::pair<ServerMessage, std::size_t>> queue_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    bool overflowed_ = false;
    bool waiting_ = false;
};

using Sender = std::shared_ptr<Outbox>;

enum class RoleKind { None, Host, Guest };
std::string_view role_name(RoleKind kind);

struct Role {
    RoleKind kind = RoleKind::None;
    std::string room;
    std::uint8_t slot = 0;  // guests only
    bool operator==(const Role&) const = default;
};

struct HostEntry {
    std::uint64_t connection = 0;
    Sender sender;
};

struct GuestEntry {
    std::uint64_t connection = 0;
    Sender sender;
    std::string name;  // as cleaned at join
};

struct Room {
    std::string secret;
    std::optional<HostEntry> host;
    std::map<std::uint8_t, std::string> tokens;  // slots 0 to 7 only
    std::map<std::uint8_t, GuestEntry> guests;
    std::vector<IceServer> ice_servers;
};

// One connection as the hub sees it, owned by the connection's loop.
struct Session {
    std::uint64_t id = 0;
    Role role;
    Sender out;
};

class Hub;

// A place among the hub's connections, held from the upgrade to the end of the connection.
class Admission {
public:
    Admission() = default;
    Admission(Admission&& other) noexcept;
    Admission& operator=(Admission&& other) noexcept;
    ~Admission();

private:
    friend class Hub;
    Admission(std::shared_ptr<Hub> hub, std::string source);
    void release();

    std::shared_ptr<Hub> hub_;
    std::string source_;
};

// Made with std::make_shared (admissions keep the hub alive) and shared by the router, every connection
// and, in the call program, its engine.
class Hub : public std::enable_shared_from_this<Hub> {
public:
    Hub() = default;
    explicit Hub(Limits limits) : limits_(limits) {}
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    const Limits& limits() const { return limits_; }

    // Sets the shutdown flag and ends every open connection; each runs its clean-up, so the rooms
    // empty. Connections opened later end at once. Never fails.
    void shutdown();
    bool is_shut_down() const;

    // ---- connections (the WebSocket code's side)

    // A place for one more connection from `source` (empty: exempt from the per-address cap), or
    // nothing when the hub or that address is full.
    std::optional<Admission> admit(std::string source);
    // Starts a connection with its outgoing queue: a new id, role None. Nothing once shut down (the
    // caller then ends the connection at once).
    std::optional<Session> open(Sender out);
    // Handles one text message of the connection.
    void handle(Session& session, std::string_view text);
    // The clean-up at the end of a connection: gives up its place in its room, tells the other side,
    // drops an empty room. Closes the session's outbox.
    void close(Session& session);

    // ---- observation (tests, load checks)
    std::size_t room_count() const;
    std::size_t connection_count() const;  // admitted, not yet ended
    std::optional<Room> room(std::string_view id) const;

private:
    friend class Admission;

    void release(const std::string& source);
    void host_join(Session& s, ClientMessage::HostJoin& m);
    void guest_join(Session& s, ClientMessage::GuestJoin& m);
    void signal(Session& s, ClientMessage::Signal& m, std::size_t bytes);
    void kick(Session& s, const ClientMessage::Kick& m);
    void chat(Session& s, const ClientMessage::Chat& m);
    bool too_big(const ClientMessage& m) const;

    const Limits limits_;

    mutable std::mutex rooms_mu_;
    std::map<std::string, Room, std::less<>> rooms_;

    mutable std::mutex conns_mu_;
    std::uint64_t next_id_ = 0;
    bool shutdown_ = false;
    std::map<std::uint64_t, std::weak_ptr<Outbox>> open_;  // for shutdown
    std::size_t admitted_ = 0;
    std::map<std::string, std::size_t, std::less<>> per_source_;
};

}  // namespace kelvra_call_signal
