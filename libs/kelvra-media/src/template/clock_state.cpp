#include "kelvra/media/template/clock_state.hpp"

#include <limits>

#include <fmt/format.h>

#include "kelvra/core/clock.hpp"
#include "saturate.hpp"

namespace kelvra_media::tmpl {

std::int64_t ClockState::running_ms(std::int64_t now) const {
    if (!running_since) return elapsed;
    std::int64_t since = detail::sat_sub(now, *running_since);
    return since > 0 ? detail::sat_add(elapsed, since) : elapsed;
}

std::string ClockState::to_value() const {
    std::string out;
    out.reserve(128);
    auto optional = [](const std::optional<std::int64_t>& v) { return v ? fmt::format("{}", *v) : std::string("null"); };
    fmt::format_to(std::back_inserter(out), R"({{"running_since":{},"elapsed":{},"duration":{},"tz":{}}})",
                   optional(running_since), elapsed, optional(duration), tz);
    return out;
}

std::int64_t now_ms() {
    std::uint64_t ms = kelvra::now_ms();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(ms > max ? max : ms);
}

}  // namespace kelvra_media::tmpl
