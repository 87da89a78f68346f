/*
 * Tells whether one input's sound settings would alter the signal, and writes the same settings as
 * debug text.
 */
#include "model/audio_fx_model.hpp"

#include <cmath>

#include "kelvra/json/debug_text.hpp"

namespace kelvra_1::engine::audio {

bool AudioFx::is_active() const {
    // Band, threshold and ratio values don't count by themselves: low_db at 6 with eq off stays
    // inactive, while eq on with three zero bands is active.
    return std::abs(gain_db) > 0.01f || eq || gate || compressor || delay_ms > 0.5f;
}

void debug_write(std::string& out, const AudioFx& v) {
    kelvra::debug::Fields(out, "AudioFx")
        .field("gain_db", v.gain_db)
        .field("eq", v.eq)
        .field("low_db", v.low_db)
        .field("mid_db", v.mid_db)
        .field("high_db", v.high_db)
        .field("gate", v.gate)
        .field("gate_db", v.gate_db)
        .field("compressor", v.compressor)
        .field("comp_threshold_db", v.comp_threshold_db)
        .field("comp_ratio", v.comp_ratio)
        .field("comp_makeup_db", v.comp_makeup_db)
        .field("delay_ms", v.delay_ms)
        .finish();
}

}  // namespace kelvra_1::engine::audio
