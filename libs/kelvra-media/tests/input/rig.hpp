#pragma once
// Shared pieces of the input tests: waits that poll, fixtures made on the spot, a log capture, a tiny
// HTTP server and the fixture that checks every input thread has ended.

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

namespace rig {

namespace fs = std::filesystem;
using kelvra_media::frame::Frame;
using namespace std::chrono_literals;

// Polls every 10 ms until pred holds or the limit passes; returns whether it held.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms);

// A fresh folder under the test's HOME.
fs::path temp_dir(std::string_view name);

// A picture whose pixels all differ: R = x, G = y, B = x ^ y, A from `alpha` (or opaque).
Frame pattern(std::uint32_t w, std::uint32_t h, bool alpha);
Frame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
void write_png(const fs::path& path, const Frame& f);

// A short clip made with GStreamer: `secs` of 320x240 video at 30 fps (with a tone when `audio`), in a
// Matroska file. `pattern` picks videotestsrc's pattern, so a test can tell clips apart.
void make_clip(const fs::path& path, double secs, bool audio, const char* pattern = "smpte");
// The same as an MPEG transport stream in memory.
std::string make_ts_clip(double secs);

// Sends the log to a file for the rest of this test program and reads it back.
class LogCapture {
public:
    LogCapture();
    std::string text() const;

private:
    fs::path path_;
};
std::size_t count(const std::string& haystack, const std::string& needle);

// A free port on 127.0.0.1, released before it is returned.
std::uint16_t free_port(bool udp = false);

// The pipeline's state, waiting at most a moment for a pending change.
GstState state_of(GstElement* pipeline);

// Answers every GET on 127.0.0.1:port with the same body, counting the requests.
class HttpServer {
public:
    HttpServer(std::uint16_t port, std::string body, std::string content_type);
    ~HttpServer();
    int requests() const { return requests_.load(); }

private:
    void serve();
    int fd_ = -1;
    std::string body_, type_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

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
