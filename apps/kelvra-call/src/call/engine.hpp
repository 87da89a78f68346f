#pragma once
// The call engine below the window: `CallEngine`, the handle the window owns and calls, and `Shared`, the
// one block every engine thread holds. Each field of `Shared` has its own lock; they are taken one at a
// time (the exceptions: below `slots`, a peer's own locks, an output's status lock and, when a peer fails
// to start, `status`; below `mic_input`, the input's sound lock and then `mic_level`).

#include <array>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "call/config.hpp"
#include "peer/peer.hpp"
#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/messages.hpp"
#include "kelvra/core/locked.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/json/value.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace kelvra_2::call {

using Clock = std::chrono::steady_clock;
using FramePtr = std::shared_ptr<const kelvra_media::frame::Frame>;
using kelvra_media::input::InputRuntime;

// What the window shows about the signalling side.
namespace status {
struct Offline {
    bool operator==(const Offline&) const = default;
};
struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Online {
    bool operator==(const Online&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
}  // namespace status
using ServerStatus = std::variant<status::Offline, status::Connecting, status::Online, status::Error>;

struct ChatLine {
    std::string text;
    std::string time;  // "HH:MM", local time when the line was added
    bool from_host = false;
    bool operator==(const ChatLine&) const = default;
};

// One guest slot's runtime state.
struct Slot {
    std::optional<std::string> guest_name;
    std::shared_ptr<peer::Peer> peer;  // the guest's WebRTC pipeline
    // The slot's SRT output and recording, as the mixer feeds them: the guest's own picture and sound.
    peer::Sink srt;
    peer::Sink recording;
    FramePtr card;  // the placeholder card at output size
    std::vector<ChatLine> chat;
    // The number of the offer this slot's peer sent since the guest joined (0 until it leaves).
    std::shared_ptr<std::atomic<std::uint64_t>> peer_offer;
    Clock::time_point peer_started{};
    std::optional<Clock::time_point> joined_at;
    std::optional<Clock::time_point> keep_until;
    bool admitted = false;
    std::pair<float, float> level{0.0f, 0.0f};
    std::size_t unread = 0;
    bool muted = false;
    bool screen = false;

    // Forgets the slot's guest; `keep` holds an admitted guest's place for two minutes. Called with the
    // slots lock held; gives back the guest's peer, for the caller to drop after the lock is released
    // (a pipeline going down can take hundreds of milliseconds, and the mixer waits for that lock).
    [[nodiscard]] std::shared_ptr<peer::Peer> guest_left(bool keep);
};

// A copy of one slot for the window; nothing in it refers back into the engine.
struct SlotInfo {
    std::optional<std::string> name;
    std::string link;
    std::optional<std::string> srt_url;
    std::optional<std::string> srt_error;
    std::string saved_name;
    std::optional<std::string> record_error;
    ReturnFeed feed;
    bool hears_show = true;
    Quality quality = Quality::Standard;
    float volume = 1.0f;
    // The peer's connection state; none without a peer.
    std::optional<peer::PeerState> state;
    // The peer's latest figures, only while it is connected.
    std::optional<peer::PeerStats> stats;
    std::optional<std::chrono::nanoseconds> connected_for;
    std::optional<std::chrono::nanoseconds> recording_for;
    std::pair<float, float> level{0.0f, 0.0f};
    std::size_t unread = 0;
    bool waiting = false;
    bool muted = false;
    bool talkback = false;
    bool screen = false;

    bool operator==(const SlotInfo&) const = default;
};

struct Previews {
    std::uint64_t generation = 0;
    std::array<FramePtr, kSlots> thumbs{};
    FramePtr return_preview;
};

// The mixer's own account, for the harness and tests.
struct MixerStats {
    std::uint64_t ticks = 0;
    std::uint64_t overruns = 0;       // ticks that ended after the next deadline
    std::chrono::nanoseconds last{0};  // how long the last tick took
};

struct Talkback {
    bool on = false;
    std::uint8_t slot = 0;
    bool operator==(const Talkback&) const = default;
};

class SignalQueue;

struct Shared {
    Shared(CallConfig config, std::optional<kelvra::files::SettingsWriter> writer, std::vector<Slot> slots,
           std::shared_ptr<InputRuntime> return_input, std::shared_ptr<InputRuntime> mic_input);

    kelvra::Locked<CallConfig> config;
    kelvra::Locked<std::vector<Slot>> slots;
    kelvra::Locked<ServerStatus> status{status::Offline{}};
    kelvra::Locked<std::shared_ptr<InputRuntime>> return_input;
    kelvra::Locked<std::shared_ptr<InputRuntime>> mic_input;
    // The open connection's queue, for messages to the server and for peers' payloads to wrap; none
    // while no connection is up.
    kelvra::Locked<std::shared_ptr<SignalQueue>> outgoing;
    kelvra::Locked<std::shared_ptr<SignalQueue>> payloads;
    kelvra::Locked<Previews> previews;
    kelvra::Locked<std::pair<float, float>> mic_level{0.0f, 0.0f};
    std::atomic<bool> mic_muted{false};
    kelvra::Locked<Talkback> talkback;
    kelvra::Locked<MixerStats> mixer_stats;
    std::atomic<bool> running{true};
    // The network generation, raised by every halt.
    std::atomic<std::uint64_t> generation{0};
    // Peer builds of one slot run one after another, so the peer kept is the one whose offer went last.
    std::array<std::mutex, kSlots> peer_builds;
    // Offers sent to and answers received from each slot's guest since it joined. A guest answers every
    // offer in turn, so the n-th answer belongs to the n-th offer; an answer to an offer that a newer
    // peer replaced is told apart by its number. Each lock is a leaf (also taken below `slots`).
    struct OfferCount {
        std::mutex lock;
        std::uint64_t sent = 0;
        std::uint64_t answered = 0;
        // The newest peer build of the slot: an older peer, about to be replaced, sends no offer.
        std::uint64_t build = 0;
    };
    std::array<OfferCount, kSlots> offers;

    // Writes the settings; call with the config lock held, passing the locked record. The text is made
    // here and handed to the writer's thread, so the disk never holds up the caller.
    void save_config(const CallConfig& config);

private:
    std::optional<kelvra::files::SettingsWriter> writer_;
};

class Network;

class CallEngine {
public:
    // Builds the engine from normalised settings: the return and microphone inputs and the 8 slots.
    // `writer`: where saved settings go; none saves nothing (no settings folder).
    CallEngine(CallConfig config, std::optional<kelvra::files::SettingsWriter> writer);
    // Stops the signalling client, forgets every guest, then stops the inputs.
    ~CallEngine();
    CallEngine(const CallEngine&) = delete;
    CallEngine& operator=(const CallEngine&) = delete;

    const std::shared_ptr<Shared>& shared() const { return shared_; }

    // The 8 slots as the window shows them.
    std::vector<SlotInfo> slots();
    ServerStatus status();
    CallConfig config();
    // A copy of the slot's chat.
    std::vector<ChatLine> chat(std::uint8_t slot);

    // (Re)starts the network from the current settings: in Local mode the embedded server, then in both
    // modes the host's signalling client; status Connecting. Returns at once.
    void start_network();
    // Stops the network: the embedded hub's connections end, the listeners and the client go down on
    // the network's own thread, every slot forgets its guest (`keep`: admitted guests are held), status
    // Offline. Raises the network generation. Returns at once.
    void halt_network(bool keep);
    // Networking runs (the window's server button).
    bool network_running() const { return network_ != nullptr; }
    // Raised by every halt: results of builds started under an older generation are let go.
    std::uint64_t generation() const { return shared_->generation.load(); }
    // Starts the new return source, swaps it in, shuts the old one down and saves the choice.
    void set_return_source(SourceKind kind);
    // A microphone input for the device, or none; the replaced one is shut down and the choice saved.
    void set_microphone(std::optional<std::string> device);
    // Flips the microphone's mute; gives the new state.
    bool toggle_mic_muted();
    // Lets a waiting guest in (on a "call-task" thread): admitted, and told so. Nothing without a peer.
    void accept(std::uint8_t slot);
    // Applies an edit to the live settings and saves them.
    void update_config(const std::function<void(CallConfig&)>& edit);
    // Saves the slot's quality, changes a present peer's send size and rate live, and asks the guest for
    // pictures of that quality (sent whether or not there is a peer).
    void set_quality(std::uint8_t slot, Quality quality);
    // Hangs up on the slot's guest (`reject`: the guest is told it was turned away): the server drops it,
    // its peer goes, no hold is kept and talkback aimed at it ends. Chat, muting and recordings stay.
    void kick(std::uint8_t slot, bool reject = false);
    // Saves the slot's shown name, cleaned (no control characters, 40 characters, trimmed), and tells
    // the guest. An empty name shows the guest's own again.
    void rename(std::uint8_t slot, std::string_view text);
    // Sends the guest a chat line and keeps it in the slot's chat, even with nobody there to read it.
    void send_chat(std::uint8_t slot, std::string_view text);
    // Talk to one guest alone, or stop; the guest losing talkback hears of it first, then the one getting it.
    void set_talkback(bool on, std::uint8_t slot);
    // Builds the slot's peer anew on a "call-task" thread, so the guest gets a fresh offer.
    void reconnect(std::uint8_t slot);

    // The embedded hub while the Local server runs.
    std::shared_ptr<kelvra_call_signal::Hub> hub() const;

private:
    std::shared_ptr<Shared> shared_;
    std::thread mixer_;  // "call-mixer"
    // Runs `work` on a new "call-task" thread.
    void run_task(std::function<void()> work);
    // "call-task" threads with their finished marks; joined when finished or at teardown.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks_;
    // Runs the listeners' and connections' work: 2 threads.
    std::unique_ptr<boost::asio::io_context> ioc_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    std::shared_ptr<Network> network_;
    // Halted networks still ending on their own threads.
    std::vector<std::shared_ptr<Network>> stopped_;
};

// Output size of guest pictures: 1920×1080 with `full_hd`, else 1280×720.
std::pair<std::uint32_t, std::uint32_t> output_size(const CallConfig& config);

// The slot's card: "Guest n" and "Waiting for guest…" centred over the solid (18, 20, 26).
FramePtr placeholder(std::uint8_t slot, std::uint32_t width, std::uint32_t height);

// The slot snapshot from the settings, the talkback pair and the slot itself.
SlotInfo slot_info(const CallConfig& config, const Talkback& talkback, const Slot& slot, std::uint8_t index,
                   Clock::time_point now);

// A slot keeps this many of its newest chat lines; the unread count still counts every line.
inline constexpr std::size_t kChatLines = 1000;

// Appends a chat line, keeping the newest `kChatLines`.
void add_chat(Slot& slot, ChatLine line);

// Local wall-clock time as "HH:MM".
std::string now_hm();

// Sends the guest of the slot its admission, shown name and talkback flag; nothing without a guest.
void send_state(Shared& shared, std::uint8_t slot);

// Builds a new peer for the slot and stores it in place of the old one; nothing while no connection to
// the signalling server is up. A build that a halt overtook is let go, never stored.
void start_peer(Shared& shared, std::uint8_t slot);

}  // namespace kelvra_2::call
