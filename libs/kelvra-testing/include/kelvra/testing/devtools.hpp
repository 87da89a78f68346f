#pragma once
// Headless Chromium driven over the DevTools protocol, and the blocking WebSocket client it talks
// through (also usable against the system's own WebSocket servers).
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvra/core/error.hpp"
#include "kelvra/core/process.hpp"

namespace kelvra::testing {

// Only keeps a broken build from hanging a test.
inline constexpr std::chrono::seconds kBrowserLimit{20};

// A blocking WebSocket client whose reads end at a limit.
class WsClient {
public:
    WsClient(std::uint16_t port, const std::string& target, const std::string& address = "127.0.0.1");
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void send(const std::string& text);
    // The next text message, or nothing once the limit passes or the socket ends.
    std::optional<std::string> read(std::chrono::milliseconds limit = kBrowserLimit);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Flags for pages that use the camera and microphone: fake devices, no permission prompt, playback
// without a gesture.
const std::vector<std::string>& fake_media_flags();

// Headless Chromium with a fresh profile, and its first page over DevTools. The basic headless flags
// are always given; everything else comes from the caller.
class Browser {
public:
    struct Options {
        std::vector<std::string> flags;
        // Sent as Accept-Language and seen as navigator.languages; empty keeps Chromium's own.
        std::string accept_language;
    };

    Browser();
    explicit Browser(Options options);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // A DevTools command; its result. Events that arrive meanwhile are kept.
    nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object());
    void navigate(const std::string& url);
    // Runs an expression in the page's global scope. A promise it yields is raced against a page-side
    // timer, so a page that never answers fails the call instead of hanging the test.
    nlohmann::json eval(const std::string& expression);
    const std::string& last_error() const { return last_error_; }
    // Polls a page expression until it is true.
    bool wait_for(const std::string& expression);
    // Console and log entries that speak of the content security policy.
    std::vector<std::string> policy_violations() const;
    // The uncaught exceptions the page's scripts have thrown so far, including syntax errors.
    std::vector<std::string> script_errors() const;

    // The left mouse button pressed at the first point (CSS pixels of the viewport), moved through the
    // others and released at the last, as a user's mouse does it; one point is a click.
    void drag(const std::vector<std::array<double, 2>>& path);
    // Clicks the middle of the element a page expression yields; false when it yields none or the
    // element has no size.
    bool click(const std::string& element);

    // The page's size in CSS pixels, one device pixel each.
    void set_viewport(std::uint32_t width, std::uint32_t height);
    // Pages without a background of their own show through as transparent in screenshots.
    void transparent_background();
    // A PNG of the page's viewport.
    kelvra::Result<std::string> screenshot();
    kelvra::Result<void> screenshot(const std::filesystem::path& png);
    // Pauses the page's clock and lets it run for exactly `budget` of virtual time (timers, animation
    // frames), returning once that has passed.
    kelvra::Result<void> advance_virtual_time(std::chrono::milliseconds budget);

private:
    // Waits for the next event named `method`, keeping the others.
    std::optional<nlohmann::json> wait_event(const std::string& method);

    std::filesystem::path profile_;
    kelvra::process::Child child_;
    std::unique_ptr<WsClient> devtools_;
    std::uint64_t next_id_ = 0;
    std::vector<nlohmann::json> events_;
    std::string last_error_;
};

}  // namespace kelvra::testing
