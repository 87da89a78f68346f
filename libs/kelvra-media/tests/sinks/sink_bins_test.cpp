/*
 * Runs the video and audio sink bins in real GStreamer pipelines and looks at what their callbacks
 * receive. A test source feeds a bin, the bin converts to RGBA pictures of a fixed size or to
 * interleaved 48 kHz stereo floats, and the callback stores or counts the result on a streaming
 * thread. The tests read the results once the pipeline has stopped, or under a lock. Converting a
 * single sample to a frame is also tested without a pipeline, with hand-made buffers, and building
 * a bin is tested with an element missing.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>

#include "kelvra/media/sinks/sink_bins.hpp"

using kelvra_media::frame::Frame;
using kelvra_media::sinks::audio_sink_bin;
using kelvra_media::sinks::sample_to_frame;
using kelvra_media::sinks::video_sink_bin;

namespace {

using Bytes = std::vector<std::uint8_t>;

class SinkBins : public ::testing::Test {
protected:
    // GStreamer has to be initialised before the first element is created, and once is enough for
    // the whole suite.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// A pipeline made of a source description and a sink bin, taken down at the end of the test.
struct Pipeline {
    // Owned here: the destructor stops and releases it, and with it the source and the sink bin.
    GstElement* pipeline = nullptr;

    Pipeline(const std::string& source, GstElement* bin) {
        GError* err = nullptr;
        // TRUE exposes the unlinked pad of the description on the outside of the bin, which is
        // what lets the whole source be linked like a single element.
        GstElement* src = gst_parse_bin_from_description(source.c_str(), TRUE, &err);
        if (err != nullptr) {
            ADD_FAILURE() << source << ": " << err->message;
            g_error_free(err);
        }
        pipeline = gst_pipeline_new(nullptr);
        // Both bins must be in the pipeline before they are linked, because elements without a
        // common parent cannot be linked.
        gst_bin_add_many(GST_BIN(pipeline), src, bin, nullptr);
        EXPECT_TRUE(gst_element_link(src, bin));
    }
    ~Pipeline() {
        // An element must be in the NULL state before its last reference goes. After run_to_end it
        // already is, and setting it again changes nothing.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    // Plays to the end; false on an error or when the end does not come within the limit.
    bool run_to_end(GstClockTime limit = 20 * GST_SECOND) {
        // May also be called on a pipeline that is already playing; it then just waits for the
        // end.
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* msg =
            gst_bus_timed_pop_filtered(bus, limit, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        // The message is null when the time ran out, which counts as a failure just like an error.
        const bool eos = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
        if (msg != nullptr && !eos) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            ADD_FAILURE() << "pipeline error: " << err->message;
            g_error_free(err);
        }
        if (msg != nullptr) gst_message_unref(msg);
        // Stopping waits for the streaming threads, so no callback runs after this and the caller
        // can read the collected items without the lock.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        return eos;
    }
};

// Keeps what a sink bin delivers.
template <typename T>
struct Collected {
    // Guards the items while callbacks add to them from a streaming thread.
    std::mutex lock;
    std::vector<T> items;
    void add(T item) {
        std::lock_guard g(lock);
        items.push_back(std::move(item));
    }
};

// Builds a sample from raw bytes; a null caps text gives a sample without caps. The sample holds
// its own references, so the buffer and the caps are released here, and the caller releases the
// sample.
GstSample* make_sample(const char* caps_text, const Bytes& bytes) {
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GstCaps* caps = caps_text ? gst_caps_from_string(caps_text) : nullptr;
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    if (caps) gst_caps_unref(caps);
    return sample;
}

// Every byte equals its offset for the sizes used here, all below 256, so a wrong byte tells where
// it was read from.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

std::array<int, 4> px(const Frame& f, std::uint32_t x, std::uint32_t y) {
    // Widened before multiplying, so the offset is computed in size_t. Pixel (2, 1) of a frame 3
    // wide is at (3 + 2) * 4 = 20.
    const std::size_t o = (std::size_t{y} * f.width + x) * 4;
    return {f.data[o], f.data[o + 1], f.data[o + 2], f.data[o + 3]};
}

}  // namespace

TEST_F(SinkBins, FourThreeSourceIsPillarBoxed) {
    Collected<Frame> got;
    auto bin = video_sink_bin(1920, 1080, [&](Frame f) { got.add(std::move(f)); });
    ASSERT_TRUE(bin) << bin.error().text();
    Pipeline p("videotestsrc pattern=white num-buffers=3 ! capsfilter caps=\"video/x-raw,width=640,height=480\"", *bin);
    ASSERT_TRUE(p.run_to_end());

    ASSERT_FALSE(got.items.empty());
    for (const Frame& f : got.items) {
        ASSERT_EQ(f.width, 1920u);
        ASSERT_EQ(f.height, 1080u);
        ASSERT_EQ(f.data.size(), 1920u * 1080u * 4u);
    }
    // 4:3 scaled to 1440x1080 in the middle: 240 black columns each side.
    const Frame& f = got.items.back();
    const std::array<int, 4> black{0, 0, 0, 255}, white{255, 255, 255, 255};
    // 480 lines scaled to 1080 is a factor of 2.25, so the picture covers columns 240 to 1679. The
    // columns tested stay a little away from both edges, where scaling may mix black and white.
    for (std::uint32_t y : {0u, 539u, 1079u}) {
        for (std::uint32_t x : {0u, 100u, 238u, 1682u, 1800u, 1919u}) EXPECT_EQ(px(f, x, y), black) << x << "," << y;
        for (std::uint32_t x : {242u, 960u, 1677u}) EXPECT_EQ(px(f, x, y), white) << x << "," << y;
    }
}

TEST_F(SinkBins, SameAspectFillsTheFrame) {
    Collected<Frame> got;
    auto bin = video_sink_bin(1920, 1080, [&](Frame f) { got.add(std::move(f)); });
    ASSERT_TRUE(bin);
    Pipeline p("videotestsrc pattern=white num-buffers=2 ! capsfilter caps=\"video/x-raw,width=1280,height=720\"", *bin);
    ASSERT_TRUE(p.run_to_end());
    ASSERT_FALSE(got.items.empty());
    const Frame& f = got.items.back();
    ASSERT_EQ(f.width, 1920u);
    ASSERT_EQ(f.height, 1080u);
    // Bars would be black, so the red channel alone reveals them. The bound of 250 leaves room for
    // rounding in the colour conversion.
    for (std::size_t i = 0; i < f.data.size(); i += 4)
        ASSERT_GE(f.data[i], 250) << "pixel " << i / 4 << " is not part of the picture";
}

// The bin does not leak pictures: a source that is not live (a file's decoder) waits while the picture
// callback is busy instead of running ahead and losing pictures. (Consumers that read the newest picture
// rarely lose pictures at the frame slot, never here.)
TEST_F(SinkBins, ABusyCallbackHoldsBackTheSourceAndLosesNoPicture) {
    constexpr int total = 60;
    // Shared by the picture callback, the pad probe and the test thread, and guarded by its lock.
    // It is declared before the pipeline, so it outlives everything that refers to it.
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool release = false;
        int delivered = 0;
        int produced = 0;
    } st;

    // Waiting releases the lock, so the probe can go on counting and the test can set the release
    // flag. The time limit keeps a failed test from hanging. Later pictures find the flag set and
    // pass straight through.
    auto bin = video_sink_bin(64, 48, [&st](Frame) {
        std::unique_lock g(st.lock);
        ++st.delivered;
        st.changed.notify_all();
        // The first picture holds the callback until the test lets it go.
        st.changed.wait_for(g, std::chrono::seconds(20), [&] { return st.release; });
    });
    ASSERT_TRUE(bin);
    Pipeline p(fmt::format("videotestsrc name=src num-buffers={} ! "
                           "capsfilter caps=\"video/x-raw,width=64,height=48,framerate=300/1\"",
                           total),
               *bin);

    GstElement* src = gst_bin_get_by_name(GST_BIN(p.pipeline), "src");
    GstPad* pad = gst_element_get_static_pad(src, "src");
    // Counts the buffers as they leave the source, ahead of any queue in the bin. It is installed
    // before playing starts so that the first buffer is counted too.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            // The probe is a plain C callback and cannot capture, so the state arrives through the
            // user data pointer.
            auto& st = *static_cast<Shared*>(data);
            std::lock_guard g(st.lock);
            ++st.produced;
            st.changed.notify_all();
            return GST_PAD_PROBE_OK;
        },
        &st, nullptr);
    gst_object_unref(pad);
    gst_object_unref(src);

    // Started by hand, because run_to_end would block while the callback is still being held.
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
    {
        std::unique_lock g(st.lock);
        ASSERT_TRUE(st.changed.wait_for(g, std::chrono::seconds(20), [&] { return st.delivered == 1; }));
    }
    // While the callback is busy the source gets no further than the bin's small queue lets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard g(st.lock);
        // At 300 pictures a second all 60 last 200 ms, so the 300 ms pause gives a source that is
        // not held back ample time to pass this bound.
        EXPECT_LT(st.produced, 10) << "the source ran ahead of a busy callback";
        st.release = true;
        st.changed.notify_all();
    }
    ASSERT_TRUE(p.run_to_end());
    std::lock_guard g(st.lock);
    EXPECT_EQ(st.produced, total);
    // The first picture comes twice: once as the preroll, once as a sample.
    EXPECT_EQ(st.delivered, total + 1) << "pictures were lost";
}

// Goes from rows without padding to rows with it, then to samples that must give no frame at all.
TEST_F(SinkBins, SampleToFrameRemovesPaddingAndChecksSizes) {
    // RGBA rows are exactly width * 4: the bytes are taken as they are.
    const Bytes tight = counting(3 * 2 * 4);
    GstSample* s = make_sample("video/x-raw,format=RGBA,width=3,height=2,framerate=0/1", tight);
    auto f = sample_to_frame(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 3u);
    EXPECT_EQ(f->height, 2u);
    EXPECT_EQ(f->data, tight);
    gst_sample_unref(s);

    // 8 bytes a pixel gives rows of 24 bytes, of which the first 12 are taken as RGBA.
    const char* wide = "video/x-raw,format=ARGB64,width=3,height=2,framerate=0/1";
    // Two rows of 24 bytes, so the expected frame is made of bytes 0 to 11 and 24 to 35.
    const Bytes padded = counting(48);
    Bytes want(padded.begin(), padded.begin() + 12);
    want.insert(want.end(), padded.begin() + 24, padded.begin() + 36);
    s = make_sample(wide, padded);
    f = sample_to_frame(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, want);
    gst_sample_unref(s);

    // The last padded row needs no padding after it.
    s = make_sample(wide, counting(36));
    // 24 bytes for the first row and 12 for the last make 36. The row length therefore has to come
    // from the caps, as dividing the buffer by its two rows would give 18.
    f = sample_to_frame(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, want);
    gst_sample_unref(s);

    struct Case {
        const char* name;
        const char* caps;
        std::size_t bytes;
    };
    // The first two are one byte below the smallest accepted sizes, 24 and 36. The others have 24
    // bytes, enough for a 3x2 picture, so it is the caps that must cause the refusal.
    const std::vector<Case> nothing = {
        {"tight buffer one byte short", "video/x-raw,format=RGBA,width=3,height=2,framerate=0/1", 23},
        {"padded buffer one byte short", wide, 35},
        {"no caps", nullptr, 24},
        {"sound caps", "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved", 24},
        {"unfixed caps", "video/x-raw,format=RGBA,width=[1,4],height=2", 24},
    };
    for (const Case& c : nothing) {
        s = make_sample(c.caps, counting(c.bytes));
        EXPECT_FALSE(sample_to_frame(s)) << c.name;
        gst_sample_unref(s);
    }
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=RGBA,width=1,height=1,framerate=0/1");
    // Made directly, since make_sample always attaches a buffer.
    s = gst_sample_new(nullptr, caps, nullptr, nullptr);
    EXPECT_FALSE(sample_to_frame(s)) << "no buffer";
    gst_sample_unref(s);
    gst_caps_unref(caps);
}

TEST_F(SinkBins, MonoSoundBecomesInterleavedStereoAt48k) {
    Collected<std::vector<float>> got;
    auto bin = audio_sink_bin([&](std::vector<float> v) { got.add(std::move(v)); });
    ASSERT_TRUE(bin) << bin.error().text();
    // One second of a sine at 44100 Hz, mono.
    Pipeline p("audiotestsrc samplesperbuffer=4410 num-buffers=10 ! "
               "capsfilter caps=\"audio/x-raw,format=S16LE,rate=44100,channels=1\"",
               *bin);
    ASSERT_TRUE(p.run_to_end());

    std::size_t total = 0;
    float peak = 0.0f;
    for (const auto& v : got.items) {
        // A callback never gets half a pair, or left and right would swap from there on.
        ASSERT_EQ(v.size() % 2, 0u);
        total += v.size();
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
            ASSERT_EQ(v[i], v[i + 1]) << "mono should reach both sides alike";
            peak = std::max(peak, std::abs(v[i]));
        }
    }
    // 10 buffers of 4410 samples are one second, which becomes 48000 pairs or 96000 floats. The
    // tolerance of 100 pairs allows for the resampler's start and end.
    EXPECT_NEAR(static_cast<double>(total), 96000.0, 200.0);
    // Rules out silence. The source plays at a volume of 0.8 by default, so halving it on the way
    // to two channels would give 0.4 and fail.
    EXPECT_GT(peak, 0.5f);
}

TEST_F(SinkBins, SoundBufferBytesBecomeWholeFloats) {
    Collected<std::vector<float>> got;
    auto bin = audio_sink_bin([&](std::vector<float> v) { got.add(std::move(v)); });
    ASSERT_TRUE(bin);
    Pipeline p("appsrc name=feed format=time "
               "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved",
               *bin);
    GstElement* feed = gst_bin_get_by_name(GST_BIN(p.pipeline), "feed");
    const float values[2] = {0.25f, -0.5f};
    // Two floats take 8 bytes; the other 2 are filler, less than a whole float, and must be
    // dropped without being read as sound.
    Bytes bytes(10, 0xee);
    std::memcpy(bytes.data(), values, 8);
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    // The source is set to time format, so the buffer needs a timestamp.
    GST_BUFFER_PTS(buffer) = 0;
    // Has to come before the push, because an appsrc that has not been started refuses buffers.
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
    // The push takes over the buffer, so it is not released here.
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(feed), buffer), GST_FLOW_OK);
    gst_app_src_end_of_stream(GST_APP_SRC(feed));
    gst_object_unref(feed);
    ASSERT_TRUE(p.run_to_end());

    // One buffer gives one delivery: unlike the pictures, sound is not handed over a second time
    // for the preroll.
    ASSERT_EQ(got.items.size(), 1u);
    EXPECT_EQ(got.items[0], (std::vector<float>{0.25f, -0.5f}));
}

TEST_F(SinkBins, MissingElementIsTheBuildError) {
    // Take one element out of the registry for the length of this test, as on a machine without it. The
    // plugins are loaded first, so loading one later cannot bring the element back.
    for (auto bin : {video_sink_bin(320, 240, [](Frame) {}), audio_sink_bin([](std::vector<float>) {})}) {
        ASSERT_TRUE(bin);
        // A new bin has a floating reference and no parent to take it; sinking it first turns it
        // into a real one, so the release frees the bin.
        gst_object_unref(gst_object_ref_sink(*bin));
    }
    GstRegistry* registry = gst_registry_get();
    for (const char* name : {"videoscale", "audioresample"}) {
        // The lookup returns a reference of its own, which keeps the feature alive while it is out
        // of the registry.
        GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
        ASSERT_NE(feature, nullptr) << name;
        gst_registry_remove_feature(registry, feature);

        auto bin = std::string(name) == "videoscale" ? video_sink_bin(320, 240, [](Frame) {})
                                                      : audio_sink_bin([](std::vector<float>) {});
        // Checks without leaving the test, so the element is put back even when this fails;
        // otherwise later tests would miss it.
        EXPECT_FALSE(bin.has_value()) << name;
        if (!bin) {
            // The error has to name the missing element, so that a user can tell what to install.
            EXPECT_NE(bin.error().text().find(name), std::string::npos) << bin.error().text();
        }

        // Put back before the reference from the lookup is released, so that the feature is never
        // without an owner.
        gst_registry_add_feature(registry, feature);
        gst_object_unref(feature);
    }
}
