#include <atomic>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/frame/rows.hpp"

using kelvra_media::frame::for_each_row;
using kelvra_media::frame::Frame;

namespace {
using Bytes = std::vector<std::uint8_t>;
}

TEST(FrameMake, SolidAndNewHoldTheirBytes) {
    EXPECT_EQ(Frame::solid(2, 1, 0xff000000u).data, (Bytes{0, 0, 0, 0xff, 0, 0, 0, 0xff}));
    EXPECT_EQ(Frame::solid(1, 1, 0x44332211u).data, (Bytes{0x11, 0x22, 0x33, 0x44}));
    const Frame n = Frame::new_(3, 2);
    EXPECT_EQ(n.width, 3u);
    EXPECT_EQ(n.height, 2u);
    EXPECT_EQ(n.data, Bytes(24, 0));
    EXPECT_TRUE(Frame::new_(0, 5).empty());
    EXPECT_TRUE(Frame::solid(7, 0, 0xffffffffu).data.empty());
}

TEST(FrameRows, EveryRowRunsExactlyOnce) {
    for (std::size_t rows : {0u, 1u, 2u, 7u, 1080u}) {
        std::vector<std::atomic<int>> hits(rows);
        for_each_row(rows, [&](std::size_t y) { hits[y].fetch_add(1); });
        for (std::size_t y = 0; y < rows; ++y) EXPECT_EQ(hits[y].load(), 1) << "row " << y << " of " << rows;
    }
}
