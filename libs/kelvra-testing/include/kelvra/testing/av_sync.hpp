#pragma once
// Picture and sound in step, measured the way a viewer would notice: a clip that is black except one
// white frame per second, with a beep of one frame period starting on the same instant. A recording of
// it is decoded (by ffmpeg and by GStreamer) into the times of its flashes and beep onsets, and the two
// are paired to give the offset of the sound against the picture.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::testing::av {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr double kBeepHz = 1000.0;
inline constexpr float kBeepLevel = 0.5f;

// Frame n of the clip is a flash when it is the first of its second.
bool is_flash(std::uint64_t frame, std::uint32_t fps);
// Frame n as RGBA bytes: white for a flash, opaque black otherwise.
std::vector<std::uint8_t> clip_frame(std::uint32_t width, std::uint32_t height, std::uint64_t frame, std::uint32_t fps);
// `pairs` interleaved stereo samples of the clip's sound from sample pair `first`: a sine beep of
// 48000 / fps pairs at the start of every second, silence between.
std::vector<float> clip_sound(std::uint64_t first, std::size_t pairs, std::uint32_t fps);

// Writes the clip as Matroska (H.264 without B-frames, FLAC sound, so neither stream has a start-up
// delay of its own). Empty on success, else why not.
std::string make_clip(const std::filesystem::path& file, double seconds, std::uint32_t width, std::uint32_t height,
                      std::uint32_t fps);

// Times in seconds on the file's own timeline.
struct Marks {
    std::vector<double> flashes;  // the first frame of every run of white frames
    std::vector<double> beeps;    // the first sample of every sound after at least 0.1 s of quiet
    std::size_t doubled = 0;      // flashes that lasted more than one frame
    std::size_t frames = 0;       // pictures decoded
};

// Decoded by ffmpeg (its frame and sample timestamps, edit lists applied).
std::optional<Marks> marks_ffmpeg(const std::filesystem::path& file);
// Decoded by GStreamer (decodebin, stream time of each buffer).
std::optional<Marks> marks_gst(const std::filesystem::path& file);

struct Pairing {
    // Beep minus flash, in seconds, for each flash with a beep within the window.
    struct Pair {
        double flash = 0.0;
        double offset = 0.0;
    };
    std::vector<Pair> pairs;
    std::vector<double> lone_flashes;
    std::vector<double> lone_beeps;

    double max_abs_offset() const;
};
// Pairs each flash with the nearest beep no farther than `window` seconds.
Pairing pair_marks(const Marks& marks, double window = 0.5);

}  // namespace kelvra::testing::av
