/*
 * Runs the call below the window: it owns the mixer thread, two I/O threads, short-lived task
 * threads and the current network, all meeting in one `Shared` block. Window calls change the
 * settings or a slot under that field's lock, save, and then tell the guest through the signalling
 * queue. Peers are built by start_peer() and dropped by guest_left(); slow work such as taking a
 * pipeline down is kept outside the slots lock. The network generation ties the two together:
 * halt_network() raises it before clearing the slots, so a build still under way cannot leave a
 * peer behind.
 */
#include "call/engine.hpp"

#include <pthread.h>

#include <ctime>

#include <fmt/format.h>

#include "call/payloads.hpp"
#include "call/mixer.hpp"
#include "call/network.hpp"
#include "call/signal_client.hpp"
#include "kelvra/call_signal/helpers.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/title_render.hpp"
#include "kelvra/media/input/title_spec.hpp"

namespace kelvra_2::call {

using namespace std::chrono_literals;
using kelvra_media::frame::Frame;

namespace {

constexpr std::string_view kLogTarget = "kelvra_2::call";
// How far ahead guest_left() sets `keep_until` for an admitted guest.
constexpr auto kHold = 120s;

std::shared_ptr<InputRuntime> start_mic(const std::optional<std::string>& device) {
    // No device gives a null input, which is why callers test the pointer before shutting it down.
    if (!device) return nullptr;
    return InputRuntime::start(SourceKind::Microphone{*device}, kReturnWidth, kReturnHeight);
}

}  // namespace

// ---------------------------------------------------------------- slots

std::shared_ptr<peer::Peer> Slot::guest_left(bool keep) {
    // Moved out instead of destroyed here, because the caller still holds the slots lock.
    std::shared_ptr<peer::Peer> gone = std::move(peer);
    peer.reset();
    guest_name.reset();
    joined_at.reset();
    screen = false;
    // Must run before `admitted` is cleared below. A guest still in the waiting room gets no hold,
    // even with `keep`.
    if (keep && admitted) keep_until = Clock::now() + kHold;
    else keep_until.reset();
    admitted = false;
    return gone;
}

// The caller holds the slots lock and passes copies of the other two, so no further engine lock is
// taken here. `i` must be below 8: the settings and volumes are indexed unchecked, relying on
// normalise().
SlotInfo slot_info(const CallConfig& c, const Talkback& talkback, const Slot& s, std::uint8_t i,
                   Clock::time_point now) {
    const SlotSettings& settings = c.slot_settings[i];
    SlotInfo info;
    if (!settings.name.empty()) info.name = settings.name;
    else info.name = s.guest_name;
    info.link = c.invite_link(i);
    info.saved_name = settings.name;
    info.feed = settings.feed;
    info.hears_show = settings.hears_show;
    info.quality = settings.quality;
    info.volume = c.volumes[i];
    if (s.peer) {
        info.state = s.peer->state();
        if (info.state == peer::PeerState::Connected) info.stats = *s.peer->media()->stats.lock();
    }
    // slots() reads the clock before it takes the slots lock, so a guest joining in between has a
    // later `joined_at`; the floor turns that negative span into zero.
    if (s.joined_at) info.connected_for = std::max(now - *s.joined_at, Clock::duration::zero());
    info.level = s.level;
    info.unread = s.unread;
    // Waiting means a peer exists but the host has not let the guest in; an empty slot is not
    // waiting.
    info.waiting = s.peer && !s.admitted;
    info.muted = s.muted;
    info.talkback = talkback.on && talkback.slot == i;
    info.screen = s.screen;
    return info;
}

std::pair<std::uint32_t, std::uint32_t> output_size(const CallConfig& config) {
    if (config.full_hd) return {1920, 1080};
    return {1280, 720};
}

FramePtr placeholder(std::uint8_t slot, std::uint32_t width, std::uint32_t height) {
    // The colour's low byte is red: 0x12, 0x14 and 0x1a are 18, 20 and 26, under a full alpha of
    // 0xff.
    auto card = std::make_shared<Frame>(Frame::solid(width, height, 0xff1a1412));
    kelvra_media::input::TitleSpec spec;
    // Slots count from 0 but are shown from 1, so slot 0 reads as guest 1.
    spec.headline = kelvra_i18n::tf("call.guest_n", {{"n", static_cast<unsigned>(slot) + 1}});
    spec.subline = kelvra_i18n::t("call.waiting");
    spec.layout = kelvra_media::input::TitleLayout::Centered;
    spec.text_rgb = {255, 255, 255};
    spec.bar_rgba = {16, 20, 32, 220};
    spec.accent_rgb = {47, 124, 246};
    spec.avatar.reset();
    card->draw(kelvra_media::input::render(spec, width, height), {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
    return card;
}

std::string now_hm() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // The _r form fills the caller's own struct, so threads asking for the time at once do not
    // share a buffer.
    localtime_r(&t, &local);
    char out[8] = {};
    std::strftime(out, sizeof out, "%H:%M", &local);
    return out;
}

void send_state(Shared& shared, std::uint8_t slot) {
    if (slot >= kSlots) return;
    // Settings, slot and talkback are copied under their own locks, one after another, and the
    // message goes out with none held. Callers must therefore release these locks first and must
    // already have stored the change they want the guest to hear of.
    const std::string saved = shared.config.lock()->slot_settings[slot].name;
    bool admitted = false;
    std::optional<std::string> name;
    {
        auto slots = shared.slots.lock();
        const Slot& s = (*slots)[slot];
        if (!s.peer) return;
        admitted = s.admitted;
        name = saved.empty() ? s.guest_name : std::optional<std::string>(saved);
    }
    const Talkback tb = *shared.talkback.lock();
    send_server(shared, kelvra_call_signal::ClientMessage{kelvra_call_signal::ClientMessage::Signal{
                            slot, payload::state(admitted, name, tb.on && tb.slot == slot)}});
}

void start_peer(Shared& shared, std::uint8_t slot) {
    if (slot >= kSlots) return;
    // The peer's callback keeps its own share of this queue, so a peer from an earlier connection
    // cannot put payloads into a later connection's queue.
    std::shared_ptr<SignalQueue> queue = *shared.payloads.lock();
    if (!queue) return;
    // Noted before the slow build, to be compared again once the peer is ready.
    const std::uint64_t generation = shared.generation.load();
    const CallConfig c = *shared.config.lock();
    const auto [w, h] = output_size(c);
    // Held to the end of the function, so two quick reconnects of one slot build in turn and the
    // later one is the peer that stays.
    std::lock_guard build(shared.peer_builds[slot]);
    // Shared between the callback, which stores the number of each offer sent, and the slot, which
    // reads the same value through `peer_offer`. It stays 0 until the first offer goes out.
    auto ordinal = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t build_number = 0;
    {
        std::lock_guard lock(shared.offers[slot].lock);
        // From here on the old peer's offers are dropped by the callback: once this build is
        // number 3, a peer of build 2 no longer matches. Its other payloads still pass.
        build_number = ++shared.offers[slot].build;
    }
    // `Shared` outlives every peer: the engine drops all peers before it lets go of its share.
    auto built = peer::Peer::start(
        slot, c.slot_settings[slot].quality, c.ice_servers(), w, h,
        [queue, ordinal, build_number, count = &shared.offers[slot]](std::uint8_t s, kelvra::json::Value p) {
            if (payload::kind(p) == "offer") {
                // Numbered and queued together, so numbers follow the order the guest sees. A peer
                // that a newer build replaces offers nothing: the guest keeps only its latest offer.
                std::lock_guard lock(count->lock);
                if (count->build != build_number) return;
                ordinal->store(++count->sent);
                queue->put(SignalQueue::Payload{s, std::move(p)});
                return;
            }
            queue->put(SignalQueue::Payload{s, std::move(p)});
        });
    std::shared_ptr<peer::Peer> released;
    {
        auto slots = shared.slots.lock();
        Slot& s = (*slots)[slot];
        s.peer_started = Clock::now();
        // Checked under the slots lock. halt_network() raises the generation before it takes that
        // lock, so either this check sees the new number, or the peer is stored first and the halt
        // then collects it.
        if (shared.generation.load() != generation) {
            // Networking stopped or restarted meanwhile: this peer belongs to no connection.
            if (built) released = std::move(*built);
        } else if (built) {
            released = std::exchange(s.peer, std::move(*built));
            s.peer_offer = ordinal;
        } else {
            const std::string why = built.error().text();
            kelvra::log::get(kLogTarget)->error("guest {}: {}", slot, why);
            // A failed build also removes the old peer, whose offers were already shut off by the
            // new build number.
            released = std::exchange(s.peer, nullptr);
            *shared.status.lock() = status::Error{why};
        }
    }
    // An old pipeline goes to NULL here, outside the slots lock the mixer needs.
    released.reset();
}

// ---------------------------------------------------------------- shared state

Shared::Shared(CallConfig c, std::optional<kelvra::files::SettingsWriter> writer, std::vector<Slot> s,
               std::shared_ptr<InputRuntime> ret, std::shared_ptr<InputRuntime> mic)
    : config(std::move(c)),
      slots(std::move(s)),
      return_input(std::move(ret)),
      mic_input(std::move(mic)),
      writer_(std::move(writer)) {}

// Holding the config lock across the edit and this call keeps saves in the order of the edits.
void Shared::save_config(const CallConfig& c) {
    if (writer_) c.save(*writer_);
}

// ---------------------------------------------------------------- engine

CallEngine::CallEngine(CallConfig config, std::optional<kelvra::files::SettingsWriter> writer) {
    // Comes first because everything after it indexes the settings by slot.
    config.normalise();
    auto ret = InputRuntime::start(config.return_source, kReturnWidth, kReturnHeight);
    auto mic = start_mic(config.microphone);
    const auto [w, h] = output_size(config);
    const auto now = Clock::now();
    std::vector<Slot> slots(kSlots);
    for (std::size_t i = 0; i < kSlots; ++i) {
        slots[i].card = placeholder(static_cast<std::uint8_t>(i), w, h);
        slots[i].peer_started = now;
    }
    shared_ = std::make_shared<Shared>(std::move(config), std::move(writer), std::move(slots), std::move(ret),
                                       std::move(mic));
    // The thread gets its own share of the block, which keeps it alive for as long as the loop
    // runs.
    mixer_ = std::thread([shared = shared_] { mixer_loop(shared); });
    pthread_setname_np(mixer_.native_handle(), "call-mixer");
    ioc_ = std::make_unique<boost::asio::io_context>(2);
    // Without this guard run() would return as soon as there was no work, and the I/O threads
    // would end before the first network starts.
    work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        ioc_->get_executor());
    for (int i = 0; i < 2; ++i) {
        workers_.emplace_back([io = ioc_.get()] { io->run(); });
        pthread_setname_np(workers_.back().native_handle(), "call-io");
    }
}

CallEngine::~CallEngine() {
    halt_network(false);
    // The halt above has taken the queue away, so a build not yet begun returns at once, and one
    // already running finds the generation changed and drops its peer.
    for (auto& [t, done] : tasks_) t.join();
    tasks_.clear();
    // Every network ends its client and listeners on its own thread; joined here, bounded.
    stopped_.clear();
    // The mixer is joined before the inputs are shut down below, since it may be reading from
    // them.
    shared_->running = false;
    if (mixer_.joinable()) mixer_.join();
    work_.reset();
    // Makes run() return without waiting for handlers still queued. The workers use a bare pointer
    // to the context, so they must be joined before it is destroyed.
    ioc_->stop();
    for (auto& t : workers_) t.join();
    std::shared_ptr<InputRuntime> ret = *shared_->return_input.lock();
    std::shared_ptr<InputRuntime> mic = *shared_->mic_input.lock();
    if (ret) ret->shutdown();
    if (mic) mic->shutdown();
}

std::vector<SlotInfo> CallEngine::slots() {
    // Copied before the slots lock is taken, so the config and talkback locks are not held along
    // with it.
    const CallConfig c = *shared_->config.lock();
    const Talkback tb = *shared_->talkback.lock();
    const auto now = Clock::now();
    std::vector<SlotInfo> out;
    out.reserve(kSlots);
    auto slots = shared_->slots.lock();
    for (std::size_t i = 0; i < kSlots; ++i)
        out.push_back(slot_info(c, tb, (*slots)[i], static_cast<std::uint8_t>(i), now));
    return out;
}

ServerStatus CallEngine::status() { return *shared_->status.lock(); }

CallConfig CallEngine::config() { return *shared_->config.lock(); }

std::vector<ChatLine> CallEngine::chat(std::uint8_t slot) {
    if (slot >= kSlots) return {};
    // The lock lasts to the end of the statement, so the copy is complete before it is released.
    return (*shared_->slots.lock())[slot].chat;
}

void CallEngine::set_return_source(SourceKind kind) {
    // The new input is started before the swap, so the field goes straight from old to new. The
    // lock in the next statement ends with that statement, leaving the shutdown outside it.
    auto fresh = InputRuntime::start(kind, kReturnWidth, kReturnHeight);
    std::shared_ptr<InputRuntime> old = std::exchange(*shared_->return_input.lock(), std::move(fresh));
    // The mixer may hold the old input to the end of its tick; it goes when the last holder lets go.
    if (old) old->shutdown();
    auto c = shared_->config.lock();
    c->return_source = std::move(kind);
    shared_->save_config(*c);
}

void CallEngine::set_microphone(std::optional<std::string> device) {
    auto fresh = start_mic(device);
    std::shared_ptr<InputRuntime> old = std::exchange(*shared_->mic_input.lock(), std::move(fresh));
    // Shut down after the lock is let go: a capture pipeline going to NULL would hold up the mixer.
    if (old) old->shutdown();
    auto c = shared_->config.lock();
    c->microphone = std::move(device);
    shared_->save_config(*c);
}

void add_chat(Slot& slot, ChatLine line) {
    slot.chat.push_back(std::move(line));
    // At 1001 lines the oldest one is erased, leaving 1000.
    if (slot.chat.size() > kChatLines) slot.chat.erase(slot.chat.begin(), slot.chat.end() - kChatLines);
}

void CallEngine::kick(std::uint8_t slot, bool reject) {
    if (slot >= kSlots) return;
    send_server(*shared_, kelvra_call_signal::ClientMessage{kelvra_call_signal::ClientMessage::Kick{slot, reject}});
    // Declared before the locks below, so it is destroyed after them and the pipeline does not go
    // down while one is held.
    std::shared_ptr<peer::Peer> gone;
    {
        auto slots = shared_->slots.lock();
        gone = (*slots)[slot].guest_left(false);
    }
    auto tb = shared_->talkback.lock();
    if (tb->on && tb->slot == slot) tb->on = false;
    // The peer's pipeline goes down after the locks are let go.
}

void CallEngine::rename(std::uint8_t slot, std::string_view text) {
    if (slot >= kSlots) return;
    const std::string name(kelvra::unicode::trim(kelvra_call_signal::clean_guest_name(text)));
    {
        auto c = shared_->config.lock();
        c->slot_settings[slot].name = name;
        // The block ends the config lock here because send_state() takes it again.
        shared_->save_config(*c);
    }
    send_state(*shared_, slot);
}

void CallEngine::send_chat(std::uint8_t slot, std::string_view text) {
    if (slot >= kSlots) return;
    auto clean = kelvra_call_signal::clean_chat(text);
    // Text that cleaning rejects is neither sent nor kept.
    if (!clean) return;
    // The message takes a copy; the chat line below moves the text away, so the order matters.
    send_server(*shared_, kelvra_call_signal::ClientMessage{kelvra_call_signal::ClientMessage::Chat{slot, *clean}});
    auto slots = shared_->slots.lock();
    add_chat((*slots)[slot], ChatLine{std::move(*clean), now_hm(), true});
}

void CallEngine::set_talkback(bool on, std::uint8_t slot) {
    if (slot >= kSlots) return;
    Talkback before;
    {
        auto tb = shared_->talkback.lock();
        // The swap comes before both messages, as send_state() reads the stored value. Going from
        // slot 2 to slot 5, guest 2 is told talkback is off and guest 5 that it is on.
        before = *tb;
        *tb = Talkback{on, slot};
    }
    if (before.on) send_state(*shared_, before.slot);
    if (on) send_state(*shared_, slot);
}

void CallEngine::set_quality(std::uint8_t slot, Quality quality) {
    if (slot >= kSlots) return;
    {
        auto c = shared_->config.lock();
        c->slot_settings[slot].quality = quality;
        shared_->save_config(*c);
    }
    {
        auto slots = shared_->slots.lock();
        // Done under the slots lock, so the peer cannot be swapped out halfway; the peer's own
        // locks may be taken below it.
        if (const auto& p = (*slots)[slot].peer) p->set_quality(quality);
    }
    send_server(*shared_, kelvra_call_signal::ClientMessage{
                              kelvra_call_signal::ClientMessage::Signal{slot, payload::quality(quality)}});
}

void CallEngine::run_task(std::function<void()> work) {
    // Finished threads are swept on each new task, so the list does not grow without end. The mark
    // is a task's last step, so these joins are short. `tasks_` has no lock: calls must not
    // overlap.
    std::erase_if(tasks_, [](auto& task) {
        if (!task.second->load()) return false;
        task.first.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([work = std::move(work), done] {
        work();
        done->store(true);
    });
    pthread_setname_np(t.native_handle(), "call-task");
    tasks_.emplace_back(std::move(t), std::move(done));
}

void CallEngine::reconnect(std::uint8_t slot) {
    if (slot >= kSlots) return;
    run_task([shared = shared_, slot] { start_peer(*shared, slot); });
}

void CallEngine::accept(std::uint8_t slot) {
    if (slot >= kSlots) return;
    // The lambda holds its own share of the block and not `this`. The inner scope releases the
    // slots lock before send_state() takes it again.
    run_task([shared = shared_, slot] {
        {
            auto slots = shared->slots.lock();
            Slot& s = (*slots)[slot];
            if (!s.peer) return;
            s.admitted = true;
        }
        send_state(*shared, slot);
    });
}

void CallEngine::update_config(const std::function<void(CallConfig&)>& edit) {
    auto c = shared_->config.lock();
    // The edit runs under the config lock, so it must not call engine methods that take it, such
    // as config(). normalise() is not run again here: the edit must leave `tokens`, `volumes` and
    // `slot_settings` at 8 entries, which are indexed unchecked elsewhere.
    edit(*c);
    shared_->save_config(*c);
}

bool CallEngine::toggle_mic_muted() {
    bool was = shared_->mic_muted.load();
    // A failed exchange reloads `was`, so each retry flips the current value and two toggles at
    // once cancel out instead of one being lost.
    while (!shared_->mic_muted.compare_exchange_weak(was, !was)) {
    }
    return !was;
}

std::shared_ptr<kelvra_call_signal::Hub> CallEngine::hub() const {
    return network_ ? network_->hub() : nullptr;
}

void CallEngine::start_network() {
    // Also clears the slots when no network was running. Connecting is set afterwards because the
    // halt ends by setting Offline.
    halt_network(true);
    CallConfig snapshot = *shared_->config.lock();
    *shared_->status.lock() = status::Connecting{};
    std::erase_if(stopped_, [](const std::shared_ptr<Network>& n) { return n->finished(); });
    // Networks still ending are handed over to the new one, leaving `stopped_` empty.
    network_ = std::make_shared<Network>(shared_, *ioc_, std::move(snapshot), std::exchange(stopped_, {}));
}

void CallEngine::halt_network(bool keep) {
    if (network_) {
        network_->halt();
        stopped_.push_back(std::exchange(network_, nullptr));
    }
    // Raised before the slots are cleared below; start_peer() relies on this order. The queues go
    // next, so builds started from now on find none and return.
    ++shared_->generation;
    *shared_->outgoing.lock() = nullptr;
    *shared_->payloads.lock() = nullptr;
    shared_->talkback.lock()->on = false;
    std::vector<std::shared_ptr<peer::Peer>> gone;
    {
        auto slots = shared_->slots.lock();
        for (Slot& s : *slots) gone.push_back(s.guest_left(keep));
    }
    // The peers go down here, after the slots lock is released, so the mixer is not held up by up
    // to 8 pipelines.
    gone.clear();
    *shared_->status.lock() = status::Offline{};
}

}  // namespace kelvra_2::call
