#pragma once
// A guest's peer as the rest of the engine sees it: the media it receives from the guest (`PeerMedia`,
// filled by the pipeline's sink callbacks) and where the mixer's picture and sound for the guest go.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "kelvra/core/locked.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/sinks/audio_queue.hpp"
#include "kelvra/media/sinks/frame_slot.hpp"

namespace kelvra_2::peer {

using FramePtr = std::shared_ptr<const kelvra_media::frame::Frame>;

enum class PeerState : std::uint8_t { Connecting, Connected, Failed };

// What the guest sends, each part behind its own lock: the newest picture at the receive size, its
// sound, the size the guest's camera really sends, and the connection state.
struct PeerMedia {
    kelvra_media::sinks::FrameSlot frame;
    kelvra_media::sinks::AudioSlot audio;
    kelvra::Locked<std::optional<std::pair<std::uint32_t, std::uint32_t>>> video_size;
    kelvra::Locked<PeerState> state{PeerState::Connecting};
};

// One consumer of one picture and one 3,200-sample block per tick: a peer's send sources, an SRT
// output, a recording. The engine plugs in real pipelines; tests plug in recorders.
using Sink = std::function<void(const FramePtr& frame, std::span<const float> samples)>;

class Peer {
public:
    Peer() = default;
    explicit Peer(Sink sink) : sink_(std::move(sink)) {}

    const std::shared_ptr<PeerMedia>& media() const { return media_; }
    PeerState state() const { return *media_->state.lock(); }

    // Hands the guest its return picture and sound; nothing while no sink is plugged in.
    void push(const FramePtr& frame, std::span<const float> samples) const {
        if (sink_) sink_(frame, samples);
    }

private:
    std::shared_ptr<PeerMedia> media_ = std::make_shared<PeerMedia>();
    Sink sink_;
};

}  // namespace kelvra_2::peer
