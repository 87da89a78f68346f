/*
 * Turns the operator's settings into values the engine can run with and picks the disk cache's
 * root folder. Frame rate and picture size are forced into range first, because the buffer
 * lengths, frame duration and sound block are all computed from the corrected frame rate. Each
 * forced value that differs from the given one leaves a line in `replaced`.
 */
#include "replay/settings.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/output/output.hpp"

namespace kelvra_3::replay {

namespace fs = std::filesystem;

fs::path cache_root(const ReplaySettings& settings) {
    if (auto given = kelvra::unicode::trim(settings.cache_dir); !given.empty()) return fs::path(given);
    if (auto cache = kelvra::platform::cache_dir()) return *cache / "replay";
    if (auto temp = kelvra::platform::user_temp_dir()) return *temp / "replay";
    // The per-user folder could not be made safe; name it anyway, so making the session folder fails
    // later with the reason shown on the camera instead of landing in a shared place.
    return fs::path("/tmp") / fmt::format("kelvra-{}", ::getuid()) / "replay";
}

namespace {

// Clamps, then clears the lowest bit: 5 becomes 16 and 1281 becomes 1280.
std::uint32_t even_side(std::uint32_t v) {
    return std::clamp(v, kMinSide, kelvra_media::output::max_side) & ~std::uint32_t{1};
}

}  // namespace

Capture derive(const ReplaySettings& s) {
    Capture c;
    auto note = [&](std::string_view what, std::uint32_t given, std::uint32_t used) {
        if (given != used) c.replaced.push_back(fmt::format("{} {} cannot be used; using {}", what, given, used));
    };

    c.fps = std::clamp<std::uint32_t>(s.fps, 1, kMaxFps);
    note("frame rate", s.fps, c.fps);

    c.width = even_side(s.width);
    c.height = even_side(s.height);
    // With too many pixels the width is kept and the height cut to the largest even value that
    // fits. The notes come afterwards so they report the final height.
    if (std::uint64_t{c.width} * c.height > kelvra_media::output::max_pixels) {
        c.height = static_cast<std::uint32_t>(kelvra_media::output::max_pixels / c.width) & ~std::uint32_t{1};
    }
    note("width", s.width, c.width);
    note("height", s.height, c.height);

    c.jpeg_quality = s.jpeg_quality;
    c.disk = s.disk;
    c.memory_slots = std::uint64_t{c.fps} * s.buffer_secs;
    // With 90 buffer seconds and 60 disk minutes, retention is 3600 seconds, or 108000 frames at
    // 30 fps.
    c.retention_secs = s.disk ? std::max<std::uint64_t>(s.buffer_secs, std::uint64_t{s.disk_minutes} * 60)
                              : std::uint64_t{s.buffer_secs};
    c.retention_frames = c.retention_secs * c.fps;
    c.segment_frames = std::uint64_t{c.fps} * 20;
    c.frame_duration_ns = 1'000'000'000ull / c.fps;
    // Dividing before doubling keeps the block a whole number of stereo pairs: 29 fps gives 1655 ×
    // 2 = 3310.
    c.audio_block = 48000 / c.fps * 2;
    return c;
}

}  // namespace kelvra_3::replay
