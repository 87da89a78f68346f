#pragma once
// Ready-made GStreamer bins that end every media branch: pictures become RGBA frames of one size, sound
// becomes interleaved 48 kHz stereo floats. Callbacks run on the pipeline's streaming threads.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <gst/gst.h>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::sinks {

using frame::Frame;

// Receives each converted picture. Must be callable from any thread and return quickly.
using FrameCallback = std::function<void(Frame)>;
// Receives the interleaved stereo samples (left, right, ...) of one buffer, 48000 Hz.
using SamplesCallback = std::function<void(std::vector<float>)>;

// The video bin: a leaky queue, conversion, scaling into width x height with black borders that keep the
// aspect ratio, and an appsink that keeps only the newest picture. Its one ghost sink pad is the queue's.
// Returns a floating reference (adding it to a pipeline takes it over), or GStreamer's parse error.
// The callback moves into the bin and lives as long as the bin; preroll and sample both deliver, so the
// first picture may arrive twice.
kelvra::Result<GstElement*> video_sink_bin(std::uint32_t width, std::uint32_t height, FrameCallback callback);

// The audio bin: conversion and resampling to F32LE 48000 Hz stereo interleaved. It drops nothing; the
// callback's owner bounds its own queue. Returns a floating reference or GStreamer's parse error.
kelvra::Result<GstElement*> audio_sink_bin(SamplesCallback callback);

// The sample's picture as a tightly packed frame (row padding removed), taking the bytes as RGBA. Nothing
// when the sample has no usable video caps or buffer, or the buffer is shorter than its caps promise.
std::optional<Frame> sample_to_frame(GstSample* sample);

}  // namespace kelvra_media::sinks
