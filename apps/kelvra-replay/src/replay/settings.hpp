#pragma once
// The replay engine's capture settings as the operator keeps them, and the values the engine actually
// runs with.
//
// `ReplaySettings` is stored exactly as given (its JSON object sits inside the application's settings
// file, and the application rebuilds the engine only when the values it applies differ from the
// engine's), so a hand-edited file with a frame rate of 0 reads back as it is. `Capture` is what the
// engine derives from it once: frame rate and picture size forced into what the clock and the encoders
// can run, every product in 64 bits, so nothing downstream divides by zero or wraps.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kelvra/json/json.hpp"

namespace kelvra_3::replay {

struct ReplaySettings {
    std::uint32_t width = 1280;  // capture and output picture size in pixels
    std::uint32_t height = 720;
    std::uint32_t fps = 30;  // frames per second of capture, clock and playout
    std::uint32_t buffer_secs = 90;  // seconds kept in memory per camera
    std::uint32_t jpeg_quality = 85;
    bool disk = false;  // also keep frames in the disk cache
    std::uint32_t disk_minutes = 60;  // minutes kept on disk while `disk` is on
    std::string cache_dir;  // blank: the default cache root

    // Compares `cache_dir` byte for byte, blanks included.
    bool operator==(const ReplaySettings&) const = default;
};

// The folder under which the disk cache puts its session folders: `cache_dir` without surrounding
// white space when anything is left (relative stays relative; nothing is created), else
// $XDG_CACHE_HOME/kelvra/replay, else the per-user temporary folder's "replay".
std::filesystem::path cache_root(const ReplaySettings& settings);

// The highest frame rate the engine runs at.
inline constexpr std::uint32_t kMaxFps = 240;
// The smallest picture side; sizes are also kept within the output library's limits.
inline constexpr std::uint32_t kMinSide = 16;

// What the engine runs with, derived once from the settings.
struct Capture {
    std::uint32_t width = 0;  // even, from kMinSide up to the output library's limits
    std::uint32_t height = 0;
    std::uint32_t fps = 0;  // 1 to kMaxFps
    std::uint32_t jpeg_quality = 0;
    bool disk = false;
    std::uint64_t memory_slots = 0;  // frames kept in memory per track: fps × buffer_secs
    std::uint64_t retention_secs = 0;  // with the disk cache the larger of buffer_secs and disk_minutes × 60
    std::uint64_t retention_frames = 0;  // retention_secs × fps
    std::uint64_t segment_frames = 0;  // frames per disk segment file: fps × 20
    std::uint64_t frame_duration_ns = 0;  // 10^9 ÷ fps
    std::uint32_t audio_block = 0;  // interleaved stereo samples per tick: 48000 ÷ fps × 2

    // One line per value that was replaced, naming what was given and what is used.
    std::vector<std::string> replaced;

    bool operator==(const Capture&) const = default;
};

Capture derive(const ReplaySettings& settings);

}  // namespace kelvra_3::replay

template <>
struct kelvra::json::Record<kelvra_3::replay::ReplaySettings> {
    using T = kelvra_3::replay::ReplaySettings;
    static constexpr std::string_view name = "struct ReplaySettings";
    static constexpr auto fields = std::tuple{
        field("width", &T::width, defaulted),
        field("height", &T::height, defaulted),
        field("fps", &T::fps, defaulted),
        field("buffer_secs", &T::buffer_secs, defaulted),
        field("jpeg_quality", &T::jpeg_quality, defaulted),
        field("disk", &T::disk, defaulted),
        field("disk_minutes", &T::disk_minutes, defaulted),
        field("cache_dir", &T::cache_dir, defaulted)};
};
