// Recordings keep picture and sound as they were pushed: every flash of the flash and beep clip comes
// back with its beep on the same instant, read by ffmpeg and by GStreamer, even when the encoder lags.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "kelvra/media/output/output.hpp"
#include "kelvra/testing/av_sync.hpp"
#include "rig.hpp"

namespace {

using namespace kelvra_media::output;
using namespace std::chrono_literals;
namespace av = kelvra::testing::av;
namespace fs = std::filesystem;

constexpr std::uint32_t kW = 320, kH = 180, kFps = 30;

std::shared_ptr<const kelvra_media::frame::Frame> clip_frame(std::uint64_t n) {
    auto f = std::make_shared<kelvra_media::frame::Frame>();
    f->width = kW;
    f->height = kH;
    f->data = av::clip_frame(kW, kH, n, kFps);
    return f;
}

// Pushes `frames` frames of the clip with their sound, as the mixer does (one block a frame), at twice
// the frame rate: well within what the encoders keep up with, and half the time.
void push_clip(Output& out, std::uint64_t frames) {
    const std::size_t pairs = 48000 / kFps;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; n < frames; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / (2 * kFps)));
        out.push(clip_frame(n), av::clip_sound(n * pairs, pairs, kFps));
    }
}

void finish(Output& out) {
    auto status = out.status();
    out.stop();
    ASSERT_TRUE(rig::is_stopped(rig::wait_status(*status, rig::is_stopped, 15s)));
}

void expect_in_step(const fs::path& file, std::size_t flashes, const char* reader, const std::optional<av::Marks>& marks) {
    ASSERT_TRUE(marks) << reader << " could not read " << file;
    auto pairing = av::pair_marks(*marks);
    EXPECT_EQ(marks->flashes.size(), flashes) << reader;
    EXPECT_EQ(pairing.pairs.size(), flashes) << reader;
    EXPECT_TRUE(pairing.lone_beeps.empty()) << reader << " first lone beep at " << pairing.lone_beeps.front();
    EXPECT_EQ(marks->doubled, 0u) << reader;
    for (const auto& p : pairing.pairs)
        EXPECT_NEAR(p.offset * 1000.0, 0.0, 1.0) << reader << ": sound against picture (ms) at " << p.flash;
}

TEST(OutputAvSync, EightSecondsPushedInStepPlayInStepInMp4AndMkvWithEveryAacEncoder) {
    int tried = 0;
    for (std::string_view aac : {"avenc_aac", "voaacenc", "fdkaacenc", "faac"}) {
        if (!gst_factory_exists(aac)) continue;
        ++tried;
        // Only this AAC encoder is offered, so each one's start-up delay is checked.
        auto only = [aac](std::string_view factory) {
            return factory == aac || (!factory.ends_with("aacenc") && factory != "faac" && gst_factory_exists(factory));
        };
        for (auto container : {Container::Mp4, Container::Mkv}) {
            const fs::path file =
                rig::temp_dir("avsync") / fmt::format("{}.{}", aac, container == Container::Mp4 ? "mp4" : "mkv");
            SCOPED_TRACE(file.string());
            auto out = Output::start_with(Record{file, container},
                                          OutputSettings{.width = kW, .height = kH, .fps = kFps, .bitrate_kbps = 800},
                                          only);
            ASSERT_TRUE(out) << out.error().text();
            push_clip(*out, 8 * kFps);
            finish(*out);
            expect_in_step(file, 8, "ffmpeg", av::marks_ffmpeg(file));
            expect_in_step(file, 8, "GStreamer", av::marks_gst(file));
        }
    }
    EXPECT_GT(tried, 0);
}

// Holds the video encoder's input for `hold` once, after `after` pictures went through.
struct EncoderHold {
    std::atomic<int> seen{0};
    int after = 0;
    std::chrono::milliseconds hold{};
    std::atomic<bool> held{false};
};

GstPadProbeReturn hold_once(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* h = static_cast<EncoderHold*>(data);
    if (h->seen.fetch_add(1) == h->after) {
        std::this_thread::sleep_for(h->hold);
        h->held.store(true);
    }
    return GST_PAD_PROBE_OK;
}

TEST(OutputAvSync, AnEncoderHeldBackForUnderTwoSecondsLosesNoFrame) {
    // At 640x360 a queue bounded by its default byte limit holds about a third of a second, so with the
    // source's own second a hold of 1.8 s would lose pictures; the encoder still catches up at once.
    constexpr std::uint32_t W = 640, H = 360;
    const fs::path file = rig::temp_dir("hold") / "held.mkv";
    auto out = Output::start_with(Record{file, Container::Mkv},
                                  OutputSettings{.width = W, .height = H, .fps = kFps, .bitrate_kbps = 2000});
    ASSERT_TRUE(out) << out.error().text();

    // The encoder is the element right after the I420 caps filter; its sink pad is where it waits.
    GstElement* encoder = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(out->pipeline()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        auto* factory = gst_element_get_factory(e);
        if (factory && gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER))
            encoder = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    ASSERT_NE(encoder, nullptr);
    EncoderHold hold;
    hold.after = 15;
    hold.hold = 1800ms;
    GstPad* pad = gst_element_get_static_pad(encoder, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, hold_once, &hold, nullptr);
    gst_object_unref(pad);
    gst_object_unref(encoder);

    const std::size_t pairs = 48000 / kFps;
    const std::uint64_t frames = 4 * kFps;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; n < frames; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / kFps));
        auto f = std::make_shared<kelvra_media::frame::Frame>();
        f->width = W;
        f->height = H;
        f->data = av::clip_frame(W, H, n, kFps);
        out->push(f, av::clip_sound(n * pairs, pairs, kFps));
    }
    finish(*out);
    EXPECT_TRUE(hold.held.load());
    auto counts = rig::packets(file);
    EXPECT_EQ(counts["video"], static_cast<long>(frames));
    auto marks = av::marks_ffmpeg(file);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->flashes.size(), 4u);
}

}  // namespace
