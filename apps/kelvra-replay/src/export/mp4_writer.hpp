#pragma once
// The encoder and file writer of one export: RGBA pictures and f32 sound pushed with exact times into
// H.264 and AAC, muxed into an MP4 file with its index at the front.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "kelvra/core/error.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"
#include "kelvra/media/output/encoder.hpp"

namespace kelvra_3::exports {

// Seams of the export for tests; the program keeps the defaults.
struct Seams {
    kelvra_media::output::FactoryExists exists = kelvra_media::output::gst_factory_exists;
    // How long no push may progress, and how long the end of stream may take, before the export fails
    // with "export timed out".
    std::chrono::milliseconds stall{60000};
    // Called with the pipeline before it starts.
    std::function<void(GstElement*)> on_pipeline;
};

// The H.264 fragment of an export: x264enc, else openh264enc; "no H.264 encoder installed".
kelvra::Result<std::string> video_encoder(std::uint32_t fps, const kelvra_media::output::FactoryExists& exists);

// The pipeline description; the file sink is named "fsink" and gets its location as a property.
std::string describe(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::string_view video,
                     std::string_view audio);

class Mp4Writer {
public:
    // Builds and starts the pipeline writing to `path` (the path's own bytes, whatever they are).
    static kelvra::Result<Mp4Writer> start(const std::filesystem::path& path, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t fps, const Seams& seams);

    Mp4Writer(Mp4Writer&&) noexcept = default;
    Mp4Writer& operator=(Mp4Writer&&) noexcept = default;
    // Sets the pipeline to NULL.
    ~Mp4Writer();

    // Frame i's picture (RGBA of the export size) and its sound (2 × 48000 / fps samples). Blocks
    // while the encoders are busy. Errors: the bus's first error, else the flow result's name.
    kelvra::Result<void> push(std::uint64_t i, std::span<const std::uint8_t> rgba, std::span<const float> sound);
    // Ends both streams and waits for the file to be finished, at most `limit`.
    kelvra::Result<void> finish(std::chrono::milliseconds limit);
    // Stops the pipeline from any thread; a blocked push returns.
    void abort();

    std::uint64_t frames() const { return frames_; }
    std::uint64_t samples() const { return samples_; }

private:
    Mp4Writer() = default;
    kelvra::Error push_error(int flow);

    kelvra_media::GstPtr<GstElement> pipeline_;
    kelvra_media::GstPtr<GstElement> vsrc_;
    kelvra_media::GstPtr<GstElement> asrc_;
    std::uint32_t fps_ = 1;
    std::uint64_t frames_ = 0;
    std::uint64_t samples_ = 0;
};

}  // namespace kelvra_3::exports
