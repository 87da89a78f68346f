// Outside services' addresses and the test-only override file.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvra/net/endpoints.hpp"
#include "kelvra/testing/files.hpp"

namespace {

using kelvra::net::endpoint;

TEST(Endpoints, OverridesComeFromTheNamedFileAndPlainOnesOnlyTowardLoopback) {
    const auto dir = kelvra::testing::temp_dir("endpoints");
    const auto file = dir / "endpoints.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before endpoint() is asked to read it.
    std::ofstream(file) << R"({"chat":"ws://127.0.0.1:4000","api":"http://localhost:5000/v3","tls":"https://10.0.0.9:443",)"
                           R"("far":"http://10.0.0.9:80","sneaky":"http://127.0.0.1@evil.example:80","v6":"ws://[::1]:9"})";
    ::setenv("KELVRA_TEST_ENDPOINTS", file.c_str(), 1);
    struct Case {
        std::string name;
        std::string standard;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"chat", "wss://chat.example.net", "ws://127.0.0.1:4000"},
        {"api", "https://api.example.net/v3", "http://localhost:5000/v3"},
        {"tls", "https://api.example.net", "https://10.0.0.9:443"},
        {"v6", "wss://x.example.net", "ws://[::1]:9"},
        {"far", "https://api.example.net", std::nullopt},
        {"sneaky", "https://api.example.net", std::nullopt},
        {"absent", "https://feed.example.net/x", "https://feed.example.net/x"},
    };
    for (const auto& c : cases) {
        auto got = endpoint(c.name, c.standard);
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.want) << c.name;
    }

    // A broken file is an error, never a silent fall back to the real service.
    std::ofstream(file) << R"({"chat":"ws://127.0.0.1:1",})";
    EXPECT_FALSE(endpoint("chat", "wss://chat.example.net"));
    // This is valid JSON with a value of the wrong type, unlike the trailing comma above, which
    // breaks the syntax.
    std::ofstream(file) << R"({"chat":7})";
    EXPECT_FALSE(endpoint("chat", "wss://chat.example.net"));

    ::unsetenv("KELVRA_TEST_ENDPOINTS");
    EXPECT_EQ(endpoint("chat", "wss://chat.example.net"), "wss://chat.example.net");
    // The loopback rule holds for the standard address too, even with no override file named.
    EXPECT_FALSE(endpoint("chat", "ws://chat.example.net"));
}

}  // namespace
