// The engine's state records on their own: the snapshot the window reads, the rule that prunes
// finished outputs and the remote control's handle.
#include <gtest/gtest.h>

#include "engine/frames.hpp"
#include "engine/outputs.hpp"
#include "engine/shared.hpp"
#include "engine/snapshots.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
namespace out = kelvra_media::output;

namespace {

// Fields get values that differ from one another, so a snapshot that copied the wrong one would
// show.
TEST(EngineSnapshots, MixSnapshotCopiesTheStateWithTransitionProgress) {
    auto t0 = kelvra::steady_now();
    MixState m;
    m.program = 1;
    m.preview = 2;
    // The middle value has no place in the snapshot: OverlayInfo is expected with the id and the
    // flag alone.
    m.overlays[4] = OverlaySlot{3, 0.4f, false};
    m.stinger = ActiveStinger{1, t0, 6, 2, false};
    m.tbar = 0.3f;
    m.bus_levels[2] = Levels{0.1f, 0.2f};
    m.headphone_source = monitor_source::Bus{4};
    m.transition = ActiveTransition{1, t0, 1s, 2, TransitionKind::Slide};

    // The headphone flag is passed in beside the state. At 250 ms into a 1 s transition the
    // progress is 0.25.
    auto s = mix_snapshot(m, true, t0 + 250ms);
    EXPECT_EQ(s.program, 1u);
    EXPECT_EQ(s.preview, 2u);
    EXPECT_EQ(s.stinger, 6u);
    EXPECT_EQ(s.overlays[4], (OverlayInfo{3, false}));
    EXPECT_EQ(s.tbar, 0.3f);
    EXPECT_EQ(s.bus_levels[2], (Levels{0.1f, 0.2f}));
    EXPECT_EQ(s.headphone_source, MonitorSource{monitor_source::Bus{4}});
    EXPECT_TRUE(s.headphones_on);
    EXPECT_FLOAT_EQ(*s.transition, 0.25f);

    struct Case {
        std::chrono::nanoseconds duration, at;
        float progress;
    };
    // Progress is held between 0 and 1: a time before the start gives 0 and one past the end gives
    // 1. A duration of zero counts as one millisecond, which avoids dividing by zero, so 500 us is
    // halfway.
    for (auto c : {Case{1s, -5ms, 0.0f}, Case{1s, 2s, 1.0f}, Case{0ns, 0ns, 0.0f}, Case{0ns, 500us, 0.5f},
                   Case{2s, 1s, 0.5f}}) {
        ActiveTransition t{1, t0, c.duration, 2, TransitionKind::Fade};
        EXPECT_FLOAT_EQ(transition_progress(t, t0 + c.at), c.progress) << c.duration.count() << " " << c.at.count();
    }
}

TEST(EngineOutputs, OnlyAnOutputStoppedMoreThanASecondAgoIsPruned) {
    struct Case {
        out::OutputStatus status;
        std::chrono::nanoseconds since;  // since the status took its value
        bool kept;
    };
    // The limit is exclusive, so a stop exactly one second old is kept. The other statuses stay
    // listed even after an hour, which leaves a failure and its reason readable.
    for (const auto& c : {Case{out::Stopped{}, 1s, true}, Case{out::Stopped{}, 1s + 1ns, false},
                          Case{out::Stopped{}, 0s, true}, Case{out::Failed{"no disk"}, 1h, true},
                          Case{out::Stopping{}, 1h, true}, Case{out::Running{}, 1h, true}, Case{out::Starting{}, 1h, true}}) {
        EXPECT_EQ(keep_output(c.status, c.since), c.kept) << out::status_name(c.status) << " " << c.since.count();
    }
    // Active means starting or running. An output that is still finishing its file does not count,
    // although it is kept in the list.
    EXPECT_TRUE(is_active(out::Starting{}));
    EXPECT_TRUE(is_active(out::Running{}));
    EXPECT_FALSE(is_active(out::Stopping{}));
    EXPECT_FALSE(is_active(out::Stopped{}));
    EXPECT_FALSE(is_active(out::Failed{"x"}));
}

TEST(EngineFrames, StrokesKeepTheNewest500AndThumbnailsAreShared) {
    auto shared = std::make_shared<Shared>(VideoSettings{320, 180, 30});
    Frames frames(shared);
    // Each stroke carries its index as x, from 0 to 500, so the ends of the list show which one
    // was dropped.
    for (int i = 0; i < 501; ++i) frames.add_stroke(Stroke{{{static_cast<float>(i), 0.0f}}, {255, 0, 0, 255}, 0.01f});
    {
        auto strokes = shared->strokes.lock();
        ASSERT_EQ(strokes->size(), 500u);
        EXPECT_EQ(strokes->front().points[0][0], 1.0f) << "the 501st pushed out the first";
        EXPECT_EQ(strokes->back().points[0][0], 500.0f);
    }

    auto thumb = std::make_shared<const Frame>(Frame::solid(4, 4, 0xff00ff00));
    auto program = std::make_shared<const Frame>(Frame::solid(4, 4, 0xff0000ff));
    // Nothing has written a program picture yet, and the reader gets null instead of a blank
    // frame.
    EXPECT_EQ(frames.program(), nullptr);
    {
        auto mon = shared->monitors.lock();
        mon->thumbs[7] = thumb;
        mon->program = program;
    }
    // Compares pointers, not pixels: the reader must receive the very frame that was stored,
    // without a copy. An id without a thumbnail gives null.
    EXPECT_EQ(frames.thumb(7), thumb);
    EXPECT_EQ(frames.thumb(8), nullptr);
    EXPECT_EQ(frames.program(), program);
}

}  // namespace
