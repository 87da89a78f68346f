#pragma once
// The callbacks that owners give to the sink bins. An input's handlers hold their owner weakly (a running
// pipeline must not keep a removed input alive) and mark it as delivering sound; a call peer's handlers
// hold its media strongly and set no mark.
//
// Owners name their fields by member pointer, e.g.
//   video_sink_bin(w, h, input_frame_handler(weak_self, &InputRuntime::frame));

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "kelvra/media/sinks/audio_queue.hpp"
#include "kelvra/media/sinks/frame_slot.hpp"
#include "kelvra/media/sinks/sink_bins.hpp"

namespace kelvra_media::sinks {

// Each frame replaces the owner's newest frame while the owner exists; afterwards frames are dropped.
template <typename Owner>
FrameCallback input_frame_handler(std::weak_ptr<Owner> owner, FrameSlot Owner::*slot) {
    return [owner = std::move(owner), slot](Frame f) {
        if (auto strong = owner.lock()) {
            auto shared = std::make_shared<const Frame>(std::move(f));
            ((*strong).*slot).put(std::move(shared));
        }
    };
}

// Each block marks the owner as delivering sound and joins its queue while the owner exists; afterwards
// blocks are dropped.
template <typename Owner>
SamplesCallback input_sound_handler(std::weak_ptr<Owner> owner, AudioSlot Owner::*audio,
                                    std::atomic<bool> Owner::*delivers_sound) {
    return [owner = std::move(owner), audio, delivers_sound](std::vector<float> samples) {
        if (auto strong = owner.lock()) {
            ((*strong).*delivers_sound).store(true);
            ((*strong).*audio).push(samples);
        }
    };
}

// Each frame replaces the media's newest frame; the handler keeps the media alive.
template <typename Media>
FrameCallback peer_frame_handler(std::shared_ptr<Media> media, FrameSlot Media::*slot) {
    return [media = std::move(media), slot](Frame f) {
        auto shared = std::make_shared<const Frame>(std::move(f));
        ((*media).*slot).put(std::move(shared));
    };
}

// Each block joins the media's queue; the handler keeps the media alive.
template <typename Media>
SamplesCallback peer_sound_handler(std::shared_ptr<Media> media, AudioSlot Media::*audio) {
    return [media = std::move(media), audio](std::vector<float> samples) { ((*media).*audio).push(samples); };
}

}  // namespace kelvra_media::sinks
