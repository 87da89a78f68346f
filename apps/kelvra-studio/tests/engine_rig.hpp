#pragma once
// Shared pieces of the engine tests: polling waits, clips and fixtures made on the spot, pipeline
// states, a captured log and frames pushed into the engine's outputs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "model/config.hpp"
#include "engine/shared.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"

namespace rig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra_1::engine::InputConfig;
using kelvra_1::engine::SourceKind;
using kelvra_1::engine::VideoSettings;
using kelvra::testing::count;
using kelvra::testing::LogCapture;
using kelvra::testing::temp_dir;
using kelvra::testing::wait_until;

// The canvas of most tests: small, so pipelines and encoders stay cheap.
inline constexpr VideoSettings kCanvas{320, 180, 30};

// `secs` of 160x90 H.264 video at 30 fps in a Matroska file, made with GStreamer.
void make_clip(const fs::path& path, double secs);

InputConfig color(std::string name, std::uint8_t r = 200, std::uint8_t g = 40, std::uint8_t b = 40);
InputConfig file(std::string name, const fs::path& path, bool looping = false);

// The pipeline's state, after waiting up to 5 s for a pending change; VOID_PENDING without a pipeline.
GstState state_of(kelvra_media::input::InputRuntime& runtime);
// Polls until the runtime's pipeline settles in `state`.
bool reaches(kelvra_media::input::InputRuntime& runtime, GstState state, std::chrono::milliseconds limit = 5000ms);

// Pushes `count` frames (with a second's worth of stereo silence every 30) into every output of the
// engine, paced at the canvas rate as the mixer would.
void push_paced(kelvra_1::engine::Shared& shared, std::uint32_t count);

// What gst-discoverer-1.0 prints about a file, with its exit code.
struct Discovered {
    int code = -1;
    std::string text;
};
Discovered discover(const fs::path& file);

}  // namespace rig
