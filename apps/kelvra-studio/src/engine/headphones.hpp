#pragma once
// The headphone monitor: a small pipeline that plays the headphone mix on the default sound output.
// The mixer pushes one block per frame period; a leaky 200 ms queue drops the oldest sound when the
// device falls behind, and the sink plays as it arrives instead of waiting for the clock.

#include <span>
#include <string>

#include "kelvra/core/error.hpp"

typedef struct _GstElement GstElement;

namespace kelvra_1::engine {

class Headphones {
public:
    // The pipeline description, with the sample rate and channel count filled in.
    static std::string description();

    // Parses and starts the pipeline. Errors: the parser's message, "pipeline" when the text does not
    // give a pipeline, or the state change's failure (with the bus's reason as cause when it has one).
    static kelvra::Result<Headphones> start();

    Headphones(Headphones&& other) noexcept;
    Headphones& operator=(Headphones&& other) noexcept;
    Headphones(const Headphones&) = delete;
    Headphones& operator=(const Headphones&) = delete;
    // Sets the pipeline to NULL and releases it.
    ~Headphones();

    // Queues interleaved stereo 32-bit float samples at 48 kHz; the source stamps them itself.
    void push(std::span<const float> samples);

    // Borrowed, for inspection.
    GstElement* pipeline() const { return pipeline_; }
    GstElement* source() const { return src_; }

private:
    Headphones(GstElement* pipeline, GstElement* src) : pipeline_(pipeline), src_(src) {}
    void release();

    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
};

}  // namespace kelvra_1::engine
