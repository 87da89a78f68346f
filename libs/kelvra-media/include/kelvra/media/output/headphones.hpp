#pragma once
// The headphone monitor: a small pipeline that plays a sound mix on the default sound output. The
// caller pushes one block per frame period; a leaky 200 ms queue drops the oldest sound when the device
// falls behind, and the sink plays as it arrives instead of waiting for the clock.

#include <span>
#include <string>

#include "kelvra/core/error.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"

namespace kelvra_media::output {

class Headphones {
public:
    // The pipeline description, with the sample rate and channel count filled in.
    static std::string description();

    // Where starting failed, for callers that word each step themselves.
    enum class Stage { Gst, Parse, Pipeline, Source, Play };

    // Parses and starts the pipeline. Errors: the parser's message, "pipeline" when the text does not
    // give a pipeline or has no application source "src", or the state change's failure (with the bus's
    // reason as cause when it has one). `failed_at`, when given, receives the step that failed.
    static kelvra::Result<Headphones> start(Stage* failed_at = nullptr);

    Headphones(Headphones&&) noexcept = default;
    Headphones& operator=(Headphones&& other) noexcept;
    // Sets the pipeline to NULL and releases it.
    ~Headphones();

    // Queues interleaved stereo 32-bit float samples at 48 kHz; the source stamps them itself.
    void push(std::span<const float> samples);

    // Borrowed, for inspection.
    GstElement* pipeline() const { return pipeline_.get(); }
    GstElement* source() const { return src_.get(); }

private:
    Headphones(GstPtr<GstElement> pipeline, GstPtr<GstElement> src)
        : pipeline_(std::move(pipeline)), src_(std::move(src)) {}
    void release();

    GstPtr<GstElement> pipeline_;
    GstPtr<GstElement> src_;
};

}  // namespace kelvra_media::output
