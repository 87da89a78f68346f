#pragma once
// The call program's only clock: one tick per 33,333,333 ns on the "call-mixer" thread. Each tick builds
// every connected guest's return picture and mix-minus sound, pushes them into the guest's peer, feeds
// each slot's SRT output and recording with the guest's own picture and sound, and leaves levels and
// thumbnails for the window.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "call/engine.hpp"
#include "kelvra/media/frame/frame_clock.hpp"

namespace kelvra_2::call {

inline constexpr std::size_t kBlock = 3200;  // samples per tick: 1,600 stereo frames at 48 kHz
inline constexpr std::uint32_t kReturnWidth = 1280;
inline constexpr std::uint32_t kReturnHeight = 720;
inline constexpr std::uint32_t kThumbWidth = 384;
inline constexpr std::uint32_t kThumbHeight = 216;

// The tiles of a multiview of n guests: as many columns as the square root asks, square tiles of the
// frame's shape, a short last row centred.
std::vector<kelvra_media::frame::Rect> multiview_rects(std::size_t n);

// One guest's return sound: the return source and the show without the guest's own voice when it hears
// the show, plus the host's microphone when it hears the host; only this sum is clamped to [-1, 1].
std::vector<float> guest_mix(bool hears_show, bool hears_host, std::span<const float> ret,
                             std::span<const float> show, std::span<const float> own, std::span<const float> mic);

// The mixer's clock: 30 ticks a second from `start`; a tick late by less than 100 ms is caught up by
// running the next ones at once, one late by 100 ms or more moves the deadline to now.
kelvra_media::frame::FrameClock mixer_clock(kelvra_media::frame::TimePoint start);

class Mixer {
public:
    explicit Mixer(std::shared_ptr<Shared> shared);
    // One whole tick, as the thread runs it.
    void tick();

private:
    std::shared_ptr<Shared> shared_;
    FramePtr black_;
    FramePtr waiting_;
    std::vector<float> silence_;
    std::uint64_t count_ = 0;
};

// The thread body: ticks until `running` is found false.
void mixer_loop(std::shared_ptr<Shared> shared);

}  // namespace kelvra_2::call
