// Stingers: the clip over the program, the exchange of program and preview at the clip's cut point,
// and the ways a stinger ends, each exchanging program and preview exactly once.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "mixer_rig.hpp"

using namespace mixrig;

namespace {

// Plays stingers over a red program with a blue preview and follows the mix state tick by tick.
// The first test ticks in real time, because a real clip has to play; the other two jump the clock
// to chosen offsets from the stinger's recorded start. Whether program and preview were exchanged
// once is read from which input is on program, since a second swap would bring the old one back.
constexpr Px kRed{200, 40, 40, 255};
constexpr Px kBlue{40, 40, 200, 255};

// `secs` of an opaque green picture, 160x90 H.264 at 30 fps in Matroska.
void make_green_clip(const std::filesystem::path& path, double secs) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    std::string d = fmt::format(
        "videotestsrc pattern=solid-color foreground-color=0xff20c020 num-buffers={} ! "
        "video/x-raw,width=160,height=90,framerate=30/1 ! x264enc speed-preset=ultrafast key-int-max=10 ! "
        "h264parse ! matroskamux ! filesink location=\"{}\"",
        static_cast<int>(secs * 30), path.string());
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(d.c_str(), &err);
    ASSERT_EQ(err, nullptr) << err->message;
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    // End of stream has to reach the sink before the pipeline is stopped, or the file would be cut
    // short. After 20 seconds the pop returns null, hence the test of m below.
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) << "the clip was not made";
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
}

// Wide bounds, since the encoded 32, 192, 32 need not come back exact from lossy H.264. kRed and
// kBlue both fail on their green of 40.
bool greenish(Px c) { return c[1] > 150 && c[0] < 100 && c[2] < 100; }

// Copies the pointer under the lock and returns null for an empty slot, so a caller can wait on
// the runtime without holding the stingers lock.
std::shared_ptr<InputRuntime> clip_in(Rig& r, std::size_t slot) {
    auto stingers = r.shared().stingers.lock();
    return (*stingers)[slot] ? (*stingers)[slot]->runtime : nullptr;
}

float since(TimePoint start, TimePoint now) { return std::chrono::duration<float>(now - start).count(); }

TEST(MixerStinger, ATwoSecondClipCutsHalfWayCoversTheProgramAndEndsNearItsEnd) {
    auto path = rig::temp_dir("stinger") / "green.mkv";
    make_green_clip(path, 2.0);
    Rig r(VideoSettings{320, 180, 30});
    auto a = r.add("A", solid(320, 180, kRed));
    auto b = r.add("B", solid(320, 180, kBlue));
    r.on_air(a, b);
    r.engine.set_stinger(0, StingerConfig{path, 0.5f});
    ASSERT_TRUE(rig::reaches(*clip_in(r, 0), GST_STATE_PAUSED));

    ASSERT_TRUE(r.engine.play_stinger(0));
    const TimePoint start = r.mix().stinger->start;
    struct Seen {
        float at;
        std::optional<std::uint64_t> program;
        bool running;
        Px centre;
    };
    std::vector<Seen> seen;
    auto next = kelvra::steady_now();
    float ended_at = -1;
    while (since(start, kelvra::steady_now()) < 4.0f) {
        r.now = kelvra::steady_now();
        r.tick();
        auto m = r.mix();
        seen.push_back(Seen{since(start, r.now), m.program, m.stinger.has_value(), px(r.program(), 160, 90)});
        if (!m.stinger && ended_at < 0) ended_at = seen.back().at;
        // Runs 0.3 s past the end to collect frames without the clip; the loop's own 4 s limit
        // stops the test if the stinger does not end.
        if (ended_at >= 0 && seen.back().at > ended_at + 0.3f) break;
        // Deadlines advance by whole periods from the first one, so a slow tick does not shift the
        // later ones.
        next += r.period();
        std::this_thread::sleep_until(next);
    }

    int swaps = 0;
    float swapped_at = -1;
    // Counts changes between neighbouring ticks; a swap there and back would count 2 even though
    // the final program looked untouched.
    for (std::size_t i = 1; i < seen.size(); ++i)
        if (seen[i].program != seen[i - 1].program) {
            ++swaps;
            swapped_at = seen[i].at;
        }
    EXPECT_EQ(seen.front().program, a);
    EXPECT_EQ(swaps, 1);
    EXPECT_GT(swapped_at, 0.85f);
    EXPECT_LT(swapped_at, 1.5f);
    EXPECT_GT(ended_at, 1.7f);
    EXPECT_LT(ended_at, 2.7f);
    for (const auto& s : seen) {
        // The first frames may still be settling; from then on the opaque clip hides the program.
        if (s.running && s.at > 0.3f && s.at < ended_at - 0.2f) {
            EXPECT_TRUE(greenish(s.centre)) << s.at << " s: " << int(s.centre[0]) << "," << int(s.centre[1]) << ","
                                            << int(s.centre[2]);
        }
        if (!s.running) {
            EXPECT_EQ(s.centre, kBlue) << s.at << " s";
        }
    }
    EXPECT_EQ(r.mix().program, b);
    EXPECT_EQ(r.mix().preview, a);
}

TEST(MixerStinger, ASlotClearedBeforeTheCutEndsTheStingerWithItsOneSwap) {
    auto path = rig::temp_dir("stinger") / "green.mkv";
    make_green_clip(path, 2.0);
    Rig r(VideoSettings{320, 180, 30});
    auto a = r.add("A", solid(320, 180, kRed));
    auto b = r.add("B", solid(320, 180, kBlue));
    r.on_air(a, b);
    r.engine.set_stinger(0, StingerConfig{path, 0.5f});
    ASSERT_TRUE(r.engine.play_stinger(0));
    const TimePoint start = r.mix().stinger->start;

    r.now = start + 200ms;
    r.tick();
    ASSERT_TRUE(r.mix().stinger);
    EXPECT_EQ(r.mix().program, a);

    r.engine.set_stinger(0, std::nullopt);
    // The clip's own cut at 1 s and end at 2 s lie between these times; the swap made on clearing
    // must not be repeated there.
    for (auto at : {250ms, 600ms, 1500ms, 3000ms}) {
        r.now = start + at;
        r.tick();
        auto m = r.mix();
        EXPECT_EQ(m.stinger, std::nullopt) << at.count();
        EXPECT_EQ(m.program, b) << at.count();
        EXPECT_EQ(m.preview, a) << at.count();
    }
    EXPECT_EQ(px(r.program(), 5, 5), kBlue);
}

// A live test pattern stands in for a clip whose length nobody knows.
TEST(MixerStinger, AClipOfUnknownLengthCutsAfterHalfASecondAndEndsAtTheLimitOrWhenItsSlotEmpties) {
    Rig r(VideoSettings{320, 180, 30});
    auto a = r.add("A", solid(320, 180, kRed));
    auto b = r.add("B", solid(320, 180, kBlue));
    r.on_air(a, b);
    auto bars = InputRuntime::start(SourceKind::TestPattern{}, 320, 180);
    (*r.shared().stingers.lock())[1] = StingerSlot{StingerConfig{"bars", 0.5f}, bars};

    ASSERT_TRUE(r.engine.play_stinger(1));
    ASSERT_TRUE(rig::reaches(*bars, GST_STATE_PLAYING));
    ASSERT_EQ(bars->position(), std::nullopt) << "the stand-in must have no known length";
    TimePoint start = r.mix().stinger->start;

    struct Step {
        std::chrono::milliseconds at;
        bool running;
        std::uint64_t program;
    };
    // Pairs of times close in on two limits: the cut at 0.5 s lies between 450 and 550 ms, the end
    // at 30 s between 29900 and 30050. Only the rig's clock jumps, so nothing waits that long.
    for (auto s : {Step{450ms, true, a}, Step{550ms, true, b}, Step{5000ms, true, b}, Step{29900ms, true, b},
                   Step{30050ms, false, b}, Step{31000ms, false, b}}) {
        r.now = start + s.at;
        r.tick();
        EXPECT_EQ(r.mix().stinger.has_value(), s.running) << s.at.count();
        EXPECT_EQ(r.mix().program, s.program) << s.at.count();
    }
    EXPECT_EQ(r.mix().preview, a);

    // Again from B to A, emptying the slot after the cut: no second exchange.
    ASSERT_TRUE(r.engine.play_stinger(1));
    ASSERT_TRUE(rig::reaches(*bars, GST_STATE_PLAYING));
    start = r.mix().stinger->start;
    // Past the cut, so the exchange back to A is done before the slot is emptied; the tick at 700
    // ms may only end the stinger.
    r.now = start + 600ms;
    r.tick();
    EXPECT_EQ(r.mix().program, a);
    (*r.shared().stingers.lock())[1].reset();
    r.now = start + 700ms;
    r.tick();
    EXPECT_EQ(r.mix().stinger, std::nullopt);
    EXPECT_EQ(r.mix().program, a);
    EXPECT_EQ(r.mix().preview, b);
    // Started by the test and put into the slot directly, so the test also shuts it down.
    bars->shutdown();
}

}  // namespace
