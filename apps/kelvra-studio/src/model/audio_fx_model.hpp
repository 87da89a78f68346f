#pragma once
// The sound processing of one input as a plain record: input gain, three-band equaliser, noise gate,
// compressor and lip-sync delay. A default-constructed `AudioFx` is inactive and leaves the sound
// unchanged; the mixer runs no processor for an inactive record. The processing itself lives beside
// this file.
//
// JSON: an object with all twelve keys, each required when the object is present.

#include <string>

#include "kelvra/json/json.hpp"

namespace kelvra_1::engine::audio {

struct AudioFx {
    float gain_db = 0.0f;
    bool eq = false;
    float low_db = 0.0f;   // low shelf at 120 Hz
    float mid_db = 0.0f;   // peak at 1 kHz
    float high_db = 0.0f;  // high shelf at 8 kHz
    bool gate = false;
    float gate_db = -50.0f;  // opening level, dB full scale
    bool compressor = false;
    float comp_threshold_db = -18.0f;
    float comp_ratio = 4.0f;      // used as at least 1
    float comp_makeup_db = 4.0f;  // applied whenever the compressor is on
    float delay_ms = 0.0f;

    // True when processing would change the sound: a gain beyond ±0.01 dB, the equaliser, gate or
    // compressor on, or a delay above 0.5 ms.
    bool is_active() const;

    bool operator==(const AudioFx&) const = default;
};

void debug_write(std::string& out, const AudioFx& v);

}  // namespace kelvra_1::engine::audio

namespace kelvra::json {

template <>
struct Record<kelvra_1::engine::audio::AudioFx> {
    using T = kelvra_1::engine::audio::AudioFx;
    static constexpr std::string_view name = "struct AudioFx";
    static constexpr auto fields = std::tuple{
        field("gain_db", &T::gain_db),
        field("eq", &T::eq),
        field("low_db", &T::low_db),
        field("mid_db", &T::mid_db),
        field("high_db", &T::high_db),
        field("gate", &T::gate),
        field("gate_db", &T::gate_db),
        field("compressor", &T::compressor),
        field("comp_threshold_db", &T::comp_threshold_db),
        field("comp_ratio", &T::comp_ratio),
        field("comp_makeup_db", &T::comp_makeup_db),
        field("delay_ms", &T::delay_ms)};
};

}  // namespace kelvra::json
