#pragma once
// Web-page inputs: a headless Chromium child program renders the page and streams screenshots over its
// DevTools WebSocket; each one becomes a frame of the input's size.
//
// The browser is KELVRA_BROWSER (a path) when that file exists, else `chromium` or `chromium-browser` on
// PATH. KELVRA_BROWSER_ARGS adds whitespace-separated arguments (tests and root sessions need
// "--no-sandbox"); nothing is added by default.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kelvra/core/error.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::input {

// Same shape as the sink bins' frame callback, so an input runtime hands over the one it already has.
using FrameCallback = std::function<void(frame::Frame)>;

// The browser program to start, or none.
std::optional<std::filesystem::path> find_browser();

// A TCP port that was free on 127.0.0.1 a moment ago.
kelvra::Result<std::uint16_t> free_port();

// Owns the browser process and its private profile folder; dropping it kills the process group, reaps it
// and removes the folder.
class BrowserSource {
public:
    // Shows `url` at width x height until `stop` is set (success) or the browser fails (error). Blocks
    // the calling thread the whole time; sees `stop` within about 300 ms.
    static kelvra::Result<void> run(const std::string& url, bool transparent, std::uint32_t width,
                                    std::uint32_t height, const std::atomic<bool>& stop,
                                    const FrameCallback& on_frame);

    BrowserSource(BrowserSource&&) = delete;
    ~BrowserSource();

private:
    explicit BrowserSource(std::filesystem::path profile) : profile_(std::move(profile)) {}

    kelvra::process::Child child_;
    std::filesystem::path profile_;
};

}  // namespace kelvra_media::input
