// Test entry shared by every test program: points HOME and the XDG folders at a fresh temporary folder
// that is removed at the end, and keeps the language neutral.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/testing/env.hpp"

namespace {
std::filesystem::path g_home;
}

namespace kelvra::testing {
const std::filesystem::path& test_home() { return g_home; }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char templ[] = "/tmp/kelvra-test-XXXXXX";
    if (!::mkdtemp(templ)) return 2;
    g_home = templ;
    auto set = [](const char* name, const std::filesystem::path& p) {
        std::filesystem::create_directories(p);
        ::setenv(name, p.c_str(), 1);
    };
    set("HOME", g_home);
    set("XDG_CONFIG_HOME", g_home / ".config");
    set("XDG_DATA_HOME", g_home / ".local/share");
    set("XDG_CACHE_HOME", g_home / ".cache");
    std::filesystem::create_directories(g_home / "run");
    ::chmod((g_home / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (g_home / "run").c_str(), 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "C", 1);
#ifdef KELVRA_GST_REGISTRY
    // A fresh HOME would make every test program rescan all GStreamer plugins; one registry per build
    // tree is shared instead (GStreamer replaces it by rename, so concurrent tests are safe).
    ::setenv("GST_REGISTRY", KELVRA_GST_REGISTRY, 0);
#endif
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
    return rc;
}
