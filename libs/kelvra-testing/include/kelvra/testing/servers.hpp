#pragma once
// Private display and sound servers for tests that need the real thing (screen capture, system sound,
// programs under a real X display). Each is started for the test alone and ended when dropped.
#include <cstdint>
#include <filesystem>
#include <string>

#include "kelvra/core/error.hpp"
#include "kelvra/core/process.hpp"

namespace kelvra::testing {

// A private Xvfb. The server picks a free display number itself, so parallel runs never collide.
class XServer {
public:
    struct Options {
        std::uint32_t width = 1280;
        std::uint32_t height = 800;
        std::uint32_t depth = 24;
    };

    static kelvra::Result<XServer> start(Options options);
    static kelvra::Result<XServer> start() { return start(Options{}); }

    XServer(XServer&&) noexcept = default;
    XServer& operator=(XServer&&) noexcept = default;
    ~XServer();

    int number() const { return number_; }
    // ":N", the value for DISPLAY.
    std::string display() const;
    const Options& options() const { return options_; }
    // Points this process's DISPLAY at the server (toolkits and ximagesrc read it).
    void use() const;

private:
    XServer() = default;
    kelvra::process::Child child_;
    int number_ = -1;
    Options options_;
};

// A private PulseAudio daemon whose default device is a null sink named "null" (capture its mix from
// "null.monitor"), in a runtime folder of its own. Points this process's PULSE_SERVER at it.
class SoundServer {
public:
    static kelvra::Result<SoundServer> start();

    SoundServer(SoundServer&&) noexcept = default;
    SoundServer& operator=(SoundServer&&) noexcept = default;
    ~SoundServer();

    // "unix:<socket>", the value for PULSE_SERVER.
    std::string address() const;

private:
    SoundServer() = default;
    kelvra::process::Child child_;
    std::filesystem::path socket_;
};

}  // namespace kelvra::testing
