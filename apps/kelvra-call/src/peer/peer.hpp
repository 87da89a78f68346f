#pragma once
// A guest's WebRTC peer: one pipeline around a webrtcbin that sends the guest its return picture (VP8)
// and mix-minus sound (Opus) from the mixer, and receives, decodes and hands over the guest's picture
// and sound through the shared `PeerMedia`. The host always offers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "call/config.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/core/locked.hpp"
#include "kelvra/json/value.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/sinks/audio_queue.hpp"
#include "kelvra/media/sinks/frame_slot.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstStructure GstStructure;

namespace kelvra_2::peer {

using FramePtr = std::shared_ptr<const kelvra_media::frame::Frame>;
using kelvra_2::call::IceServer;
using kelvra_2::call::Quality;

enum class PeerState : std::uint8_t { Connecting, Connected, Failed };

using VideoSize = std::pair<std::uint32_t, std::uint32_t>;

// The connection's figures between the last two statistics replies.
struct PeerStats {
    std::optional<float> rtt_ms;
    std::optional<VideoSize> video_size;  // the guest's picture as received
    float kbps_in = 0.0f;
    float kbps_out = 0.0f;
    float loss_pct = 0.0f;
    bool operator==(const PeerStats&) const = default;
};

// The raw totals of one statistics reply, audio and video together.
struct Counters {
    std::optional<double> rtt;  // seconds: the largest positive remote-inbound round-trip time
    double bytes_received = 0.0;
    double bytes_sent = 0.0;
    double packets_received = 0.0;
    double packets_lost = 0.0;
    bool operator==(const Counters&) const = default;
};

// What the guest sends, each part behind its own lock: the newest picture at the receive size, its
// sound, the size the guest really sends, and the connection state.
struct PeerMedia {
    kelvra_media::sinks::FrameSlot frame;
    kelvra_media::sinks::AudioSlot audio;
    kelvra::Locked<std::optional<VideoSize>> video_size;
    kelvra::Locked<PeerStats> stats;
    kelvra::Locked<PeerState> state{PeerState::Connecting};
};

// A statistics field as a number: any integer width or a double; none for anything else.
std::optional<double> number(const GstStructure* entry, const char* field);
// The totals of a "get-stats" reply.
Counters read_counters(const GstStructure* reply);
// The figures between two replies `elapsed` seconds apart; totals that went backwards count as 0.
PeerStats rates(const Counters& before, const Counters& now, double elapsed, std::optional<VideoSize> video_size);

// One consumer of one picture and one 3,200-sample block per tick: a peer's send sources, an SRT
// output, a recording. The engine plugs in real pipelines; tests plug in recorders.
using Sink = std::function<void(const FramePtr& frame, std::span<const float> samples)>;

// Where a peer's offer and local candidates go: the signalling client's payload queue.
using PayloadSender = std::function<void(std::uint8_t slot, kelvra::json::Value payload)>;

// Send size and encoder rate of a quality.
struct SendProfile {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitrate;
};
SendProfile send_profile(Quality q);

// The pipeline's launch description.
std::string launch_description(Quality q);

// The STUN server and TURN servers of the ICE list, as webrtcbin takes them.
struct IceSettings {
    std::optional<std::string> stun;  // "stun://host:port"
    std::vector<std::string> turn;    // "turn://user:credential@host:port?query"
    bool operator==(const IceSettings&) const = default;
};
IceSettings ice_settings(const std::vector<IceServer>& servers);

// Hardware VP8 and VP9 decoders are never picked; once per process.
void prefer_software_decoders();

class Peer {
public:
    // A peer without a pipeline whose pushes go to `sink` (tests, benchmarks).
    Peer() = default;
    explicit Peer(Sink sink) : sink_(std::move(sink)) {}
    // Builds and plays the pipeline; the offer leaves through `send` once webrtcbin asks to negotiate.
    static kelvra::Result<std::shared_ptr<Peer>> start(std::uint8_t slot, Quality quality,
                                                       const std::vector<IceServer>& ice, std::uint32_t width,
                                                       std::uint32_t height, PayloadSender send);
    // Brings the pipeline to NULL and lets go of it; the bus thread ends within one poll.
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::shared_ptr<PeerMedia>& media() const { return media_; }
    PeerState state() const { return *media_->state.lock(); }

    // Hands the guest its return picture (lent without a copy) and sound.
    void push(const FramePtr& frame, std::span<const float> samples) const;
    // The guest's answer; an SDP that does not parse is logged and changes nothing.
    void apply_answer(std::string_view sdp) const;
    void add_candidate(std::uint32_t line_index, const std::string& candidate) const;
    // Live: the encoder's rate and the send size change without a new offer.
    void set_quality(Quality quality) const;

    // For tests: the webrtcbin of a started peer.
    GstElement* webrtc() const { return webrtc_; }

private:
    std::shared_ptr<PeerMedia> media_ = std::make_shared<PeerMedia>();
    Sink sink_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GstElement* vsrc_ = nullptr;
    GstElement* asrc_ = nullptr;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread bus_thread_;
    std::thread stats_thread_;
};

}  // namespace kelvra_2::peer
