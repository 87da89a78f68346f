// Capture settings: reading their JSON, equality, the cache root and the values the engine runs with.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/testing/env.hpp"
#include "replay/settings.hpp"

namespace json = kelvra::json;
using kelvra_3::replay::Capture;
using kelvra_3::replay::ReplaySettings;

namespace {

// Follows the settings from their JSON text to the numbers the capture runs with. Reading keeps
// values as given, even a width of 1; trimming the cache folder and bringing values into range
// happen later, in `cache_root` and `derive`. The helper below folds the rewritten settings and
// both kinds of error into one string, so a table row can expect either. Settings that fail to
// read never reach the writer.
std::string outcome(std::string_view text) {
    auto s = json::read<ReplaySettings>(text);
    if (!s) return s.error().text();
    auto back = json::write_compact(*s);
    return back ? *back : back.error().text();
}

TEST(ReplaySettings, ReadTable) {
    struct Case {
        std::string_view text;
        std::string_view expected;  // the settings written back compactly, or the one-line error
    };
    // The position in an error is the last character consumed: in `{"fps": -1}` the digit is
    // column 10. Unknown keys are skipped with whatever they nest. An array fills the fields in
    // order, so `[640, 360, 25]` leaves the last five on their defaults. The u32 range is exact:
    // 4294967295 is kept, 4294967296 refused.
    const Case cases[] = {
        {"{}",
         R"({"width":1280,"height":720,"fps":30,"buffer_secs":90,"jpeg_quality":85,"disk":false,"disk_minutes":60,"cache_dir":""})"},
        {R"({"fps": 50})",
         R"({"width":1280,"height":720,"fps":50,"buffer_secs":90,"jpeg_quality":85,"disk":false,"disk_minutes":60,"cache_dir":""})"},
        {R"({"fps": 50, "colour": [1, {"x": null}], "disk": true})",
         R"({"width":1280,"height":720,"fps":50,"buffer_secs":90,"jpeg_quality":85,"disk":true,"disk_minutes":60,"cache_dir":""})"},
        {R"([640, 360, 25])",
         R"({"width":640,"height":360,"fps":25,"buffer_secs":90,"jpeg_quality":85,"disk":false,"disk_minutes":60,"cache_dir":""})"},
        {R"([1, 2, 3, 4, 5, true, 7, " x "])",
         R"({"width":1,"height":2,"fps":3,"buffer_secs":4,"jpeg_quality":5,"disk":true,"disk_minutes":7,"cache_dir":" x "})"},
        {R"({"fps": 4294967295})",
         R"({"width":1280,"height":720,"fps":4294967295,"buffer_secs":90,"jpeg_quality":85,"disk":false,"disk_minutes":60,"cache_dir":""})"},
        {R"({"fps": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"fps": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        {R"({"fps": "30"})", R"(invalid type: string "30", expected u32 at line 1 column 12)"},
        {R"({"fps": 30.0})", "invalid type: floating point `30.0`, expected u32 at line 1 column 12"},
        {"{\"fps\": 30,\n \"fps\": 25}", "duplicate field `fps` at line 2 column 6"},
        {"[1, 2, 3, 4, 5, true, 7, \"\", 9]",
         "invalid length 9, expected struct ReplaySettings with 8 elements at line 1 column 31"},
        {"12", "invalid type: integer `12`, expected struct ReplaySettings at line 1 column 2"},
        {"\"x\"", R"(invalid type: string "x", expected struct ReplaySettings at line 1 column 3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(ReplaySettings, EqualityComparesTheCacheFolderAsGiven) {
    ReplaySettings a;
    a.cache_dir = "/data/cache";
    ReplaySettings b = a;
    EXPECT_EQ(a, b);
    // Equality looks at the raw string, so one trailing space makes the settings differ although
    // both resolve to the same folder.
    b.cache_dir = "/data/cache ";
    EXPECT_NE(a, b);
    EXPECT_EQ(cache_root(a), cache_root(b));
    // Equal again first, so that the next difference can come from `disk_minutes` alone.
    b = a;
    b.disk_minutes = 61;
    EXPECT_NE(a, b);
}

TEST(ReplaySettings, CacheRoot) {
    ReplaySettings s;
    s.cache_dir = "  /srv/replay cache \t";
    EXPECT_EQ(cache_root(s), "/srv/replay cache");
    s.cache_dir = " relative/dir ";
    EXPECT_EQ(cache_root(s), "relative/dir");
    s.cache_dir = " \u3000\t ";
    EXPECT_EQ(cache_root(s), kelvra::testing::test_home() / ".cache" / "kelvra" / "replay");

    kelvra::testing::EnvGuard env;
    env.set("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(cache_root(s), kelvra::testing::test_home() / ".cache" / "kelvra" / "replay");
    // Without HOME as well, the user's temp folder takes over, and the path under it is just
    // `replay`.
    env.set("HOME", nullptr);
    auto temp = kelvra::platform::user_temp_dir();
    ASSERT_TRUE(temp) << temp.error().text();
    EXPECT_EQ(cache_root(s), *temp / "replay");
}

TEST(ReplaySettings, CaptureValues) {
    struct Case {
        ReplaySettings given;
        std::uint32_t width, height, fps;
        // Slots are `buffer_secs` × fps (90 × 30 = 2700). Retention is the longer of the buffer
        // and, with disk on, the disk minutes in seconds: max(90, 60) = 90 for one minute. A
        // segment is 20 × fps, and the frame duration is a second divided by fps, rounded down.
        std::uint64_t memory_slots, retention_secs, retention_frames, segment_frames, frame_duration_ns;
        std::uint32_t audio_block;
        // Counts the given values that had to change: fps 0 becomes 1, 4'000'000'000 becomes 240,
        // and an odd 1081 drops to 1080. The height limit is no fixed 4320: 99999 × 99999 ends at
        // 7680 × 4320, yet a height of 7680 stands beside a width of 1920.
        std::size_t replaced;
    };
    // Starts from the defaults, so a row names only the settings it changes.
    auto with = [](auto change) {
        ReplaySettings s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {{}, 1280, 720, 30, 2700, 90, 2700, 600, 33'333'333, 3200, 0},
        {with([](auto& s) { s.disk = true; s.disk_minutes = 1; }), 1280, 720, 30, 2700, 90, 2700, 600, 33'333'333,
         3200, 0},
        {with([](auto& s) { s.disk = true; s.fps = 60; }), 1280, 720, 60, 5400, 3600, 216'000, 1200, 16'666'666,
         1600, 0},
        {with([](auto& s) { s.fps = 0; }), 1280, 720, 1, 90, 90, 90, 20, 1'000'000'000, 96000, 1},
        {with([](auto& s) { s.fps = 4'000'000'000u; }), 1280, 720, 240, 21600, 90, 21600, 4800, 4'166'666, 400, 1},
        // 32-bit products would wrap here.
        {with([](auto& s) { s.buffer_secs = 4'000'000'000u; s.disk = true; s.disk_minutes = 4'000'000'000u; }), 1280,
         720, 30, 120'000'000'000ull, 240'000'000'000ull, 7'200'000'000'000ull, 600, 33'333'333, 3200, 0},
        {with([](auto& s) { s.width = 0; s.height = 1081; }), 16, 1080, 30, 2700, 90, 2700, 600, 33'333'333, 3200, 2},
        {with([](auto& s) { s.width = 99999; s.height = 99999; }), 7680, 4320, 30, 2700, 90, 2700, 600, 33'333'333,
         3200, 2},
        {with([](auto& s) { s.width = 1921; s.height = 7680; }), 1920, 7680, 30, 2700, 90, 2700, 600, 33'333'333,
         3200, 1},
    };
    for (const auto& c : cases) {
        Capture got = kelvra_3::replay::derive(c.given);
        // Labels a failure with the row's settings, or with `?` if they cannot be written.
        SCOPED_TRACE(json::write_compact(c.given).value_or("?"));
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.fps, c.fps);
        EXPECT_EQ(got.memory_slots, c.memory_slots);
        EXPECT_EQ(got.retention_secs, c.retention_secs);
        EXPECT_EQ(got.retention_frames, c.retention_frames);
        EXPECT_EQ(got.segment_frames, c.segment_frames);
        EXPECT_EQ(got.frame_duration_ns, c.frame_duration_ns);
        EXPECT_EQ(got.audio_block, c.audio_block);
        EXPECT_EQ(got.replaced.size(), c.replaced);
    }
    EXPECT_EQ(kelvra_3::replay::derive(with([](auto& s) { s.fps = 0; })).replaced.at(0),
              "frame rate 0 cannot be used; using 1");
}

}  // namespace
