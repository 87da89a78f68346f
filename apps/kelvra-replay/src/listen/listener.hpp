#pragma once
// The audio monitor: one channel's sound played on this computer through the media library's
// headphone pipeline, fed one block a tick by the clock thread.

#include <span>

#include "kelvra/core/error.hpp"
#include "kelvra/media/output/headphones.hpp"

namespace kelvra_3::listen {

struct Listener {
    kelvra_media::output::Headphones phones;

    // Starts the pipeline. Errors name the step: "listen pipeline: <parser's text>", "pipeline",
    // "src", or "start listening: <state change failure>".
    static kelvra::Result<Listener> start();

    // Queues a block of interleaved stereo f32 samples at 48 kHz as little-endian bytes.
    void push(std::span<const float> block) { phones.push(block); }
};

}  // namespace kelvra_3::listen
