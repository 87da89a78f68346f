/*
 * Checks how an InputRuntime moves through playlists and slides: automatic changes, looping,
 * manual steps, unreadable items and shutdown. Most cases give each item a picture of one flat
 * colour, then poll until the item index and the colour in the middle of the newest frame agree.
 * Playlists run through InputRuntime::start, while the slide case runs run_slides on a thread of
 * its own.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "internal.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Rgb = std::array<std::uint8_t, 3>;
// Indexed by item position: at() expects item i to show kColours[i], so lists checked with it must
// keep this order. The slide test uses all ten.
const Rgb kColours[] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 0}, {0, 250, 250},
                        {250, 0, 250}, {120, 0, 0}, {0, 120, 0}, {0, 0, 120}, {120, 120, 120}};

class Lists : public rig::InputTest {
protected:
    fs::path dir = rig::temp_dir("list");

    fs::path picture(const std::string& name, Rgb c) {
        fs::path p = dir / name;
        rig::write_png(p, rig::solid(16, 16, c[0], c[1], c[2]));
        return p;
    }
    std::vector<fs::path> three() { return {picture("a.png", kColours[0]), picture("b.png", kColours[1]), picture("c.png", kColours[2])}; }

    // The colour in the middle of the newest picture, or none.
    static std::optional<Rgb> shown(InputRuntime& in) {
        auto f = in.newest_frame();
        if (!f) return std::nullopt;
        // Four bytes per pixel, rows without padding. In a 64x36 frame the middle is pixel 18 * 64
        // + 32 = 1184, so byte 4736.
        const std::uint8_t* p = f->data.data() + (std::size_t{f->height / 2} * f->width + f->width / 2) * 4;
        return Rgb{p[0], p[1], p[2]};
    }
    // Waits for index and colour together, since the index alone would not prove that the item's
    // picture has arrived.
    static bool at(InputRuntime& in, std::size_t item, std::chrono::milliseconds limit = 3000ms) {
        return rig::wait_until([&] { return in.item.load() == item && shown(in) == kColours[item]; }, limit);
    }
};

TEST_F(Lists, PicturesAdvanceAboutOnceASecondAndLoop) {
    auto in = InputRuntime::start(SourceKind::Playlist{three(), 0, true}, 64, 36);
    ASSERT_TRUE(at(*in, 0));
    EXPECT_EQ(in->item_count.load(), 3u);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(at(*in, 1));
    ASSERT_TRUE(at(*in, 2));
    ASSERT_TRUE(at(*in, 0)) << "a looping list starts again";
    // Three items at one second each: well over one and a half seconds for the round (counted generously).
    EXPECT_GT(std::chrono::steady_clock::now() - begin, 1500ms);
    EXPECT_FALSE(in->take_finished());
    EXPECT_FALSE(in->error_text());
    in->shutdown();
}

TEST_F(Lists, WithoutLoopingItStopsOnTheLastItemWithOneNotice) {
    auto in = InputRuntime::start(SourceKind::Playlist{three(), 0, false}, 64, 36);
    ASSERT_TRUE(rig::wait_until([&] { return in->finished.load(); }, 6000ms));
    EXPECT_TRUE(in->take_finished());
    EXPECT_EQ(in->item.load(), 2u);
    EXPECT_EQ(shown(*in), kColours[2]);
    // Longer than the one second an item stands, so a list that had not stopped would have moved
    // on by now.
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(in->take_finished()) << "one notice per end";
    EXPECT_EQ(in->item.load(), 2u);

    // After the end: +1 plays the first item again, -1 the second-to-last.
    in->step(1);
    ASSERT_TRUE(at(*in, 0, 500ms));
    ASSERT_TRUE(rig::wait_until([&] { return in->take_finished(); }, 6000ms)) << "it runs to its end again";
    in->step(-1);
    ASSERT_TRUE(at(*in, 1, 500ms));
    in->shutdown();
    EXPECT_TRUE(threads_ended());
}

TEST_F(Lists, StepsMoveAtOnceAndWrapBothWays) {
    auto in = InputRuntime::start(SourceKind::Playlist{three(), 10, false}, 64, 36);
    ASSERT_TRUE(at(*in, 0));
    in->step(-1);  // from the first item back to the last
    ASSERT_TRUE(at(*in, 2, 500ms));
    in->step(1);  // and on past the end to the first
    ASSERT_TRUE(at(*in, 0, 500ms));
    // Steps wrap by the item count: 0 + 4 in a list of three is item 1.
    in->step(4);
    ASSERT_TRUE(at(*in, 1, 500ms));
    in->step(1);
    in->step(1);  // two steps between polls: applied one after the other
    ASSERT_TRUE(at(*in, 0, 1000ms));
    // Stepping past the last item wraps without counting as an end, even though this list does not
    // loop.
    EXPECT_FALSE(in->take_finished());
    in->shutdown();
}

TEST_F(Lists, AFailingVideoItemIsSkippedAndItsErrorStays) {
    // PHOTO.JPG is a picture item whatever the letter case.
    const Rgb grey{128, 128, 128};
    {
        rig::Frame f = rig::solid(16, 16, grey[0], grey[1], grey[2]);
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // Full quality without chroma subsampling keeps the grey within the tolerance of 3 checked
        // below. The null output pointer makes TurboJPEG allocate the buffer, hence tjFree.
        ASSERT_EQ(tjCompress2(tj, f.data.data(), 16, 0, 16, TJPF_RGBA, &out, &size, TJSAMP_444, 100, 0), 0);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the list opens it.
        std::ofstream(dir / "PHOTO.JPG", std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
        tjFree(out);
        tjDestroy(tj);
    }
    auto in = InputRuntime::start(SourceKind::Playlist{{dir / "missing.mp4", dir / "PHOTO.JPG"}, 0, false}, 64, 36);
    ASSERT_TRUE(rig::wait_until([&] { return in->item.load() == 1 && in->newest_frame() != nullptr; }));
    EXPECT_EQ(in->error_text(), "Element failed to change its state");
    auto s = shown(*in);
    ASSERT_TRUE(s);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*s)[c], grey[c], 3);
    ASSERT_TRUE(rig::wait_until([&] { return in->take_finished(); }));
    EXPECT_EQ(in->error_text(), "Element failed to change its state") << "a working item does not clear it";
    in->shutdown();
}

TEST_F(Lists, AMissingPictureKeepsThePreviousOneAndTellsWhy) {
    auto a = picture("a.png", kColours[0]);
    auto in = InputRuntime::start(SourceKind::Playlist{{a, dir / "gone.png"}, 0, false}, 64, 36);
    ASSERT_TRUE(rig::wait_until([&] { return in->item.load() == 1; }));
    // Waited for separately, because the index may change before the failed read is reported.
    ASSERT_TRUE(rig::wait_until([&] { return in->error_text().has_value(); }));
    EXPECT_EQ(in->error_text(), (dir / "gone.png").string() + ": No such file or directory");
    EXPECT_EQ(shown(*in), kColours[0]);
    in->shutdown();
}

TEST_F(Lists, AFinishedVideoItemLeavesThePipelineSlot) {
    const fs::path clip = dir / "clip.mkv";
    rig::make_clip(clip, 0.5, false);
    auto in = InputRuntime::start(SourceKind::Playlist{{clip, picture("b.png", kColours[1])}, 0, false}, 64, 36);
    // No play() is needed here: a list starts its video items itself, unlike a single file, which
    // waits cued.
    ASSERT_TRUE(rig::wait_until([&] { return in->playing(); }));
    EXPECT_EQ(in->item.load(), 0u);
    EXPECT_TRUE(in->position().has_value()) << "control acts on the current item";
    ASSERT_TRUE(at(*in, 1));
    // An empty slot means that later control calls cannot reach the finished clip.
    EXPECT_TRUE(in->pipeline.empty());
    in->play();  // nothing to restart under the picture
    EXPECT_FALSE(in->playing());
    EXPECT_EQ(in->item.load(), 1u);
    in->shutdown();
}

TEST_F(Lists, ShutdownEndsTheLoopWhileShowingPlayingOrWaitingAtTheEnd) {
    const fs::path clip = dir / "long.mkv";
    rig::make_clip(clip, 3.0, false);
    struct Case {
        const char* what;
        SourceKind kind;
        std::function<bool(InputRuntime&)> ready;
    };
    // Each case brings the loop to a different waiting point, and ready tells when it has got
    // there, so that shutdown really interrupts that state.
    const Case cases[] = {
        {"showing a picture", SourceKind::Playlist{three(), 30, false}, [](InputRuntime& in) { return in.newest_frame() != nullptr; }},
        {"playing a video", SourceKind::Playlist{{clip}, 0, true}, [](InputRuntime& in) { return in.playing(); }},
        {"after the end", SourceKind::Playlist{{picture("z.png", kColours[3])}, 0, false},
         [](InputRuntime& in) { return in.finished.load(); }},
    };
    for (const auto& c : cases) {
        auto in = InputRuntime::start(c.kind, 64, 36);
        ASSERT_TRUE(rig::wait_until([&] { return c.ready(*in); })) << c.what;
        in->shutdown();
        // Kept to compare by pointer once the threads have ended: a frame delivered after shutdown
        // would be a different object.
        auto last = in->newest_frame();
        ASSERT_NE(last, nullptr) << c.what;
        // A loop that first sat out the picture's remaining time in the first case would miss this
        // limit.
        EXPECT_TRUE(threads_ended(2000ms)) << c.what;
        EXPECT_TRUE(in->pipeline.empty()) << c.what;
        EXPECT_EQ(in->newest_frame(), last) << c.what;
        // A second shutdown must be accepted on an input that has already ended.
        in->shutdown();
    }
    // An owner that lets go of a list without shutting it down ends it too.
    auto dropped = InputRuntime::start(SourceKind::Playlist{three(), 30, false}, 64, 36);
    ASSERT_TRUE(rig::wait_until([&] { return dropped->newest_frame() != nullptr; }));
    // Drops the test's only owning pointer, so this also fails if the loop keeps the runtime
    // alive.
    dropped.reset();
    EXPECT_TRUE(threads_ended(2000ms));
}

TEST_F(Lists, SlideStepsClampAtBothEnds) {
    std::vector<fs::path> slides;
    for (int i = 0; i < 10; ++i) slides.push_back(picture(fmt::format("slide-{}.png", i), kColours[i]));
    // The picture made for slide 4 stays on disk under another name; the list now points to a file
    // that does not exist.
    slides[4] = dir / "slide-4-missing.png";
    // The colour input only supplies a runtime for run_slides to act on. The thread gets a weak
    // pointer, so it does not own that runtime.
    auto in = InputRuntime::start(SourceKind::Color{{0, 0, 0, 0}}, 64, 36);
    std::thread loop([weak = std::weak_ptr<InputRuntime>(in), slides] { (void)run_slides(weak, slides); });

    ASSERT_TRUE(at(*in, 0));
    EXPECT_EQ(in->item_count.load(), 10u);
    in->step(-1);  // nothing before the first slide
    // The two steps must clamp one after the other: 0 - 1 stays at 0, then + 3 gives 3. Adding
    // them up first would give 2.
    in->step(3);
    ASSERT_TRUE(at(*in, 3));
    in->step(1);  // slide 4 cannot be read: slide 3 stays, with the reason
    ASSERT_TRUE(rig::wait_until([&] { return in->item.load() == 4 && in->error_text().has_value(); }));
    EXPECT_EQ(shown(*in), kColours[3]);
    in->step(4);
    ASSERT_TRUE(at(*in, 8));
    // 8 + 3 = 11 is cut to 9, where a playlist would wrap round.
    in->step(3);  // from 8 by 3: the last slide
    ASSERT_TRUE(at(*in, 9));
    in->step(1);
    // Leaves time for a wrong wrap to the first slide to show before the index is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(in->item.load(), 9u);
    // 9 - 20 = -11 is cut to 0.
    in->step(-20);
    ASSERT_TRUE(at(*in, 0));

    in->shutdown();
    loop.join();  // ends within one poll of the stop
    in->step(1);  // after the loop: dropped
    EXPECT_EQ(in->item.load(), 0u);
}

}  // namespace
