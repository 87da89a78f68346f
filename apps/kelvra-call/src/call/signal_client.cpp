/*
 * Keeps the host registered in its signalling room and turns the traffic there into changes of the
 * shared call state. SignalClient's thread connects, serves the connection and pauses in a loop;
 * for each open connection it publishes a fresh SignalQueue in Shared, where send_server and
 * send_payload find it. A reader thread puts incoming frames into the same queue, so
 * handle_server_message and the socket writes run one after another on the client's thread. The
 * generation number in Shared, copied at construction, tells a client that it is outdated and must
 * leave that state alone.
 */
#include "call/signal_client.hpp"

#include <pthread.h>

#include <utility>

#include "call/payloads.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/redact.hpp"

namespace kelvra_2::call {

namespace msg = kelvra_call_signal;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLogTarget = "kelvra_2::call";
constexpr auto kPause = 2s;
constexpr auto kWatchEvery = 2s;
// The signalling connection has no read deadline of its own: the hub pings a silent host and the
// WebSocket layer answers, so a quiet room is not a dead one. This only keeps the arithmetic finite.
constexpr std::chrono::milliseconds kNoReadDeadline = std::chrono::hours(24 * 365);

// Every secret of the settings, for scrubbing failure texts before they are logged or shown.
std::vector<std::string> secrets_of(const CallConfig& c) {
    std::vector<std::string> out{c.secret, c.turn_user, c.turn_pass};
    out.insert(out.end(), c.tokens.begin(), c.tokens.end());
    return out;
}

void set_status(Shared& shared, ServerStatus s) { *shared.status.lock() = std::move(s); }

// A peer must be older than this before a guest's restart request is honoured, which limits how
// often a guest can make the host rebuild one.
constexpr auto kRestartSpacing = 3s;

// Acts on one payload from a guest. The caller must have checked the slot against kSlots, since
// slots and offers are indexed with it directly. A kind other than the four tested here has no
// effect.
void guest_payload(Shared& shared, std::uint8_t slot, const kelvra::json::Value& p) {
    const auto kind = payload::kind(p);
    if (kind == "media") {
        shared.slots.lock()->at(slot).screen = payload::read_screen(p);
        return;
    }
    if (kind == "restart") {
        bool due = false;
        {
            auto slots = shared.slots.lock();
            const Slot& s = (*slots)[slot];
            // A restart needs a guest in the slot and a peer older than the spacing: requests 1 s
            // and 2 s after the start are ignored, one at 3.5 s is granted.
            due = s.guest_name && Clock::now() - s.peer_started > kRestartSpacing;
        }
        // The decision was made under the slots lock, but the start runs after that lock is
        // released.
        if (due) start_peer(shared, slot);
        return;
    }
    // This lock is held to the end of the function, so the slot's peer cannot be swapped between
    // the check below and the call on it.
    auto slots = shared.slots.lock();
    const Slot& s = (*slots)[slot];
    if (!s.peer) return;
    if (kind == "ice") {
        if (auto c = payload::read_ice(p)) s.peer->add_candidate(c->line_index, c->candidate);
    } else if (kind == "answer") {
        auto sdp = payload::read_answer(p);
        if (!sdp) return;
        std::uint64_t number = 0;
        {
            // Answers carry no number of their own, so the nth answer since the guest joined is
            // taken as the reply to the nth offer. The count's lock is taken inside the slots lock
            // here; other code must not nest the two the other way round.
            auto& count = shared.offers[slot];
            std::lock_guard lock(count.lock);
            number = ++count.answered;
        }
        // An answer to an offer of a peer since replaced would give this peer the wrong credentials.
        const std::uint64_t own = s.peer_offer ? s.peer_offer->load() : 0;
        // If this peer sent offer 2 and the first answer arrives now, number is 1 and the answer
        // is dropped; the next one counts as 2 and is applied.
        if (number < own) return;
        s.peer->apply_answer(*sdp);
    }
}

}  // namespace

// ---------------------------------------------------------------- queue

bool SignalQueue::put(Event event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        events_.push_back(std::move(event));
    }
    ready_.notify_one();
    return true;
}

// Closing wins over waiting events, and a waiting event wins over the deadline: with something
// queued this returns at once even if `until` has passed.
std::optional<SignalQueue::Event> SignalQueue::take(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, until, [&] { return closed_ || !events_.empty(); });
    if (closed_ || events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// Pending events are discarded, not drained, so messages still queued at this point do not reach
// the server.
void SignalQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        events_.clear();
    }
    ready_.notify_all();
}

// ---------------------------------------------------------------- messages

msg::ClientMessage host_join(const CallConfig& config) {
    // A token's position in the settings is its slot number, so reordering the tokens moves guests
    // to other slots.
    msg::ClientMessage::HostJoin join;
    join.room = config.room;
    join.secret = config.secret;
    for (std::size_t i = 0; i < config.tokens.size(); ++i)
        join.slots.push_back(msg::SlotToken{static_cast<std::uint8_t>(i), config.tokens[i]});
    join.ice_servers = config.ice_servers();
    return msg::ClientMessage{std::move(join)};
}

void send_server(Shared& shared, msg::ClientMessage message) {
    // The pointer is copied and the lock on `outgoing` is released at the end of this statement.
    // The copy keeps the queue alive if the connection ends meanwhile, and the put is then
    // refused.
    std::shared_ptr<SignalQueue> queue = *shared.outgoing.lock();
    if (queue) queue->put(std::move(message));
}

void send_payload(Shared& shared, std::uint8_t slot, kelvra::json::Value payload) {
    std::shared_ptr<SignalQueue> queue = *shared.payloads.lock();
    if (queue) queue->put(SignalQueue::Payload{slot, std::move(payload)});
}

void handle_server_message(Shared& shared, msg::ServerMessage message) {
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::ServerMessage::HostReady>) {
                set_status(shared, status::Online{});
            } else if constexpr (std::is_same_v<M, msg::ServerMessage::Error>) {
                set_status(shared, status::Error{std::move(m.code)});
            } else if constexpr (std::is_same_v<M, msg::ServerMessage::GuestJoined>) {
                if (m.slot >= kSlots) return;
                // Read before the slots lock is taken, so the config lock and the slots lock are
                // not held together.
                const bool waiting_room = shared.config.lock()->waiting_room;
                {
                    auto slots = shared.slots.lock();
                    Slot& s = (*slots)[m.slot];
                    const auto now = Clock::now();
                    const bool held = s.keep_until && *s.keep_until > now;
                    // A guest skips the waiting room when already admitted with a peer still
                    // present, when returning before the hold runs out, or when there is no
                    // waiting room. With a hold of 30 s left, a return after 10 s is admitted and
                    // one after 40 s must wait again.
                    s.admitted = (s.admitted && s.peer) || held || !waiting_room;
                    s.keep_until.reset();
                    s.guest_name = std::move(m.name);
                    s.joined_at = now;
                    s.screen = false;
                }
                {
                    // A new connection of the guest: its answers count from here.
                    auto& count = shared.offers[m.slot];
                    std::lock_guard lock(count.lock);
                    count.sent = 0;
                    count.answered = 0;
                }
                // The offer counts must be back at zero before the new peer is started, or its
                // offers would be numbered after those of the previous connection.
                start_peer(shared, m.slot);
                send_state(shared, m.slot);
                const Quality q = shared.config.lock()->slot_settings[m.slot].quality;
                send_server(shared, msg::ClientMessage{msg::ClientMessage::Signal{m.slot, payload::quality(q)}});
            } else if constexpr (std::is_same_v<M, msg::ServerMessage::GuestLeft>) {
                if (m.slot >= kSlots) return;
                // Declared outside the lock's scope on purpose: dropping the last reference runs
                // the peer's destructor, which joins threads and may wait, and that must not
                // happen while the slots are locked.
                std::shared_ptr<peer::Peer> gone;
                {
                    auto slots = shared.slots.lock();
                    gone = (*slots)[m.slot].guest_left(true);
                }
                auto tb = shared.talkback.lock();
                if (tb->on && tb->slot == m.slot) tb->on = false;
            } else if constexpr (std::is_same_v<M, msg::ServerMessage::Signal>) {
                if (m.slot >= kSlots) return;
                guest_payload(shared, m.slot, m.payload);
            } else if constexpr (std::is_same_v<M, msg::ServerMessage::Chat>) {
                if (m.slot >= kSlots) return;
                ChatLine line{std::move(m.text), now_hm(), false};
                auto slots = shared.slots.lock();
                Slot& s = (*slots)[m.slot];
                // A guest cannot grow the host's memory without bound: the newest lines are kept.
                add_chat(s, std::move(line));
                ++s.unread;
            }
            // Messages meant for guests (guest-ready, host-online, host-left, kicked, rejected) change
            // nothing here.
        },
        message.kind);
}

void watch(Shared& shared) {
    const auto now = Clock::now();
    auto slots = shared.slots.lock();
    for (Slot& s : *slots) {
        // A hold matters just while the guest is away; on a return the join handling clears it.
        if (!s.guest_name && s.keep_until && *s.keep_until < now) s.keep_until.reset();
    }
}

std::string without_userinfo(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const auto host_start = scheme + 3;
    const auto host_end = url.find_first_of("/?#", host_start);
    const auto at = url.substr(0, host_end).rfind('@');
    if (at == std::string_view::npos || at < host_start) return std::string(url);
    return std::string(url.substr(0, host_start)) + std::string(url.substr(at + 1));
}

// ---------------------------------------------------------------- client

SignalClient::SignalClient(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), generation_(shared_->generation.load()) {
    // Started in the body, when the other members are already initialised, because run() uses them
    // at once.
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "call-signal");
}

SignalClient::~SignalClient() {
    {
        // The flag is raised under the mutex so that pause() cannot test it and then miss the
        // notification, and so that connected() either sees the stop or has its queue closed here.
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (queue_) queue_->close();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SignalClient::current() const { return !stop_ && shared_->generation.load() == generation_; }

void SignalClient::pause(std::chrono::milliseconds length) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, length, [&] { return stop_.load(); });
}

void SignalClient::run() {
    auto log = kelvra::log::get(kLogTarget);
    while (!stop_) {
        // The settings are copied afresh for each attempt, so a change takes effect at the next
        // reconnect and no lock is held while connecting.
        const CallConfig snapshot = *shared_->config.lock();
        const std::string url = snapshot.signal_url();
        kelvra::net::WsOptions options;
        options.stop = &stop_;
        options.read_timeout = kNoReadDeadline;
        options.roots = kelvra::net::Roots::Bundled;
        auto ws = kelvra::net::WsClient::connect(url, options);
        if (stop_) break;
        if (!ws) {
            const std::string why = kelvra::redact(ws.error().text(), secrets_of(snapshot));
            log->warn("signalling {}: {}", without_userinfo(url), why);
            if (snapshot.mode == ServerMode::Relay && current()) set_status(*shared_, status::Error{why});
        } else {
            connected(**ws, snapshot);
        }
        pause(kPause);
    }
}

void SignalClient::connected(kelvra::net::WsClient& ws, const CallConfig& snapshot) {
    auto queue = std::make_shared<SignalQueue>();
    {
        std::lock_guard lock(mutex_);
        // Checked under the mutex that the destructor takes: a queue stored here is one that the
        // destructor can still close.
        if (!current()) return;
        queue_ = queue;
    }
    *shared_->outgoing.lock() = queue;
    *shared_->payloads.lock() = queue;
    queue->put(host_join(snapshot));

    // The reading side: frames go through the queue, so they are handled in turn with everything else.
    std::thread reader([&ws, queue] {
        for (;;) {
            auto m = ws.read();
            if (!m) {
                queue->put(SignalQueue::ReadEnded{m.error().text()});
                return;
            }
            // Frames that are not text are skipped.
            if (m->text) queue->put(SignalQueue::Frame{std::move(m->data)});
        }
    });
    pthread_setname_np(reader.native_handle(), "call-signal-rd");

    auto next_watch = Clock::now();
    bool up = true;
    while (up && current()) {
        auto event = queue->take(next_watch);
        if (!current()) break;
        if (!event) {
            watch(*shared_);
            next_watch = Clock::now() + kWatchEvery;
            continue;
        }
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, msg::ClientMessage>) {
                    // A failed write ends the connection just as the end of the reading side does.
                    if (!ws.write_text(e.serialize())) up = false;
                } else if constexpr (std::is_same_v<E, SignalQueue::Payload>) {
                    // The wrapped payload goes to the back of the queue and is written on a later
                    // pass, which keeps payloads in their order among themselves.
                    queue->put(msg::ClientMessage{msg::ClientMessage::Signal{e.slot, std::move(e.payload)}});
                } else if constexpr (std::is_same_v<E, SignalQueue::Frame>) {
                    auto parsed = msg::ServerMessage::deserialize(e.text);
                    if (parsed) handle_server_message(*shared_, std::move(*parsed));
                } else {
                    up = false;
                }
            },
            *event);
    }

    // Connection end: the queues go first, so nothing more is put for a connection that is gone.
    {
        std::lock_guard lock(mutex_);
        queue_.reset();
    }
    queue->close();
    {
        auto out = shared_->outgoing.lock();
        // The pointer is cleared only if it is still this connection's, since a newer client may
        // have published its own queue.
        if (*out == queue) out->reset();
    }
    {
        auto pay = shared_->payloads.lock();
        if (*pay == queue) pay->reset();
    }
    ws.close();
    // The reader uses `ws` by reference, so it must have ended before this function returns;
    // closing the socket first ends its read.
    reader.join();
    // After a halt the engine has already let every guest go, perhaps before a new network started.
    if (!current()) return;
    std::vector<std::shared_ptr<peer::Peer>> gone;
    {
        auto slots = shared_->slots.lock();
        // The peers are collected under the lock and released after it, because their destructors
        // can block.
        for (Slot& s : *slots) gone.push_back(s.guest_left(true));
    }
    gone.clear();
    set_status(*shared_, status::Connecting{});
}

}  // namespace kelvra_2::call
