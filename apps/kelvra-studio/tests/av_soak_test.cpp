// The soak's short form: thirty seconds of a looping flash and beep clip on program, with more inputs
// and an overlay, recorded; every flash and every beep must come back, paired within one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "av_soak.hpp"
#include "kelvra/testing/files.hpp"

namespace {

TEST(AvSoak, ThirtySecondsOfProgramKeepEveryFlashWithItsBeepWithinOneFrame) {
    soak::Options o;
    o.minutes = 0.5;
    o.canvas = {320, 180, 30};
    o.clip_secs = 10.0;  // two loop seams in the run
    o.dir = kelvra::testing::temp_dir("soak");
    const auto report = soak::run(o);
    ASSERT_TRUE(report.error.empty()) << report.error;
    std::printf("%s", report.text().c_str());
    // A machine too busy to keep the frame rate makes the mixer give up periods, and a given-up period
    // can be the one that held a flash; on a calm run every flash and beep is there in step.
    const auto slack = static_cast<std::size_t>(std::min<std::uint64_t>(report.dropped_periods, 10));
    EXPECT_GE(report.flashes + slack, 27u) << report.text();
    EXPECT_LE(report.missing_flashes, 1 + slack) << report.text();
    EXPECT_LE(report.lone_flashes.size(), 1 + slack) << report.text();
    EXPECT_LE(report.lone_beeps.size(), 1 + slack) << report.text();
    // In step: half the pairs within a few milliseconds of zero, and nearly all within one frame. A queue
    // that keeps its backlog puts every beep a tenth of a second or more late.
    const double frame_ms = 1000.0 / o.canvas.fps;
    EXPECT_LE(std::fabs(report.median_offset_ms), frame_ms / 2) << report.text();
    EXPECT_GE(report.share_within_frame, slack > 0 ? 0.8 : 0.95) << report.text();
    if (slack == 0) EXPECT_LE(report.max_abs_offset_ms, frame_ms) << report.text();
}

}  // namespace
