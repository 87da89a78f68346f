// The waveform and the vectorscope against hand-worked pictures.
#include <array>

#include <gtest/gtest.h>

#include "scopes/scopes.hpp"

namespace {

using kelvra_1::scopes::Frame;
using Px = std::array<std::uint8_t, 4>;

constexpr Px kBackground{8, 10, 14, 255};
constexpr Px kGrid{40, 44, 54, 255};

// Pixels are four bytes each, stored row by row without padding: in a scope 200 wide, (100, 5)
// starts at byte (5 * 200 + 100) * 4 = 4400. Nothing checks the range, so x and y must lie inside
// the frame.
Px px(const Frame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &f.data[(std::size_t{y} * f.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Red goes into the lowest byte and a full alpha into the highest, so pure red becomes 0xff0000ff.
Frame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Frame::solid(w, h, r | g << 8 | b << 16 | 0xff000000u);
}

TEST(Scopes, AnEmptyPictureGivesTheGraticuleOnly) {
    for (const Frame& empty : {Frame{}, Frame::new_(0, 10), Frame::new_(10, 0)}) {
        const Frame w = kelvra_1::scopes::waveform(empty);
        ASSERT_EQ(std::pair(w.width, w.height), std::pair(360u, 200u));
        for (std::uint32_t y = 0; y < 200; ++y) {
            // The grid rows are the quarters of 199 rounded down: 49.75 gives 49, 99.5 gives 99
            // and 149.25 gives 149.
            const bool line = y == 0 || y == 49 || y == 99 || y == 149 || y == 199;
            for (std::uint32_t x = 0; x < 360; x += 7) ASSERT_EQ(px(w, x, y), line ? kGrid : kBackground) << x << "," << y;
        }
        const Frame v = kelvra_1::scopes::vectorscope(empty);
        ASSERT_EQ(std::pair(v.width, v.height), std::pair(200u, 200u));
        EXPECT_EQ(px(v, 100, 5), kGrid);
        EXPECT_EQ(px(v, 5, 100), kGrid);
        EXPECT_EQ(px(v, 10, 100), kGrid);
        EXPECT_EQ(px(v, 100, 190), kGrid) << "the circle";
        EXPECT_EQ(px(v, 99, 99), kBackground);
        EXPECT_EQ(px(v, 30, 30), kBackground);
    }
}

TEST(Scopes, AllBlackGivesAFullBottomTraceAndOneSpotByTheCentre) {
    const Frame black = solid(640, 360, 0, 0, 0);
    const Frame w = kelvra_1::scopes::waveform(black);
    for (std::uint32_t x = 0; x < 360; ++x) ASSERT_EQ(px(w, x, 199), (Px{84, 252, 84, 255})) << x;
    for (std::uint32_t x = 0; x < 360; ++x) ASSERT_EQ(px(w, x, 198), kBackground) << x;

    const Frame v = kelvra_1::scopes::vectorscope(black);
    EXPECT_EQ(px(v, 99, 99), (Px{250, 250, 250, 255}));
    EXPECT_EQ(px(v, 100, 99), kGrid);
    EXPECT_EQ(px(v, 98, 99), kBackground);
}

TEST(Scopes, LevelsAndColoursLandOnTheWorkedRows) {
    // Two hits per column here. White covers the 100 % line; grey 128 lands one row below the 50 % line.
    EXPECT_EQ(px(kelvra_1::scopes::waveform(solid(64, 4, 255, 255, 255)), 0, 0), (Px{30, 92, 30, 255}));
    // 128 / 255 of 199 is 99.89, cut to 99, and counted up from the bottom row that is 199 - 99 =
    // 100.
    const Frame grey = kelvra_1::scopes::waveform(solid(64, 4, 128, 128, 128));
    EXPECT_EQ(px(grey, 0, 100), (Px{30, 92, 30, 255}));
    EXPECT_EQ(px(grey, 0, 99), kGrid);
    // Pure red: Cr = 0.5 on the top row, Cb at column 76.
    const Frame red = kelvra_1::scopes::vectorscope(solid(8, 8, 255, 0, 0));
    // With the BT.709 weights pure red has Cb = -0.1146, and (0.5 - 0.1146) * 199 = 76.7 is cut to
    // 76.
    EXPECT_EQ(px(red, 76, 0), (Px{250, 250, 250, 255}));  // 16 samples, shown as 10 or more
}

// A black picture with one white column at x = 1: it shows only when that column is sampled.
TEST(Scopes, TheWaveformSamplesEveryStepThColumn) {
    struct Case {
        std::uint32_t width;
        std::uint32_t white_x;
        bool seen;
    };
    // The step is width / 360 in whole numbers: 1920 gives 5, 720 gives 2 and 719 gives 1. So x =
    // 1 is passed over in the first and third case but read in the last.
    const Case cases[] = {{1920, 1, false}, {1920, 5, true}, {720, 1, false}, {720, 2, true}, {719, 1, true}};
    for (const auto& c : cases) {
        Frame f = solid(c.width, 4, 0, 0, 0);
        for (std::uint32_t y = 0; y < 4; ++y) {
            std::uint8_t* p = &f.data[(std::size_t{y} * c.width + c.white_x) * 4];
            p[0] = p[1] = p[2] = 255;
        }
        const Frame w = kelvra_1::scopes::waveform(f);
        // The same scaling places a picture column on the trace: 2 * 360 / 720 = 1, while 5 * 360
        // / 1920 is cut to 0. White lands on row 0, which is a grid line, so an unseen column
        // still shows kGrid there.
        const std::uint32_t column = c.white_x * 360 / c.width;
        EXPECT_EQ(px(w, column, 0) != kGrid, c.seen) << c.width << " wide, white at " << c.white_x;
    }
}

}  // namespace
