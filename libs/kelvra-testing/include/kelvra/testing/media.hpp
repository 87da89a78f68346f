#pragma once
// Looking at media files the way a user's tools would: ffprobe for streams and durations, ffmpeg for
// one frame's pixels and the sound's level, and the order of an MP4 file's top-level boxes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvra::testing {

// ffprobe's streams and format of a file as JSON; none when it cannot read it.
std::optional<nlohmann::json> probe(const std::filesystem::path& file);
// The first stream of a codec type ("video", "audio") in a probe result.
const nlohmann::json* stream_of(const nlohmann::json& probe, std::string_view type);
// The container's duration in seconds, as ffprobe reports it.
std::optional<double> duration(const std::filesystem::path& file);
// Packets per stream as ffprobe counts them by reading the file: {"video": n, "audio": m}.
std::map<std::string, long> packets(const std::filesystem::path& file);
// Top-level box types of an MP4 file, in file order.
std::vector<std::string> mp4_boxes(const std::filesystem::path& file);

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// One decoded picture, straight RGBA, rows packed.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    Rgba at(std::uint32_t x, std::uint32_t y) const;
};

// The frame shown at `seconds` into a video file, or a still picture (PNG, JPEG) with 0.
std::optional<Picture> frame_at(const std::filesystem::path& file, double seconds = 0.0);

struct Volume {
    double mean_db = -1000.0;
    double max_db = -1000.0;
};
// ffmpeg's volume detection over [from, from + secs) of the file's sound, after a narrow band-pass
// at `hz` when it is not 0.
Volume volume(const std::filesystem::path& file, double from, double secs, int hz = 0);

// The energy of one frequency in the first channel of interleaved samples (Goertzel), per sample: a
// full-scale sine at `hz` gives about 0.25, silence 0. Tones are told apart by comparing bands.
double band_energy(const std::vector<float>& interleaved, unsigned channels, double rate, double hz);

}  // namespace kelvra::testing
