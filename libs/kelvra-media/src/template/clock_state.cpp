#include "kelvra/media/template/clock_state.hpp"

#include <limits>

#include "kelvra/core/clock.hpp"
#include "kelvra/media/template/json.hpp"
#include "saturate.hpp"

namespace kelvra_media::tmpl {

std::int64_t ClockState::running_ms(std::int64_t now) const {
    if (!running_since) return elapsed;
    std::int64_t since = detail::sat_sub(now, *running_since);
    return since > 0 ? detail::sat_add(elapsed, since) : elapsed;
}

std::string ClockState::to_value() const {
    // Readers take the empty text as the default state, so a writer fault degrades the same way.
    auto text = kelvra::json::write_compact(*this);
    return text ? std::move(*text) : std::string();
}

kelvra::Result<ClockState> ClockState::from_value(std::string_view text) {
    return kelvra::json::read<ClockState>(text);
}

std::int64_t now_ms() {
    std::uint64_t ms = kelvra::now_ms();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(ms > max ? max : ms);
}

}  // namespace kelvra_media::tmpl
