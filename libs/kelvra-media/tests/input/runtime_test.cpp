/*
 * Exercises the input runtime from its mixing arithmetic up to whole lifecycles with live
 * GStreamer pipelines: when a picture is ready, how errors show, what survives shutdown and
 * whether letting go of an input takes its pipeline and threads down. Apart from the mixing table,
 * the tests use the fixture that waits for input threads to end, so a leftover thread fails the
 * test in TearDown. Pipelines change state on other threads, so the tests poll with a limit where
 * a result may take time. Those that inspect a pipeline after its input is gone hold their own
 * reference to it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kelvra/media/input/runtime.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Runtime : public rig::InputTest {};

TEST(MixInto, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> queued;
        std::vector<float> buffer;
        float gain;
        std::vector<float> want_buffer;
        std::pair<float, float> want_peaks;
        std::size_t want_left_in_queue;
    };
    // Samples alternate left and right. In "ten into four" the left ones, 0.1 and -0.3, peak at
    // 0.3, the right ones, -0.2 and 0.05, at 0.2, and six stay queued. Peaks measure the queued
    // samples after gain, not what the buffer already held, so an empty queue gives 0 over a
    // buffer of 0.5. Gain 0 still takes the samples out of the queue.
    const Case cases[] = {
        {"empty queue", {}, {0.5f, -0.5f}, 1.0f, {0.5f, -0.5f}, {0.0f, 0.0f}, 0},
        {"ten into four", {0.1f, -0.2f, -0.3f, 0.05f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f,
         {1.1f, 0.8f, 0.7f, 1.05f}, {0.3f, 0.2f}, 6},
        {"gain applies before the peak", {0.5f, -0.25f}, {0.0f, 0.0f}, 0.5f, {0.25f, -0.125f}, {0.25f, 0.125f}, 0},
        {"gain 0", {0.7f, 0.7f, 0.7f}, {0.0f, 0.0f, 0.0f}, 0.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f}, 0},
        {"buffer longer than the queue", {0.2f}, {0.0f, 0.0f, 0.0f}, 1.0f, {0.2f, 0.0f, 0.0f}, {0.2f, 0.0f}, 0},
    };
    for (const auto& c : cases) {
        kelvra_media::sinks::AudioQueue q;
        q.samples.assign(c.queued.begin(), c.queued.end());
        std::vector<float> buf = c.buffer;
        auto peaks = mix_into(q, buf, c.gain);
        EXPECT_NEAR(peaks.first, c.want_peaks.first, 1e-6) << c.what;
        EXPECT_NEAR(peaks.second, c.want_peaks.second, 1e-6) << c.what;
        ASSERT_EQ(buf.size(), c.want_buffer.size());
        for (std::size_t i = 0; i < buf.size(); ++i) EXPECT_NEAR(buf[i], c.want_buffer[i], 1e-6) << c.what << " [" << i << "]";
        EXPECT_EQ(q.samples.size(), c.want_left_in_queue) << c.what;
        // Just one row leaves six samples, and all six are 0.9, so a front of 0.9 shows that the
        // first four were the ones taken.
        if (c.want_left_in_queue == 6) {
            EXPECT_EQ(q.samples.front(), 0.9f) << "the oldest samples go first";
        }
    }

    // Not-a-number is added into the mix but never becomes a peak.
    kelvra_media::sinks::AudioQueue q;
    // The left channel meets NaN before a real value and the right channel after one, so a maximum
    // that lets NaN through in either order is caught.
    q.samples.assign({nan, 0.25f, -0.5f, nan});
    std::vector<float> buf(4, 0.0f);
    auto peaks = mix_into(q, buf, 1.0f);
    EXPECT_EQ(peaks.first, 0.5f);
    EXPECT_EQ(peaks.second, 0.25f);
    EXPECT_TRUE(std::isnan(buf[0]));
    EXPECT_TRUE(std::isnan(buf[3]));
}

// Nothing is waited for here: both kinds must have their picture by the time start returns, so
// moving that work to another thread would break this test.
TEST_F(Runtime, ColourAndImageHaveTheirPictureWhenStartReturns) {
    auto colour = InputRuntime::start(SourceKind::Color{{255, 0, 0, 128}}, 64, 36);
    auto f = colour->newest_frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*f, rig::solid(64, 36, 255, 0, 0, 128));
    EXPECT_FALSE(colour->error_text());
    EXPECT_TRUE(colour->pipeline.empty());

    const fs::path png = rig::temp_dir("image") / "tall.png";
    // Fitting 400 rows into 720 scales by 1.8, so the width of 100 becomes 180 and the left margin
    // is (1280 - 180) / 2 = 550.
    rig::write_png(png, rig::solid(100, 400, 0, 200, 0));
    auto image = InputRuntime::start(SourceKind::Image{png}, 1280, 720);
    auto pic = image->newest_frame();
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->width, 1280u);
    ASSERT_EQ(pic->height, 720u);
    auto alpha = [&](std::uint32_t x, std::uint32_t y) { return pic->data[(std::size_t{y} * 1280 + x) * 4 + 3]; };
    // 180 wide and centred: columns 550..729 covered, the margins transparent, top to bottom.
    for (std::uint32_t y : {0u, 360u, 719u}) {
        EXPECT_EQ(alpha(549, y), 0);
        EXPECT_EQ(alpha(550, y), 255);
        EXPECT_EQ(alpha(729, y), 255);
        EXPECT_EQ(alpha(730, y), 0);
        EXPECT_EQ(alpha(0, y), 0);
        EXPECT_EQ(alpha(1279, y), 0);
    }
    // Byte 1 is green, read at the centre: scaling must keep a flat colour exact.
    EXPECT_EQ(pic->data[(360 * 1280 + 640) * 4 + 1], 200);
}

TEST_F(Runtime, MissingPictureIsOneWarningAndTheInputsError) {
    rig::LogCapture log;
    const fs::path missing = rig::temp_dir("missing") / "gone.png";
    auto input = InputRuntime::start(SourceKind::Image{missing}, 320, 180);
    const std::string want = missing.string() + ": No such file or directory";
    EXPECT_EQ(input->error_text(), want);
    EXPECT_EQ(input->newest_frame(), nullptr);
    const std::string text = log.text();
    // The first count allows one failure line in total, and the second requires that line to carry
    // the exact text.
    EXPECT_EQ(rig::count(text, "input failed:"), 1u) << text;
    EXPECT_EQ(rig::count(text, "kelvra_media::input: input failed: " + want), 1u) << text;
}

// A TCP listener that takes X11 connections and never answers, so opening the display blocks.
struct SilentX {
    int fd = -1;
    int display = -1;
    std::vector<int> clients;
    std::thread acceptor;
    std::atomic<bool> done{false};
    SilentX() {
        // X display n is reached at TCP port 6000 + n. The first port that can be bound and
        // listened on wins, and display stays -1 if none can.
        for (int n = 90; n < 400 && display < 0; ++n) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
            // No accept is needed: the kernel completes connections into the listen backlog, so a
            // client connects and then waits for a reply.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) display = n;
            else ::close(fd);
        }
    }
    // Ends every connection: the waiting client then fails.
    void hang_up() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
};

// Start must return while the display is still being opened on another thread. DISPLAY is set
// before that, and its host part makes the X client connect over TCP, where the listener is.
TEST_F(Runtime, BuildThreadKindsReturnAtOnce) {
    SilentX x;
    ASSERT_GE(x.display, 0);
    ::setenv("DISPLAY", fmt::format("127.0.0.1:{}", x.display).c_str(), 1);
    {
        auto input = InputRuntime::start(SourceKind::Screen{}, 320, 180);
        // The build is stuck opening the display, so nothing can have happened yet.
        EXPECT_EQ(input->newest_frame(), nullptr);
        EXPECT_FALSE(input->error_text());
        EXPECT_TRUE(input->pipeline.empty());
        EXPECT_EQ(input->item_count.load(), 0u);
        EXPECT_GT(input_threads_running(), baseline_);

        // Releases the blocked build, which then ends with an error; otherwise its thread would
        // still be running at TearDown.
        x.hang_up();
        ASSERT_TRUE(rig::wait_until([&] { return input->error_text().has_value(); }));
        EXPECT_EQ(input->error_text(), "start input: Element failed to change its state");
        EXPECT_TRUE(input->pipeline.empty());
    }
}

TEST_F(Runtime, ShutdownKeepsTheLastPictureAndIsHarmlessTwice) {
    auto input = InputRuntime::start(SourceKind::TestPattern{}, 160, 90);
    ASSERT_TRUE(rig::wait_until([&] { return input->newest_frame() != nullptr && input->playing(); }));
    input->shutdown();
    // Read after shutdown because pictures may keep arriving until then. The later comparison is
    // between pointers, so the very same frame must still be held.
    auto last = input->newest_frame();
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(input->pipeline.empty());
    EXPECT_FALSE(input->playing());
    input->shutdown();
    // Control operations without a pipeline do nothing.
    input->play();
    input->pause();
    input->seek_fraction(0.5f);
    input->step(1);
    EXPECT_FALSE(input->position());
    // The input is still held here, so shutdown itself, not the destructor, has to end the
    // threads.
    EXPECT_TRUE(threads_ended());
    EXPECT_EQ(input->newest_frame(), last);
    EXPECT_TRUE(input->stop_flag()->raised());
}

TEST_F(Runtime, LiveTestPatternHasNoDurationToSeekIn) {
    auto input = InputRuntime::start(SourceKind::TestPattern{}, 160, 90);
    ASSERT_TRUE(rig::wait_until([&] { return input->playing() && input->has_audio.load(); }));
    EXPECT_FALSE(input->position());
    // Both calls must be ignored: the checks below want the input still playing, with no error and
    // no end notice.
    input->seek_fraction(0.5f);
    input->step(1);  // not a list
    EXPECT_TRUE(input->playing());
    EXPECT_FALSE(input->error_text());
    EXPECT_FALSE(input->take_finished());
    input->shutdown();
}

// error_text() draws on two separate errors: the pipeline's, cleared when it plays again, and the
// owner's from set_error(), which stays. With a single slot, a restart would wipe the owner's
// message.
TEST_F(Runtime, AnOwnersErrorOutlivesThePipelineStartingToPlayAgain) {
    auto input = InputRuntime::start(SourceKind::TestPattern{}, 160, 90);
    ASSERT_TRUE(rig::wait_until([&] { return input->playing(); }));
    input->set_error("disk cache failed");
    // The pipeline's own error goes first while it stands.
    input->error.set("pipeline broke");
    EXPECT_EQ(input->error_text(), "pipeline broke");
    // Playing again clears the pipeline's error (seen once it is gone), never the owner's.
    input->pause();
    // The pause must have taken effect first, so that play() brings a real change of state.
    ASSERT_TRUE(rig::wait_until([&] { return !input->playing(); }));
    input->play();
    ASSERT_TRUE(rig::wait_until([&] { return !input->error.get(); }));
    EXPECT_EQ(input->error_text(), "disk cache failed");
    input->shutdown();
}

TEST_F(Runtime, TwoHundredStartAndDropCyclesLeaveNoPipelineRunning) {
    std::vector<GstElement*> pipelines;
    for (int i = 0; i < 200; ++i) {
        auto input = InputRuntime::start(SourceKind::TestPattern{}, 64, 36);
        // The extra reference keeps the element valid after its input is dropped at the end of the
        // cycle, so its state can be read below.
        GstElement* p = input->with_pipeline([](GstElement* e) { return e ? GST_ELEMENT(gst_object_ref(e)) : nullptr; });
        ASSERT_NE(p, nullptr) << "cycle " << i << ": " << input->error_text().value_or("");
        pipelines.push_back(p);
        // Cycles 0, 3, 6 and so on, 67 of the 200, wait for a picture, and the other 133 drop the
        // input at once. Running out of time here is not a failure.
        if (i % 3 == 0) {
            // Some cycles drop while the first pictures are still on their way.
            rig::wait_until([&] { return input->newest_frame() != nullptr; }, 2000ms);
        }
    }
    // The longer limit allows for many inputs ending together. States are read only afterwards,
    // since a pipeline may still be on its way down until then.
    ASSERT_TRUE(threads_ended(20000ms)) << input_threads_running() - baseline_ << " threads still running";
    int not_null = 0;
    for (GstElement* p : pipelines) {
        if (rig::state_of(p) != GST_STATE_NULL) ++not_null;
        gst_object_unref(p);
    }
    EXPECT_EQ(not_null, 0);
}

TEST_F(Runtime, LastReferenceDroppedOnAStreamingThread) {
    // The owner's reference moves into a pad probe of the input's own pipeline and is released there, as
    // happens when a sink callback held the input at the moment its owner let go.
    auto holder = std::make_shared<std::shared_ptr<InputRuntime>>(InputRuntime::start(SourceKind::TestPattern{}, 64, 36));
    GstElement* pipeline = (*holder)->with_pipeline([](GstElement* e) { return GST_ELEMENT(gst_object_ref(e)); });
    GstElement* source = nullptr;
    GstIterator* it = gst_bin_iterate_sources(GST_BIN(pipeline));
    GValue v = G_VALUE_INIT;
    // The name prefix picks out the video source. It takes its own reference because resetting the
    // value releases the iterator's.
    while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&v));
        if (g_str_has_prefix(GST_OBJECT_NAME(e), "videotestsrc")) source = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    ASSERT_NE(source, nullptr);

    // Copies of the outer pointer share one inner pointer, so the test and the probe add no second
    // owner, and resetting the inner one lets go of the input for both.
    struct Handoff {
        std::shared_ptr<std::shared_ptr<InputRuntime>> holder;
        std::atomic<bool> dropped{false};
    } handoff{holder, {}};
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* h = static_cast<Handoff*>(data);
            // The exchange lets the reset happen once, even if the probe is called again.
            if (!h->dropped.exchange(true)) h->holder->reset();  // the record's destructor runs right here
            return GST_PAD_PROBE_REMOVE;
        },
        &handoff, nullptr);
    holder.reset();
    ASSERT_TRUE(rig::wait_until([&] { return handoff.dropped.load(); }));
    handoff.holder.reset();
    // A streaming thread cannot take its own pipeline down to NULL, as it would wait for itself to
    // finish. The teardown therefore has to end elsewhere, and this waits for it.
    EXPECT_TRUE(threads_ended()) << "the pipeline was not taken down";
    EXPECT_EQ(rig::state_of(pipeline), GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(source);
    gst_object_unref(pipeline);
}

}  // namespace
