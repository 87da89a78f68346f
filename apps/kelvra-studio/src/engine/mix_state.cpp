/*
 * Small helpers over the mix state: a text form for the headphone source, the progress of a timed
 * take, and a test for kinds without a picture.
 */
#include "engine/mix_state.hpp"

#include <algorithm>

#include "kelvra/json/debug_text.hpp"

namespace kelvra_1::engine {

void debug_write(std::string& out, const MonitorSource& v) {
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, monitor_source::Master>) {
                out += "Master";
            } else if constexpr (std::is_same_v<S, monitor_source::Bus>) {
                out += "Bus(";
                kelvra::debug::debug_write(out, s.bus);
                out += ')';
            } else {
                // The last branch takes whatever is neither Master nor Bus, so a new alternative
                // needs its own branch before it.
                out += "Solo(";
                kelvra::debug::debug_write(out, s.input);
                out += ')';
            }
        },
        v);
}

float transition_progress(const ActiveTransition& t, kelvra::SteadyClock::time_point now) {
    float elapsed = 0.0f;
    if (now > t.start) elapsed = std::chrono::duration<float>(now - t.start).count();
    float duration = std::chrono::duration<float>(t.duration).count();
    // 250 ms into a one-second take gives 0.25; a zero duration divides by 0.001 instead of by
    // zero.
    return std::min(elapsed / std::max(duration, 0.001f), 1.0f);
}

bool audio_only(const SourceKind& kind) {
    return std::holds_alternative<SourceKind::Microphone>(kind.variant()) ||
           std::holds_alternative<SourceKind::SystemAudio>(kind.variant());
}

}  // namespace kelvra_1::engine
