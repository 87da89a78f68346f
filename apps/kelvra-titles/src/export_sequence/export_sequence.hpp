#pragma once
// The animation as numbered PNG frames: in, hold and out at 30 frames a second, 1920x1080 RGBA, one
// frame in memory at a time. Runs on a background job with its own copies.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "kelvra/media/template/model.hpp"

namespace kelvra_5::export_sequence {

namespace tmpl = kelvra_media::tmpl;

// Longest animation exported: ten minutes of frames. Longer timings come from damaged or absurd files.
inline constexpr std::uint64_t kMaxFrames = 18'000;

struct Frames {
    std::uint64_t in = 0;   // frames before the out-animation starts
    std::uint64_t out = 0;  // frames of the out-animation
    float hold = 0;         // seconds at which the out-animation starts
    std::uint64_t total() const { return in + out; }
};

// How many frames the template's animations take.
Frames count(const tmpl::Template& t);

// The sub-folder's name for a template: its name made safe for a file name; "title" when nothing, or
// nothing but dots, is left, so frames never land beside or above the chosen folder.
std::string folder_name(const std::string& template_name);

// Writes frame_00001.png ... into `folder` (made when missing) and returns the frame count, or the error
// text of the first failure. Clocks start at `start_ms` and advance 1/30 s a frame.
std::expected<std::uint64_t, std::string> run(const std::filesystem::path& folder, const tmpl::Template& t,
                                              const tmpl::FieldValues& values, std::int64_t start_ms,
                                              std::stop_token stop = {});

}  // namespace kelvra_5::export_sequence
