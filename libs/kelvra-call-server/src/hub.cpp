/*
 * Pairs one host with its guests in a room and passes their messages across. A connection is
 * admitted, opened into a Session, feeds each text to handle(), and leaves through close().
 * Nothing here writes to a socket: messages are queued in the receiver's Outbox, which that
 * connection's writer drains with take(). One lock guards the rooms and another the connection
 * counts and open outboxes; the two are not held together. An Outbox has its own lock, which may
 * be taken while the rooms lock is held.
 */
#include "kelvra/call_signal/hub.hpp"

#include <utility>

#include "kelvra/call_signal/helpers.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/random.hpp"

namespace kelvra_call_signal {

namespace {

// Logs name a connection by id and role only: bodies carry secrets, tokens, names and chat.
const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = kelvra::log::get("kelvra_call_signal");
    return log;
}

// Written size of a JSON string with its quotes.
std::size_t string_size(std::string_view s) {
    std::size_t n = 2 + s.size();
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            n += 1;
        } else if (c < 0x20) {
            n += 5;
        }
    }
    return n;
}

// An estimate rather than an exact length: a flat 40 per server plus its quoted texts. One server
// with a single 28-byte URL gives 2 + 40 + 30 + 1 = 73.
std::size_t ice_size(const std::vector<IceServer>& list) {
    std::size_t n = 2;
    for (const auto& s : list) {
        n += 40;
        for (const auto& u : s.urls) n += string_size(u) + 1;
        if (s.username) n += string_size(*s.username);
        if (s.credential) n += string_size(*s.credential);
    }
    return n;
}

// Envelope, keys, punctuation and a three-digit slot.
constexpr std::size_t kEnvelope = 64;

// Sizes a message for the queue's byte bound without serializing it. Only kinds with text of
// variable length add to the envelope.
std::size_t size_of(const ServerMessage& m) {
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ServerMessage::GuestReady>) {
                return kEnvelope + ice_size(v.ice_servers);
            } else if constexpr (std::is_same_v<T, ServerMessage::GuestJoined>) {
                return kEnvelope + string_size(v.name);
            } else if constexpr (std::is_same_v<T, ServerMessage::Chat>) {
                return kEnvelope + string_size(v.text);
            } else if constexpr (std::is_same_v<T, ServerMessage::Error>) {
                return kEnvelope + string_size(v.code);
            } else {
                // Signals are queued with the size of the text they came in; their payload is never
                // written longer than it was read.
                return kEnvelope;
            }
        },
        m.kind);
}

ServerMessage error(std::string_view code) { return ServerMessage{ServerMessage::Error{std::string(code)}}; }

bool same_secret(std::string_view a, std::string_view b) { return kelvra::random::equal_ct(a, b); }

}  // namespace

std::string_view role_name(RoleKind kind) {
    switch (kind) {
        case RoleKind::Host: return "host";
        case RoleKind::Guest: return "guest";
        default: return "none";
    }
}

// ---------------------------------------------------------------- Outbox

Outbox::Outbox(std::size_t max_messages, std::size_t max_bytes, Hooks hooks)
    : max_messages_(max_messages), max_bytes_(max_bytes), hooks_(std::move(hooks)) {}

void Outbox::send(ServerMessage message) {
    // Measured first, because the move on the next line hands the texts over.
    std::size_t bytes = size_of(message);
    send(std::move(message), bytes);
}

// Queues the message, or closes the queue for good when either bound would be passed. A closed
// queue drops the message silently, so callers may send to a connection that has just ended.
void Outbox::send(ServerMessage message, std::size_t bytes) {
    bool wake = false;
    bool overflow = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        // Both bounds are inclusive and tested before adding: with a limit of 256, the 256th
        // waiting message fits and the 257th overflows. What was waiting is thrown away too.
        if (queue_.size() + 1 > max_messages_ || bytes_ + bytes > max_bytes_) {
            closed_ = true;
            overflowed_ = true;
            overflow = true;
            queue_.clear();
            bytes_ = 0;
        } else {
            queue_.emplace_back(std::move(message), bytes);
            bytes_ += bytes;
        }
        // Set by take() when it found nothing. Clearing it here means a burst of five sends wakes
        // the writer once. An overflow wakes it as well, so that it sees the closed queue.
        if (waiting_) {
            waiting_ = false;
            wake = true;
        }
    }
    // Hooks run after the lock is released, so one that calls back into this outbox cannot
    // deadlock.
    if (wake && hooks_.wake) hooks_.wake();
    if (overflow && hooks_.abort) hooks_.abort();
}

// Does not block. An empty queue sets waiting_ under the same lock send() uses, so a message
// arriving right after this returns still triggers the wake hook; the caller must then wait for
// that wake before it can expect more.
Outbox::Next Outbox::take() {
    std::lock_guard lock(mu_);
    Next next;
    if (closed_) {
        next.closed = true;
        return next;
    }
    if (queue_.empty()) {
        waiting_ = true;
        return next;
    }
    next.message = std::move(queue_.front().first);
    bytes_ -= queue_.front().second;
    queue_.pop_front();
    return next;
}

// Discards whatever still waits, so a last message must have been taken before this is called. A
// second call does nothing more, because take() no longer sets waiting_ once the queue is closed.
void Outbox::close() {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        queue_.clear();
        bytes_ = 0;
        wake = std::exchange(waiting_, false);
    }
    if (wake && hooks_.wake) hooks_.wake();
}

void Outbox::abort() {
    close();
    if (hooks_.abort) hooks_.abort();
}

bool Outbox::overflowed() const {
    std::lock_guard lock(mu_);
    return overflowed_;
}

// ---------------------------------------------------------------- Admission

Admission::Admission(std::shared_ptr<Hub> hub, std::string source)
    : hub_(std::move(hub)), source_(std::move(source)) {}

// The moved-from object is left without a hub, so its destructor gives nothing back and each place
// is returned once.
Admission::Admission(Admission&& other) noexcept
    : hub_(std::move(other.hub_)), source_(std::move(other.source_)) {}

Admission& Admission::operator=(Admission&& other) noexcept {
    if (this != &other) {
        // The place held so far is given back before the other one is taken over.
        release();
        hub_ = std::move(other.hub_);
        source_ = std::move(other.source_);
    }
    return *this;
}

Admission::~Admission() { release(); }

void Admission::release() {
    if (hub_) hub_->release(source_);
    hub_.reset();
}

// ---------------------------------------------------------------- Hub: connections

void Hub::shutdown() {
    std::vector<Sender> open;
    {
        std::lock_guard lock(conns_mu_);
        // Set under the lock open() takes: a connection is either already in open_ and aborted
        // below, or finds this flag and is refused.
        shutdown_ = true;
        for (auto& [id, weak] : open_) {
            if (auto s = weak.lock()) open.push_back(std::move(s));
        }
    }
    logger()->debug("shutting down {} connections", open.size());
    // Aborted outside the lock, on strong references gathered above, since abort() runs hooks.
    for (auto& s : open) s->abort();
}

bool Hub::is_shut_down() const {
    std::lock_guard lock(conns_mu_);
    return shutdown_;
}

std::optional<Admission> Hub::admit(std::string source) {
    std::lock_guard lock(conns_mu_);
    if (admitted_ >= limits_.max_connections) return std::nullopt;
    if (!source.empty()) {
        auto& n = per_source_[source];
        if (n >= limits_.max_per_address) {
            // The lookup above creates a zero entry. With a cap of 0 it is removed again, so
            // refused addresses do not pile up in the map.
            if (n == 0) per_source_.erase(source);
            return std::nullopt;
        }
        ++n;
    }
    ++admitted_;
    // The temporary is destroyed while conns_mu_ is still held. That works only because moving it
    // into the result empties its hub; otherwise release() would lock the same mutex again.
    return Admission(shared_from_this(), std::move(source));
}

void Hub::release(const std::string& source) {
    std::lock_guard lock(conns_mu_);
    --admitted_;
    if (!source.empty()) {
        auto it = per_source_.find(source);
        // The entry goes with its last connection, so the map holds only addresses that are in
        // use.
        if (it != per_source_.end() && --it->second == 0) per_source_.erase(it);
    }
}

std::optional<Session> Hub::open(Sender out) {
    Session s;
    {
        std::lock_guard lock(conns_mu_);
        if (shutdown_) return std::nullopt;
        // Room entries store this id, and comparing it later tells whether a session still holds
        // its place.
        s.id = ++next_id_;
        open_.emplace(s.id, out);
    }
    s.out = std::move(out);
    logger()->debug("connection {} opened", s.id);
    return s;
}

std::size_t Hub::connection_count() const {
    std::lock_guard lock(conns_mu_);
    // Counts admitted connections, including those whose handshake has not finished and which have
    // no session yet.
    return admitted_;
}

std::size_t Hub::room_count() const {
    std::lock_guard lock(rooms_mu_);
    return rooms_.size();
}

std::optional<Room> Hub::room(std::string_view id) const {
    std::lock_guard lock(rooms_mu_);
    auto it = rooms_.find(id);
    if (it == rooms_.end()) return std::nullopt;
    // A copy made under the lock; later changes to the room do not show in it.
    return it->second;
}

void Hub::close(Session& s) {
    {
        std::lock_guard lock(rooms_mu_);
        auto it = rooms_.find(s.role.room);
        if (s.role.kind == RoleKind::Guest && it != rooms_.end()) {
            Room& room = it->second;
            auto g = room.guests.find(s.role.slot);
            // The slot may belong to a newer connection by now. If connection 5 was replaced by 9,
            // closing 5 must neither remove 9 nor tell the host that the guest left.
            if (g != room.guests.end() && g->second.connection == s.id) {
                room.guests.erase(g);
                if (room.host) room.host->sender->send(ServerMessage{ServerMessage::GuestLeft{s.role.slot}});
            }
            if (!room.host && room.guests.empty()) rooms_.erase(it);
        } else if (s.role.kind == RoleKind::Host && it != rooms_.end()) {
            Room& room = it->second;
            if (room.host && room.host->connection == s.id) {
                room.host.reset();
                for (auto& [slot, g] : room.guests) g.sender->send(ServerMessage{ServerMessage::HostLeft{}});
                // With guests still present the room stays, keeping its secret and tokens, so a
                // host with the same secret can come back to them.
                if (room.guests.empty()) rooms_.erase(it);
            }
        }
    }
    s.out->close();
    {
        std::lock_guard lock(conns_mu_);
        open_.erase(s.id);
    }
    // The overflow mark outlives close(), so it can still be read here.
    if (s.out->overflowed()) {
        logger()->info("connection {} ({}) dropped: it read too slowly", s.id, role_name(s.role.kind));
    }
    logger()->debug("connection {} ({}) closed", s.id, role_name(s.role.kind));
}

namespace {

// Where a message for the other side goes: a current guest's to its room's host, the host's to the
// guest of the named `slot`, which a guest's message sets to its own. Nothing when there is no such
// connection. Called with the rooms lock held.
Sender other_side(std::map<std::string, Room, std::less<>>& rooms, const Session& s, std::uint8_t& slot) {
    auto it = rooms.find(s.role.room);
    if (it == rooms.end()) return nullptr;
    Room& room = it->second;
    if (s.role.kind == RoleKind::Guest) {
        auto g = room.guests.find(s.role.slot);
        // A guest that was kicked or replaced keeps its Guest role, so the id check is what stops
        // its messages. Overwriting slot below keeps a guest from speaking for another slot.
        if (g == room.guests.end() || g->second.connection != s.id || !room.host) return nullptr;
        slot = s.role.slot;
        return room.host->sender;
    }
    if (!room.host || room.host->connection != s.id) return nullptr;
    auto g = room.guests.find(slot);
    return g == room.guests.end() ? nullptr : g->second.sender;
}

}  // namespace

// ---------------------------------------------------------------- Hub: messages

bool Hub::too_big(const ClientMessage& m) const {
    const Limits& l = limits_;
    if (auto* h = std::get_if<ClientMessage::HostJoin>(&m.kind)) {
        if (h->room.size() > l.room_bytes || h->secret.size() > l.secret_bytes) return true;
        for (const auto& t : h->slots) {
            if (t.token.size() > l.secret_bytes) return true;
        }
        if (h->ice_servers.size() > l.ice_servers) return true;
        for (const auto& s : h->ice_servers) {
            if (s.urls.size() > l.ice_urls) return true;
            for (const auto& u : s.urls) {
                if (u.size() > l.ice_text_bytes) return true;
            }
            if (s.username && s.username->size() > l.ice_text_bytes) return true;
            if (s.credential && s.credential->size() > l.ice_text_bytes) return true;
        }
    } else if (auto* g = std::get_if<ClientMessage::GuestJoin>(&m.kind)) {
        if (g->room.size() > l.room_bytes || g->token.size() > l.secret_bytes) return true;
    }
    // Other kinds have no field limits here; the WebSocket's message limit bounds them. A guest's
    // name is not checked because guest_join() shortens it.
    return false;
}

void Hub::handle(Session& s, std::string_view text) {
    auto parsed = ClientMessage::deserialize(text);
    if (!parsed || too_big(*parsed)) {
        // The connection stays open and its role is unchanged, so the client may send again.
        s.out->send(error(codes::kBadMessage));
        return;
    }
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ClientMessage::HostJoin>) {
                host_join(s, m);
            } else if constexpr (std::is_same_v<T, ClientMessage::GuestJoin>) {
                guest_join(s, m);
            } else if constexpr (std::is_same_v<T, ClientMessage::Signal>) {
                // Charges the signal by the text it came in: 1000 bytes count as 1064.
                signal(s, m, text.size() + kEnvelope);
            } else if constexpr (std::is_same_v<T, ClientMessage::Kick>) {
                kick(s, m);
            } else {
                chat(s, m);
            }
        },
        parsed->kind);
}

void Hub::host_join(Session& s, ClientMessage::HostJoin& m) {
    auto tokens = [&] {
        std::map<std::uint8_t, std::string> t;
        for (auto& st : m.slots) {
            // Slots 0 to 7 are kept and others skipped without an error; a slot listed twice keeps
            // its last token. Tokens are moved out of the message, so this can run only once for
            // it.
            if (st.slot < 8) t[st.slot] = std::move(st.token);
        }
        return t;
    };

    if (s.role.kind == RoleKind::Host && s.role.room == m.room) {
        // A fresh invite link from the host that holds the room: new tokens and ICE list, guests stay.
        std::lock_guard lock(rooms_mu_);
        auto it = rooms_.find(m.room);
        if (it != rooms_.end() && it->second.host && it->second.host->connection == s.id &&
            same_secret(it->second.secret, m.secret)) {
            it->second.tokens = tokens();
            it->second.ice_servers = std::move(m.ice_servers);
            s.out->send(ServerMessage{ServerMessage::HostReady{}});
            logger()->debug("connection {} (host) renewed its links", s.id);
            return;
        }
        // Also reached by a host whose room was taken over by a newer connection, since its id no
        // longer matches.
        s.out->send(error(codes::kNotAllowed));
        return;
    }
    if (s.role.kind != RoleKind::None) {
        s.out->send(error(codes::kNotAllowed));
        return;
    }
    // A room without a secret could be taken by anyone who knows its id.
    if (m.secret.empty()) {
        s.out->send(error(codes::kRoomTaken));
        return;
    }

    std::lock_guard lock(rooms_mu_);
    auto it = rooms_.try_emplace(m.room).first;
    Room& room = it->second;
    bool equal = same_secret(room.secret, m.secret);
    // A new room has no host and no secret and passes. Once a secret is set it must match, whether
    // the host is present or away. A refusal therefore only meets a room that existed before, and
    // try_emplace leaves no empty one behind.
    if (!((!room.host || equal) && (room.secret.empty() || equal))) {
        s.out->send(error(codes::kRoomTaken));
        return;
    }
    room.secret = m.secret;
    // Replaces a former host that gave the same secret. Its session keeps the Host role, but its
    // signals, kicks and chats now find no match, and its close() leaves the room alone.
    room.host = HostEntry{s.id, s.out};
    room.tokens = tokens();
    room.ice_servers = std::move(m.ice_servers);
    s.out->send(ServerMessage{ServerMessage::HostReady{}});
    for (auto& [slot, g] : room.guests) {
        g.sender->send(ServerMessage{ServerMessage::HostOnline{}});
        s.out->send(ServerMessage{ServerMessage::GuestJoined{slot, g.name}});
    }
    // Set last, since it moves the room name out of the message. A refused join leaves the role at
    // None, so the client can try again until the join deadline.
    s.role = Role{RoleKind::Host, std::move(m.room), 0};
    logger()->debug("connection {} joined as host", s.id);
}

void Hub::guest_join(Session& s, ClientMessage::GuestJoin& m) {
    if (s.role.kind != RoleKind::None) {
        s.out->send(error(codes::kNotAllowed));
        return;
    }
    std::string name = clean_guest_name(m.name);

    std::lock_guard lock(rooms_mu_);
    auto it = rooms_.find(m.room);
    if (it == rooms_.end()) {
        s.out->send(error(codes::kNoRoom));
        return;
    }
    Room& room = it->second;
    auto t = room.tokens.find(m.slot);
    // An unknown slot and a wrong token get the same answer.
    if (t == room.tokens.end() || !same_secret(t->second, m.token)) {
        s.out->send(error(codes::kBadLink));
        return;
    }
    auto [g, fresh] = room.guests.try_emplace(m.slot);
    if (!fresh) {
        // Same link opened again (a reload, a second device): the newer connection takes the slot.
        g->second.sender->send(ServerMessage{ServerMessage::Kicked{}});
    }
    // Overwriting the entry changes the id, so when the old connection closes it sends no
    // GuestLeft. The host just sees a second GuestJoined for the slot.
    g->second = GuestEntry{s.id, s.out, name};
    s.out->send(ServerMessage{ServerMessage::GuestReady{room.ice_servers, room.host.has_value()}});
    if (room.host) room.host->sender->send(ServerMessage{ServerMessage::GuestJoined{m.slot, std::move(name)}});
    s.role = Role{RoleKind::Guest, std::move(m.room), m.slot};
    logger()->debug("connection {} joined as guest", s.id);
}

void Hub::signal(Session& s, ClientMessage::Signal& m, std::size_t bytes) {
    if (s.role.kind == RoleKind::None) {
        s.out->send(error(codes::kNotAllowed));
        return;
    }
    std::uint8_t slot = m.slot;
    Sender to;
    {
        std::lock_guard lock(rooms_mu_);
        to = other_side(rooms_, s, slot);
    }
    // With nobody on the other side the signal is dropped and the sender is not told.
    if (!to) return;
    // Queued after the rooms lock is let go: waking the receiver's writer can enter the kernel, and
    // every room's messages wait for that lock. The signal still follows everything this connection
    // caused before, and a receiver that left meanwhile has a closed queue that drops it.
    ServerMessage out{ServerMessage::Signal{slot, {}}};
    std::swap(std::get<ServerMessage::Signal>(out.kind).payload, m.payload);
    to->send(std::move(out), bytes);
}

void Hub::kick(Session& s, const ClientMessage::Kick& m) {
    if (s.role.kind != RoleKind::Host) {
        s.out->send(error(codes::kNotAllowed));
        return;
    }
    std::lock_guard lock(rooms_mu_);
    auto it = rooms_.find(s.role.room);
    if (it == rooms_.end()) return;
    Room& room = it->second;
    if (!room.host || room.host->connection != s.id) return;
    auto g = room.guests.find(m.slot);
    if (g == room.guests.end()) return;
    // Taken out before the erase destroys the entry. The guest's writer ends the connection after
    // sending the message below, and as the entry is gone, the host gets no GuestLeft for it.
    Sender guest = std::move(g->second.sender);
    room.guests.erase(g);
    if (m.reject) {
        guest->send(ServerMessage{ServerMessage::Rejected{}});
    } else {
        guest->send(ServerMessage{ServerMessage::Kicked{}});
    }
}

void Hub::chat(Session& s, const ClientMessage::Chat& m) {
    if (s.role.kind == RoleKind::None) {
        s.out->send(error(codes::kNotAllowed));
        return;
    }
    auto text = clean_chat(m.text);
    // Text that is empty after cleaning is dropped without an answer.
    if (!text) return;
    std::lock_guard lock(rooms_mu_);
    std::uint8_t slot = m.slot;
    // Queued under the rooms lock, unlike a signal. A host's message goes to the slot it names; a
    // guest's carries the guest's own slot, whatever it asked for.
    if (auto to = other_side(rooms_, s, slot)) to->send(ServerMessage{ServerMessage::Chat{slot, std::move(*text)}});
}

}  // namespace kelvra_call_signal
