#include <gtest/gtest.h>

#include "kelvra/media/input/runtime.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class FileInput : public rig::InputTest {
protected:
    static fs::path clip() {
        // One clip per test program; every case runs in its own process, so each makes it once.
        static fs::path path = [] {
            fs::path p = rig::temp_dir("clips") / "clip.mkv";
            rig::make_clip(p, 1.0, true);
            return p;
        }();
        return path;
    }
    static std::chrono::nanoseconds pos(InputRuntime& in) {
        auto p = in.position();
        return p ? p->position : -1ns;
    }
    static GstState state(InputRuntime& in) {
        return in.with_pipeline([](GstElement* p) { return p ? rig::state_of(p) : GST_STATE_VOID_PENDING; });
    }
};

TEST_F(FileInput, CuedOnItsFirstPictureThenPlaysToItsEndOnce) {
    auto in = InputRuntime::start(SourceKind::File{clip(), false}, 320, 240);
    ASSERT_FALSE(in->error_text()) << *in->error_text();
    // Cued: the first picture arrives while the file stands still at 0.
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }));
    EXPECT_EQ(state(*in), GST_STATE_PAUSED);
    auto known = in->position();
    ASSERT_TRUE(known);
    EXPECT_EQ(known->position, 0ns);
    EXPECT_GT(known->duration, 900ms);
    EXPECT_FALSE(in->playing());

    in->play();
    ASSERT_TRUE(rig::wait_until([&] { return in->ended.load(); }, 10000ms));
    EXPECT_TRUE(in->take_finished());
    EXPECT_FALSE(in->take_finished()) << "one end, one notice";
    EXPECT_EQ(state(*in), GST_STATE_PAUSED);
    EXPECT_TRUE(in->has_audio.load());
    // Standing at the end: no second notice comes.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(in->take_finished());

    // play after the end starts again from the beginning.
    in->play();
    EXPECT_FALSE(in->ended.load());
    ASSERT_TRUE(rig::wait_until([&] { return in->playing(); }));
    auto p = pos(*in);
    EXPECT_GE(p, 0ns);
    EXPECT_LT(p, 700ms) << "did not restart from the beginning";
    ASSERT_TRUE(rig::wait_until([&] { return in->take_finished(); }, 10000ms)) << "the second run ends as well";
    in->shutdown();
}

TEST_F(FileInput, PlayAfterPauseContinues) {
    auto in = InputRuntime::start(SourceKind::File{clip(), false}, 320, 240);
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }));
    in->play();
    ASSERT_TRUE(rig::wait_until([&] { return pos(*in) > 400ms; }));
    in->pause();
    ASSERT_TRUE(rig::wait_until([&] { return state(*in) == GST_STATE_PAUSED; }));
    const auto paused_at = pos(*in);
    in->play();
    ASSERT_TRUE(rig::wait_until([&] { return in->playing(); }));
    EXPECT_GE(pos(*in), paused_at - 50ms) << "play after a pause must not rewind";
    in->shutdown();
}

TEST_F(FileInput, LoopingStartsAgainWithoutANotice) {
    auto in = InputRuntime::start(SourceKind::File{clip(), true}, 320, 240);
    EXPECT_TRUE(in->looping.load());
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr; }));
    in->play();
    // Seen late in the clip, then early again: it went round.
    ASSERT_TRUE(rig::wait_until([&] { return pos(*in) > 700ms; }, 10000ms));
    ASSERT_TRUE(rig::wait_until([&] { auto p = pos(*in); return p >= 0ns && p < 300ms; }, 10000ms));
    EXPECT_FALSE(in->take_finished());
    EXPECT_FALSE(in->ended.load());
    EXPECT_TRUE(rig::wait_until([&] { return in->playing(); }));
    in->shutdown();
}

TEST_F(FileInput, SeekFractionClampsAndTreatsNotANumberAsZero) {
    auto in = InputRuntime::start(SourceKind::File{clip(), false}, 320, 240);
    ASSERT_TRUE(rig::wait_until([&] { return in->newest_frame() != nullptr && in->position(); }));
    in->play();
    ASSERT_TRUE(rig::wait_until([&] { return pos(*in) > 200ms; }));

    in->seek_fraction(std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(rig::wait_until([&] { auto p = pos(*in); return p >= 0ns && p < 150ms; }));

    in->seek_fraction(1.5f);  // beyond the end: the end itself
    ASSERT_TRUE(rig::wait_until([&] { return in->take_finished(); }, 5000ms));
    EXPECT_TRUE(in->ended.load());

    // A seek clears the end mark, so a later play does not rewind. Seeks land on a key picture (every
    // third of a second in the clip), so the middle is found at 333 ms.
    in->seek_fraction(0.5f);
    EXPECT_FALSE(in->ended.load());
    ASSERT_TRUE(rig::wait_until([&] { auto p = pos(*in); return p > 300ms && p < 700ms; }));
    in->shutdown();
}

TEST_F(FileInput, BadPathsFailTheBuild) {
    auto relative = InputRuntime::start(SourceKind::File{"clip.mkv", false}, 320, 240);
    ASSERT_TRUE(relative->error_text());
    EXPECT_EQ(relative->error_text(), "The pathname “clip.mkv” is not an absolute path");
    auto missing = InputRuntime::start(SourceKind::File{rig::temp_dir("x") / "none.mkv", false}, 320, 240);
    EXPECT_EQ(missing->error_text(), "Element failed to change its state");
    EXPECT_TRUE(missing->pipeline.empty());
}

}  // namespace
