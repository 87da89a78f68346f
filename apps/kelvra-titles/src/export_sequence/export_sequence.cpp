/*
 * Works out how many frames a title's animation needs, then renders them one by one into numbered
 * PNG files. The same count serves the length limit and the moment the out-animation starts. A
 * failure or a stop request ends the run between files and leaves the frames already written in
 * place.
 */
#include "export_sequence/export_sequence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "library/library.hpp"

namespace kelvra_5::export_sequence {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr float kFps = 30.0f;

// The latest end of the visible layers' in- or out-animations; values that are not finite count as
// absent, so a damaged file cannot ask for an endless export.
float latest_end(const tmpl::Template& t, bool out) {
    float end = 0.0f;
    for (const tmpl::Layer& l : t.layers) {
        if (!l.visible) continue;
        const tmpl::Anim& a = out ? l.anim_out : l.anim_in;
        const float delay = std::isfinite(a.delay) ? std::max(a.delay, 0.0f) : 0.0f;
        const float duration = std::isfinite(a.duration) ? std::max(a.duration, 0.0f) : 0.0f;
        // Without an animation only the delay counts, whatever duration is stored.
        const float e = a.kind == tmpl::AnimKind::None ? delay : duration + delay;
        // Two finite values can still add up to infinity, hence the second test.
        if (std::isfinite(e)) end = std::max(end, e);
    }
    return end;
}

std::uint64_t frames_of(float seconds) {
    // A started frame counts in full: 1.51 s is 45.3 frames and becomes 46.
    const float f = std::ceil(seconds * kFps);
    // Written as a negation so that NaN gives 0 as well.
    if (!(f > 0.0f)) return 0;
    // Converting a float this large to 64 bits would be undefined, so it is capped first.
    if (f >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(f);
}

}  // namespace

Frames count(const tmpl::Template& t) {
    const bool any = std::ranges::any_of(t.layers, [](const tmpl::Layer& l) { return l.visible; });
    if (!any) return {.in = 30, .out = 3, .hold = 1.0f};
    // One second of rest follows the last in-animation: an end at 0.5 s gives a hold of 1.5 s and
    // 45 frames.
    const float hold = latest_end(t, false) + 1.0f;
    return {.in = frames_of(hold), .out = frames_of(latest_end(t, true) + 0.1f), .hold = hold};
}

std::string folder_name(const std::string& template_name) {
    std::string stem = library::free_path(fs::path("."), template_name).stem().string();
    // The search also finds nothing in an empty string, so one test covers both cases.
    if (stem.find_first_not_of('.') == std::string::npos) stem = "title";
    return stem;
}

std::expected<std::uint64_t, std::string> run(const fs::path& folder, const tmpl::Template& t,
                                              const tmpl::FieldValues& values, std::int64_t start_ms,
                                              std::stop_token stop) {
    const Frames n = count(t);
    std::uint64_t total = 0;
    // A wrapped sum could come out small and slip under the limit.
    if (__builtin_add_overflow(n.in, n.out, &total)) total = std::numeric_limits<std::uint64_t>::max();
    // Refused before anything is written.
    if (total > kMaxFrames)
        return std::unexpected(fmt::format("the animation is {} frames long; an export takes at most {}", total, kMaxFrames));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());

    for (std::uint64_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) return std::unexpected(std::string("stopped"));
        const float t_sec = float(i) / kFps;
        kelvra_media::title::TimelineState tl;
        tl.in = t_sec;
        // Left unset until the out-animation starts. With a hold of 1.51 s the first such frame is
        // number 46 at 1.533 s, so the out clock begins near 0.023.
        if (i >= n.in) tl.out = t_sec - n.hold;
        tl.now_ms = start_ms + static_cast<std::int64_t>(t_sec * 1000.0f);
        const auto frame = kelvra_media::title::render_timeline(t, values, kWidth, kHeight, tl);
        if (frame.data.size() < std::size_t(kWidth) * kHeight * 4) return std::unexpected(std::string("bad frame"));
        // Five digits are enough for kMaxFrames, so sorting by name keeps the frames in order.
        const fs::path file = folder / fmt::format("frame_{:05}.png", i + 1);
        if (auto written = kelvra_media::picture::write_png(file, frame); !written)
            return std::unexpected(written.error().text());
    }
    return total;
}

}  // namespace kelvra_5::export_sequence
