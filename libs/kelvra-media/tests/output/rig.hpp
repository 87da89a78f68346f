#pragma once
// Shared pieces of the output tests: frames and a tone to push, status polling.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvra/media/output/output.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/ports.hpp"

namespace rig {

namespace out = kelvra_media::output;
using kelvra::testing::free_port;
using kelvra::testing::LogCapture;
using kelvra::testing::mp4_boxes;
using kelvra::testing::packets;
using kelvra::testing::probe;
using kelvra::testing::stream_of;
using kelvra::testing::temp_dir;
using kelvra::testing::Transport;

// A frame whose picture changes with n, so the encoder has real work.
std::shared_ptr<const kelvra_media::frame::Frame> frame(std::uint32_t width, std::uint32_t height, std::uint64_t n);
// pairs stereo samples of a 440 Hz tone starting at sample pair `first`.
std::vector<float> tone(std::uint64_t first, std::size_t pairs);

// Pushes `count` frames with the matching sound, starting at frame `first`.
void push_frames(out::Output& output, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                 std::uint64_t first, std::uint64_t count);

// The same at the frame rate, as a mixer would: large frames pushed faster than they encode are dropped
// by the bounded source queue, as they should be.
void push_paced(out::Output& output, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                std::uint64_t first, std::uint64_t count);

// Polls the status every 20 ms until pred holds or the limit passes; returns the last status seen.
// Every distinct status seen is appended to `seen` when given.
out::OutputStatus wait_status(const out::SharedStatus& status, const std::function<bool(const out::OutputStatus&)>& pred,
                              std::chrono::milliseconds limit, std::vector<std::string>* seen = nullptr);
bool is_stopped(const out::OutputStatus& s);
bool is_failed(const out::OutputStatus& s);
bool is_running(const out::OutputStatus& s);

// The pipeline's current state, waiting at most a moment for a pending change.
int pipeline_state(GstElement* pipeline);

}  // namespace rig
