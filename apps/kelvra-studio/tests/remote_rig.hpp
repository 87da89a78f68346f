#pragma once
// The remote-control server served in the test program on 127.0.0.1 (a kernel-chosen port), over an
// engine without a mixer thread, so a test puts the pictures in the monitors itself; and the harness
// program for tests that need the real mixer.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "kelvra/testing/curl.hpp"
#include "remote/remote.hpp"
#include "remote/runtime.hpp"
#include "remote/server.hpp"

namespace rig {

struct Served {
    explicit Served(std::string password = {}, std::filesystem::path livelan = {});
    ~Served();

    std::string url(std::string_view path_and_query) const;
    // curl with `args` and then the address of `path_and_query`.
    kelvra::testing::CurlResult get(std::string_view path_and_query, std::vector<std::string> args = {}) const;
    // The debug texts of the actions queued since the last call.
    std::vector<std::string> actions();

    kelvra_1::engine::Engine engine;
    std::unique_ptr<kelvra_1::remote::Runtime> runtime;
    kelvra_1::remote::ActionInbox inbox;
    std::shared_ptr<kelvra_1::remote::Slot> state;
    std::shared_ptr<kelvra_1::remote::Slot> password;
    std::optional<kelvra_1::remote::ServerHandle> handle;
    std::uint16_t port = 0;
};

// A width × height opaque picture whose colours change across it, so a wrong size, a mirror or a
// channel swap shows.
kelvra_media::frame::Frame gradient(std::uint32_t width, std::uint32_t height);

// The mean difference per colour byte between two pictures of one size (alpha not counted).
double mean_difference(const kelvra_media::frame::Frame& a, const kelvra_media::frame::Frame& b);

}  // namespace rig
