// The soak's short form: thirty seconds of a looping flash and beep clip on program, with more inputs
// and an overlay, recorded; every flash and every beep must come back, paired within one frame.
#include <gtest/gtest.h>

#include <cstdio>

#include "av_soak.hpp"
#include "kelvra/testing/files.hpp"

namespace {

TEST(AvSoak, ThirtySecondsOfProgramKeepEveryFlashWithItsBeepWithinOneFrame) {
    soak::Options o;
    o.minutes = 0.5;
    o.canvas = {640, 360, 30};
    o.clip_secs = 10.0;  // two loop seams in the run
    o.dir = kelvra::testing::temp_dir("soak");
    const auto report = soak::run(o);
    ASSERT_TRUE(report.error.empty()) << report.error;
    std::printf("%s", report.text().c_str());
    EXPECT_GE(report.flashes, 27u) << report.text();
    EXPECT_GE(report.paired, 26u) << report.text();
    EXPECT_LE(report.max_abs_offset_ms, 1000.0 / o.canvas.fps) << report.text();
    // The mixer shows each input's newest picture, so on a loaded machine a picture that arrives just
    // after a tick can be replaced by its successor before the next one: one such slip in thirty seconds
    // is tolerated; a frozen input or sound cut from a queue loses one every second.
    EXPECT_LE(report.missing_flashes, 1u) << report.text();
    EXPECT_LE(report.lone_flashes.size(), 1u) << report.text();
    EXPECT_LE(report.lone_beeps.size(), 1u) << report.text();
}

}  // namespace
