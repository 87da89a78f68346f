// A lent frame is GStreamer's memory itself, read-only, and is released when GStreamer lets go of it.
#include <gtest/gtest.h>

#include "kelvra/media/gst/frame_bytes.hpp"
#include "kelvra/media/gst/init.hpp"

namespace {

using kelvra_media::FrameBytes;
using kelvra_media::frame::Frame;

TEST(FrameBytes, LendsThePixelsWithoutACopyForAsLongAsGStreamerHoldsThem) {
    ASSERT_TRUE(kelvra_media::ensure_gst());
    auto frame = std::make_shared<const Frame>(Frame::solid(16, 9, 0xff336699));
    std::weak_ptr<const Frame> watch = frame;
    auto buffer = FrameBytes::lend(frame);
    frame.reset();
    ASSERT_FALSE(watch.expired()) << "the buffer keeps the frame alive";

    ASSERT_EQ(gst_buffer_n_memory(buffer.get()), 1u);
    EXPECT_TRUE(GST_MEMORY_IS_READONLY(gst_buffer_peek_memory(buffer.get(), 0)));
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer.get(), &map, GST_MAP_READ));
    EXPECT_EQ(map.data, watch.lock()->data.data()) << "no copy";
    EXPECT_EQ(map.size, 16u * 9u * 4u);
    gst_buffer_unmap(buffer.get(), &map);

    // A second holder (a queue, a muxer) keeps it too; the last one frees it.
    auto more = buffer.clone();
    buffer.reset();
    EXPECT_FALSE(watch.expired());
    more.reset();
    EXPECT_TRUE(watch.expired());

    EXPECT_EQ(gst_buffer_get_size(FrameBytes::lend(std::make_shared<const Frame>()).get()), 0u);
}

}  // namespace
