#pragma once
// Shared pieces of the input tests: fixtures made on the spot and the fixture that checks every input
// thread has ended. Waits, folders, the log capture and ports come from the shared test library.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"

namespace rig {

namespace fs = std::filesystem;
using kelvra_media::frame::Frame;
using namespace std::chrono_literals;
using kelvra::testing::count;
using kelvra::testing::free_port;
using kelvra::testing::Transport;
using kelvra::testing::LogCapture;
using kelvra::testing::temp_dir;
using kelvra::testing::wait_until;

// A picture whose pixels all differ: R = x, G = y, B = x ^ y, A from `alpha` (or opaque).
Frame pattern(std::uint32_t w, std::uint32_t h, bool alpha);
Frame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
void write_png(const fs::path& path, const Frame& f);

// A short clip made with GStreamer: `secs` of 320x240 video at 30 fps (with a tone when `audio`), in a
// Matroska file. `pattern` picks videotestsrc's pattern, so a test can tell clips apart.
void make_clip(const fs::path& path, double secs, bool audio, const char* pattern = "smpte");
// The same as an MPEG transport stream in memory.
std::string make_ts_clip(double secs);

// The pipeline's state, waiting at most a moment for a pending change.
GstState state_of(GstElement* pipeline);

// Every test starts from the number of input threads alive before it and must get back to it: an input
// that was shut down or dropped ends all of its threads.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Waits (bounded) until every input thread of this test has ended; false if some are still running.
    bool threads_ended(std::chrono::milliseconds limit = 5000ms);

    std::size_t baseline_ = 0;
};

}  // namespace rig
