#pragma once
// What each mixer tick publishes besides the program itself: the small monitor pictures, the input
// thumbnails, the multiview and the Live / Off / End events the window runs triggers on.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/mix_state.hpp"
#include "engine/resolve.hpp"
#include "engine/shared.hpp"

namespace kelvra_1::engine {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The even size, at most `max` wide, that keeps a width x height canvas's shape; never below 2 x 2.
PictureSize fit(std::uint32_t max, std::uint32_t width, std::uint32_t height);

inline constexpr std::uint32_t kMonitorWidth = 640;
inline constexpr std::uint32_t kThumbWidth = 224;
// Thumbnails are rebuilt on every this many ticks, counted from the first.
inline constexpr std::uint64_t kThumbEvery = 4;
// The most input tiles the multiview shows.
inline constexpr std::size_t kMultiviewTiles = 8;

// Queues Off for the program last announced and Live for the new one when they differ, then remembers
// the new one. Called under the mix lock; takes the events lock.
void announce_program(Shared& shared, MixState& mix);

// Queues End for every input whose end notice was set, taking the notice. Called under the inputs lock.
void queue_ends(Shared& shared, const std::vector<Input>& inputs);

// The multiview: preview and program boxes side by side over up to eight tiles of the video inputs'
// newest pictures. A missing preview or program shows black.
FrameRef compose_multiview(const FrameRef& program, const FrameRef& preview, const TickInputs& inputs,
                           std::optional<std::uint64_t> program_id, std::optional<std::uint64_t> preview_id,
                           std::uint32_t width, std::uint32_t height);

// Scales the tick's pictures to the sizes worked out once for the canvas and swaps them into the
// shared monitors.
class MonitorPublisher {
public:
    MonitorPublisher(std::uint32_t width, std::uint32_t height);

    // `tick` counts from 0; thumbnails are rebuilt when it is a multiple of `kThumbEvery`, from the
    // picture each input was resolved to in this tick, else its newest one.
    void publish(Shared& shared, std::uint64_t tick, const FrameRef& program, const FrameRef& preview,
                 const FrameRef& multiview, const TickInputs& inputs) const;

    PictureSize monitor() const { return monitor_; }
    PictureSize thumb() const { return thumb_; }

private:
    PictureSize monitor_;
    PictureSize thumb_;
};

}  // namespace kelvra_1::engine
