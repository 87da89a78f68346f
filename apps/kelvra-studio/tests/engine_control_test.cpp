// The engine's control methods on an engine without a mixer thread: what each call leaves in the
// shared state, and which inputs it plays or pauses.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine_rig.hpp"
#include "kelvra/media/input/runtime.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The tests rely on nothing moving between calls: overlay opacity, a timed transition and a
// stinger's swap stay where an engine call or the test itself left them. What the mixer would do
// is written into the shared state by hand.
Engine threadless() { return Engine::new_(rig::kCanvas, {}); }

// Copies the whole mix while the temporary guard is held and lets go of it on return, so a test
// can keep the copy for comparison and go on calling the engine.
MixState mix_of(Engine& e) { return *e.shared()->mix.lock(); }

// Puts `id` on program and leaves `next` on preview.
void on_air(Engine& e, std::uint64_t id, std::optional<std::uint64_t> next) {
    e.set_preview(id);
    e.transition(TransitionKind::Cut, 0ms);
    // ASSERT_EQ returns from this helper only, not from the calling test, which runs on after a
    // failure here.
    ASSERT_EQ(mix_of(e).program, id);
    // Without `next`, an engine whose program was empty is left with `id` on both program and
    // preview, because the first take has no old program to hand back.
    if (next) e.set_preview(*next);
}

TEST(EngineInputs, SoundOnlyInputsLeaveThePreviewEmptyAndAPictureFillsIt) {
    auto e = threadless();
    EXPECT_EQ(mix_of(e).program, std::nullopt);
    EXPECT_EQ(mix_of(e).preview, std::nullopt);

    // The microphone goes in while the preview is still empty, so an empty preview afterwards
    // comes from its kind and not from another input being there first.
    auto mic = e.add_input(InputConfig::new_("Mic", SourceKind::Microphone{"USB"}));
    EXPECT_EQ(mix_of(e).preview, std::nullopt);
    auto bars = e.add_input(InputConfig::new_("Bars", SourceKind::TestPattern{}));
    EXPECT_EQ(mix_of(e).preview, bars);
    // A later picture does not take a filled preview.
    e.add_input(rig::color("Red"));
    EXPECT_EQ(mix_of(e).preview, bars);

    // The microphone is refused as preview; other ids are stored as given, known or not.
    e.set_preview(mic);
    EXPECT_EQ(mix_of(e).preview, bars);
    // Code that reads the preview can't assume that its id belongs to an existing input.
    e.set_preview(99);
    EXPECT_EQ(mix_of(e).preview, 99u);
}

TEST(EngineTransition, ASecondCallCompletesTheFirstAndStartsNothing) {
    auto e = threadless();
    auto a = e.add_input(rig::color("A"));
    auto b = e.add_input(rig::color("B"));
    on_air(e, a, b);

    e.transition(TransitionKind::Fade, 1000ms);
    auto m = mix_of(e);
    ASSERT_TRUE(m.transition);
    EXPECT_EQ(m.transition->from, a);
    EXPECT_EQ(m.transition->to, b);
    EXPECT_EQ(m.transition->kind, TransitionKind::Fade);
    EXPECT_EQ(m.transition->duration, 1000ms);
    EXPECT_EQ(m.program, a) << "a timed transition takes only when it completes";

    // Same kind and duration as the first call: if it also started a transition, one from B to A
    // would be stored. Instead the running one is taken at once, which swaps program A and preview
    // B.
    e.transition(TransitionKind::Fade, 1000ms);
    m = mix_of(e);
    EXPECT_EQ(m.transition, std::nullopt);
    EXPECT_EQ(m.program, b);
    EXPECT_EQ(m.preview, a);
}

TEST(EngineTransition, CutOrAZeroDurationTakesAtOnce) {
    struct Case {
        TransitionKind kind;
        std::chrono::milliseconds duration;
    };
    // The Cut has a full second to show that its duration is ignored; Fade and BarnDoor, normally
    // timed, have zero to show that this alone makes the take immediate.
    for (auto c : {Case{TransitionKind::Cut, 1000ms}, Case{TransitionKind::Fade, 0ms}, Case{TransitionKind::BarnDoor, 0ms}}) {
        SCOPED_TRACE(std::string(name(c.kind)) + " " + std::to_string(c.duration.count()));
        // Each case needs its own engine, because the first take below must find an empty program.
        auto e = threadless();
        auto a = e.add_input(rig::color("A"));
        // A filled the empty preview when it was added and B leaves it there, so the first take
        // gets A without a set_preview call.
        auto b = e.add_input(rig::color("B"));
        // The very first take has no program to hand back: preview stays on the new program.
        e.transition(c.kind, c.duration);
        EXPECT_EQ(mix_of(e).program, a);
        EXPECT_EQ(mix_of(e).preview, a);
        // Preview still equals program here, and a take between equal inputs is refused, so B has
        // to be put on preview first.
        e.set_preview(b);
        e.transition(c.kind, c.duration);
        auto m = mix_of(e);
        EXPECT_EQ(m.program, b);
        EXPECT_EQ(m.preview, a);
        EXPECT_EQ(m.transition, std::nullopt);
    }
}

TEST(EngineTransition, RefusedWithoutAPreviewOnTheSameInputOrDuringAStinger) {
    auto e = threadless();
    auto a = e.add_input(rig::color("A"));
    auto b = e.add_input(rig::color("B"));
    on_air(e, a, std::nullopt);  // program and preview are both A
    // A timed kind is used because an accepted one would leave a transition in the mix; with
    // program and preview equal, a swap could not be seen.
    e.transition(TransitionKind::Fade, 500ms);
    EXPECT_EQ(mix_of(e).transition, std::nullopt);

    e.shared()->mix.lock()->preview.reset();
    e.transition(TransitionKind::Cut, 0ms);
    EXPECT_EQ(mix_of(e).program, a);

    e.set_preview(b);
    // Program A and preview B would allow this cut, so the stinger is the one reason left to
    // refuse it. The values are from, start, slot, to and swapped. The guard ends with the
    // statement, before transition needs the mix.
    e.shared()->mix.lock()->stinger = ActiveStinger{a, kelvra::steady_now(), 0, b, false};
    e.transition(TransitionKind::Cut, 0ms);
    EXPECT_EQ(mix_of(e).program, a);
}

TEST(EngineTransition, StartingOneAbandonsAHalfMovedTbar) {
    auto e = threadless();
    auto a = e.add_input(rig::color("A"));
    auto b = e.add_input(rig::color("B"));
    on_air(e, a, b);
    e.set_tbar(0.5f);
    ASSERT_EQ(mix_of(e).tbar, 0.5f);
    // Read before the call to catch a start moved back to match the bar: at 0.5 of 2000ms it would
    // lie 1000ms earlier and fail the comparison below.
    auto before = kelvra::steady_now();
    e.transition(TransitionKind::Wipe, 2000ms);
    auto m = mix_of(e);
    EXPECT_EQ(m.tbar, std::nullopt);
    ASSERT_TRUE(m.transition);
    EXPECT_GE(m.transition->start, before) << "the transition runs from its own beginning";
    // The T-bar is refused while it runs.
    e.set_tbar(0.3f);
    EXPECT_EQ(mix_of(e).tbar, std::nullopt);
}

// Gives its tests one clip file, made before the first of them and shared by all, so a test must
// not change or delete it. Inputs and stinger slots are built from its path anew in each test.
class EngineClip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clip_ = new fs::path(rig::temp_dir("clips") / "clip.mkv");
        // Later checks depend on these 8 seconds: the reported length, and the seek to 0.5, which
        // must land well beyond 3s.
        rig::make_clip(*clip_, 8.0);
    }
    static void TearDownTestSuite() {
        delete clip_;
        clip_ = nullptr;
    }
    static fs::path* clip_;
};
fs::path* EngineClip::clip_ = nullptr;

TEST_F(EngineClip, TbarPlaysThePreviewAndTakesOnlyAtItsFarEnd) {
    auto e = threadless();
    auto a = e.add_input(rig::color("A"));
    auto b = e.add_input(rig::file("Clip", *clip_));
    on_air(e, a, b);
    auto clip = e.runtime(b);
    // The clip has to settle in PAUSED first; otherwise the PLAYING seen below could not be put
    // down to the T-bar.
    ASSERT_TRUE(rig::reaches(*clip, GST_STATE_PAUSED)) << "a file is cued paused";

    e.set_tbar(0.5f);
    EXPECT_EQ(mix_of(e).tbar, 0.5f);
    EXPECT_TRUE(rig::reaches(*clip, GST_STATE_PLAYING));

    // Back to rest: nothing is taken.
    e.set_tbar(0.0005f);
    // 0.0005 is not exactly 0 but counts as rest: the stored position is emptied instead of
    // becoming 0.0005, and both inputs stay where they were.
    auto m = mix_of(e);
    EXPECT_EQ(m.tbar, std::nullopt);
    EXPECT_EQ(m.program, a);
    EXPECT_EQ(m.preview, b);

    // A NaN position says nothing and changes nothing.
    e.set_tbar(0.5f);
    // The bar stands at 0.5 so that each wrong outcome shows: a stored NaN equals nothing, not
    // even itself, and a NaN taken for an end would empty the position.
    e.set_tbar(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(mix_of(e).tbar, 0.5f);

    // The far end has the same tolerance: 0.9995 completes the move, swaps program and preview
    // like any take, and empties the position.
    e.set_tbar(0.9995f);
    m = mix_of(e);
    EXPECT_EQ(m.tbar, std::nullopt);
    EXPECT_EQ(m.program, b);
    EXPECT_EQ(m.preview, a);
}

// A file that leaves program keeps playing only while an overlay slot holding it is active. A slot
// that is fading out still holds its id but no longer counts, so the file is paused.
TEST_F(EngineClip, TheTakePausesAFileLeavingProgramUnlessAnActiveOverlayShowsIt) {
    enum class Overlay { None, Active, FadingOut };
    struct Case {
        Overlay overlay;
        GstState after;
    };
    for (auto c : {Case{Overlay::None, GST_STATE_PAUSED}, Case{Overlay::Active, GST_STATE_PLAYING},
                   Case{Overlay::FadingOut, GST_STATE_PAUSED}}) {
        SCOPED_TRACE(static_cast<int>(c.overlay));
        auto e = threadless();
        auto clip_id = e.add_input(rig::file("Clip", *clip_));
        auto other = e.add_input(rig::color("B"));
        on_air(e, clip_id, other);
        auto clip = e.runtime(clip_id);
        ASSERT_TRUE(rig::reaches(*clip, GST_STATE_PLAYING)) << "taking it plays it";
        if (c.overlay != Overlay::None) e.toggle_overlay(3, clip_id);
        // The first toggle made the slot active; this second one marks it as fading out. With no
        // mixer to finish the fade, the slot still names the clip when the cut comes.
        if (c.overlay == Overlay::FadingOut) e.toggle_overlay(3, clip_id);

        e.transition(TransitionKind::Cut, 0ms);
        EXPECT_EQ(mix_of(e).program, other);
        EXPECT_TRUE(rig::reaches(*clip, c.after));
    }
}

TEST(EngineOverlay, AnotherInputReplacesAtOnceWhileTheSameOneResumesItsFade) {
    auto e = threadless();
    auto a = e.add_input(rig::color("A"));
    auto b = e.add_input(rig::color("B"));
    auto slot0 = [&] { return mix_of(e).overlays[0]; };

    e.toggle_overlay(0, a);
    // The toggle sets only the input and the direction. Opacity starts at 0 and is left for the
    // mixer to raise.
    EXPECT_EQ(slot0(), (OverlaySlot{a, 0.0f, true}));
    e.shared()->mix.lock()->overlays[0].opacity = 0.7f;  // as far as the mixer's ramp has gone

    e.toggle_overlay(0, b);
    EXPECT_EQ(slot0(), (OverlaySlot{b, 0.0f, true})) << "A goes at once and B fades in from 0";
    // A value other than 0 or 1 lets the next checks tell a fade that resumes from one that starts
    // again.
    e.shared()->mix.lock()->overlays[0].opacity = 0.6f;

    e.toggle_overlay(0, b);
    EXPECT_EQ(slot0(), (OverlaySlot{b, 0.6f, false})) << "toggling B again fades it out";
    e.toggle_overlay(0, b);
    EXPECT_EQ(slot0(), (OverlaySlot{b, 0.6f, true})) << "and once more resumes from where it stood";

    // Turning a slot off clears only its active flag; the input and its opacity stay so that the
    // fade-out has something to show.
    e.overlay_off(0);
    EXPECT_EQ(slot0(), (OverlaySlot{b, 0.6f, false}));

    // Slot numbers of 8 or more change nothing.
    auto before = mix_of(e);
    e.toggle_overlay(8, a);
    e.overlay_off(8);
    EXPECT_EQ(mix_of(e), before);
}

TEST_F(EngineClip, PlayStingerIsRefusedWhereTheMixCannotTakeIt) {
    auto e = threadless();
    auto a = e.add_input(rig::color("A"));
    auto b = e.add_input(rig::color("B"));
    e.set_stinger(0, StingerConfig{*clip_, 0.5f});

    // Each case breaks a single condition. The first three use slot 0, which holds a clip, so a
    // refusal there comes from the mix; the last two have a mix that would allow a stinger and
    // fail on the slot.
    struct Case {
        const char* what;
        std::optional<std::uint64_t> program, preview;
        bool transition;
        std::size_t slot;
    };
    for (auto c : {Case{"program equals preview", a, a, false, 0}, Case{"no preview", a, std::nullopt, false, 0},
                   Case{"a transition runs", a, b, true, 0}, Case{"empty slot", a, b, false, 1},
                   Case{"slot out of range", a, b, false, 8}}) {
        SCOPED_TRACE(c.what);
        {
            // The inner block releases the guard before play_stinger and mix_of need the same mix.
            auto m = e.shared()->mix.lock();
            m->program = c.program;
            m->preview = c.preview;
            // Clears what an earlier case left: without this, the transition of the third case
            // would also block the two slot cases and hide what they test.
            m->transition.reset();
            if (c.transition) m->transition = ActiveTransition{a, kelvra::steady_now(), 1s, b, TransitionKind::Fade};
        }
        EXPECT_FALSE(e.play_stinger(c.slot));
        EXPECT_EQ(mix_of(e).stinger, std::nullopt);
    }

    {
        auto m = e.shared()->mix.lock();
        m->transition.reset();
        m->program = a;
        m->preview = b;
    }
    auto before = kelvra::steady_now();
    ASSERT_TRUE(e.play_stinger(0));
    auto m = mix_of(e);
    ASSERT_TRUE(m.stinger);
    EXPECT_EQ(m.stinger->from, a);
    EXPECT_EQ(m.stinger->to, b);
    EXPECT_EQ(m.stinger->slot, 0u);
    EXPECT_FALSE(m.stinger->swapped);
    EXPECT_GE(m.stinger->start, before);
    EXPECT_EQ(m.program, a) << "the mixer swaps at the cut point, not the call";
    // Keeps its own handle to the runtime, because the slot is emptied below and the stop flag is
    // checked after that.
    auto clip = e.shared()->stingers.lock()->at(0)->runtime;
    EXPECT_TRUE(rig::reaches(*clip, GST_STATE_PLAYING));
    // One stinger at a time, and no transition or T-bar during it.
    EXPECT_FALSE(e.play_stinger(0));
    e.set_tbar(0.5f);
    EXPECT_EQ(mix_of(e).tbar, std::nullopt);

    // Emptying the slot shuts its clip down.
    e.set_stinger(0, std::nullopt);
    EXPECT_FALSE(e.shared()->stingers.lock()->at(0).has_value());
    EXPECT_TRUE(clip->stop_flag()->raised());
}

TEST_F(EngineClip, StingerSlotsHoldAClipThatDoesNotLoop) {
    auto e = threadless();
    e.set_stinger(7, StingerConfig{*clip_, 0.25f});
    e.set_stinger(8, StingerConfig{*clip_, 0.25f});
    // This guard is held until the test ends, so no engine call that needs the slots may follow.
    // Being declared after the engine, it is released before the engine is destroyed.
    auto slots = e.shared()->stingers.lock();
    ASSERT_TRUE((*slots)[7]);
    EXPECT_EQ((*slots)[7]->config, (StingerConfig{*clip_, 0.25f}));
    EXPECT_FALSE((*slots)[7]->runtime->looping.load());
    // Slot 7 is the last one. A count of 1 shows that 8 was dropped and not wrapped round to slot
    // 0.
    EXPECT_EQ(std::count_if(slots->begin(), slots->end(), [](auto& s) { return s.has_value(); }), 1);
}

TEST(EngineRemove, ClearsEveryPlaceTheInputIsShownButNotARunningStinger) {
    auto e = threadless();
    auto a = e.add_input(rig::color("A"));
    auto x = e.add_input(rig::color("X"));
    // Fetched before the removal, since afterwards the engine returns null for this id and the
    // stop flag would be out of reach.
    auto runtime = e.runtime(x);
    auto picture = std::make_shared<const Frame>(Frame::solid(8, 8, 0xff0000ff));
    // Both ends name X, so a removal that touched stingers at all would show. The stinger must
    // come through unchanged, which means a running one can name an input that is gone.
    ActiveStinger stinger{x, kelvra::steady_now(), 2, x, true};
    {
        auto m = e.shared()->mix.lock();
        m->program = x;
        m->preview = x;
        m->transition = ActiveTransition{a, kelvra::steady_now(), 1s, x, TransitionKind::Zoom};
        m->headphone_source = monitor_source::Solo{x};
        m->overlays[2] = OverlaySlot{x, 0.5f, true};
        m->overlays[5] = OverlaySlot{x, 0.2f, false};
        // This slot shows A and must survive; slots 2 and 5 show X, one active and one fading out,
        // and both are reset to an empty slot.
        m->overlays[6] = OverlaySlot{a, 1.0f, true};
        m->stinger = stinger;
        auto mon = e.shared()->monitors.lock();
        mon->thumbs[x] = picture;
        mon->thumbs[a] = picture;
    }

    e.remove_input(x);
    auto m = mix_of(e);
    EXPECT_EQ(m.program, std::nullopt);
    EXPECT_EQ(m.preview, std::nullopt);
    EXPECT_EQ(m.transition, std::nullopt);
    EXPECT_EQ(m.headphone_source, MonitorSource{monitor_source::Master{}});
    EXPECT_EQ(m.overlays[2], OverlaySlot{});
    EXPECT_EQ(m.overlays[5], OverlaySlot{});
    EXPECT_EQ(m.overlays[6], (OverlaySlot{a, 1.0f, true}));
    EXPECT_EQ(m.stinger, stinger);
    auto thumbs = e.monitors().thumbs;
    EXPECT_EQ(thumbs.count(x), 0u);
    EXPECT_EQ(thumbs.count(a), 1u);
    EXPECT_EQ(e.runtime(x), nullptr);
    EXPECT_TRUE(runtime->stop_flag()->raised());
    ASSERT_EQ(e.inputs().size(), 1u);

    // A transition whose source is removed ends as well, without a take.
    auto y = e.add_input(rig::color("Y"));
    // X was the target of the earlier transition; here the removed input is the source. A is still
    // present, yet it must not reach program when the transition ends.
    e.shared()->mix.lock()->transition = ActiveTransition{y, kelvra::steady_now(), 1s, a, TransitionKind::Fade};
    e.remove_input(y);
    EXPECT_EQ(mix_of(e).transition, std::nullopt);
    EXPECT_EQ(mix_of(e).program, std::nullopt);
}

TEST(EngineInputs, MoveInputClampsAtBothEnds) {
    auto e = threadless();
    std::vector<std::uint64_t> ids;
    for (auto n : {"1", "2", "3", "4", "5"}) ids.push_back(e.add_input(rig::color(n)));
    auto order = [&] {
        std::string s;
        for (auto& c : e.input_configs()) s += c.name;
        return s;
    };
    // Offsets count from the input's current place: "3" at index 2 moved by -10 stops at index 0,
    // and by 10 from there at the last index, 4. An unknown id moves nothing.
    e.move_input(ids[2], -10);
    EXPECT_EQ(order(), "31245");
    e.move_input(ids[2], 10);
    EXPECT_EQ(order(), "12453");
    e.move_input(ids[0], 1);
    EXPECT_EQ(order(), "21453");
    e.move_input(99, 1);
    EXPECT_EQ(order(), "21453");
}

TEST(EngineInputs, PerInputMixFields) {
    auto e = threadless();
    auto cfg = rig::color("Sub");
    cfg.submix = SubMix{{"A", "B", "C"}, 0};
    auto sub = e.add_input(cfg);
    auto plain = e.add_input(rig::color("Plain"));
    auto empty_cfg = rig::color("Empty");
    empty_cfg.submix = SubMix{{}, 4};
    auto empty = e.add_input(empty_cfg);

    // The index is held to the last entry: 9 on three sources gives 2. The empty list, which began
    // at 4 and is asked for 3, ends at 0, and an input without a submix gains none.
    e.set_submix_active(sub, 9);
    e.set_submix_active(plain, 1);
    e.set_submix_active(empty, 3);
    e.set_volume(sub, 0.5f);
    e.toggle_mute(sub);
    e.toggle_audio_follow(sub);
    e.toggle_bus(sub, 10);  // wraps to bus 2
    e.toggle_bus(plain, 0);
    e.toggle_bus(99, 1);
    e.set_volume(99, 0.1f);

    auto configs = e.input_configs();
    EXPECT_EQ(configs[0].submix->active, 2u);
    EXPECT_EQ(configs[1].submix, std::nullopt);
    EXPECT_EQ(configs[2].submix->active, 0u);
    EXPECT_EQ(configs[0].volume, 0.5f);
    EXPECT_TRUE(configs[0].muted);
    EXPECT_FALSE(configs[0].audio_follows_video);
    // Bit 0 is set from the start and bus 10 wraps to 10 - 8 = 2, which gives 0b101. Toggling bus
    // 0 on the plain input clears its only bit and leaves 0.
    EXPECT_EQ(configs[0].buses, 0b101);
    EXPECT_EQ(configs[1].buses, 0);
    EXPECT_EQ(configs[1].volume, 1.0f);
}

TEST_F(EngineClip, InputInfosCarryTheRuntimesState) {
    auto e = threadless();
    auto clip_id = e.add_input(rig::file("Clip", *clip_));
    auto red = e.add_input(rig::color("Red"));
    // The file does not exist, but the input is still added and gets an id; the failure is
    // reported through the error in its info.
    auto missing = e.add_input(InputConfig::new_("Gone", SourceKind::Image{rig::temp_dir("none") / "nothing.png"}));
    ASSERT_TRUE(rig::reaches(*e.runtime(clip_id), GST_STATE_PAUSED));

    auto infos = e.inputs();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].id, clip_id);
    EXPECT_EQ(infos[0].config.name, "Clip");
    EXPECT_FALSE(infos[0].playing);
    ASSERT_TRUE(infos[0].position);
    // The second half of the position pair is the clip's length, with 0.2s allowed for how the
    // file was encoded.
    EXPECT_NEAR(std::chrono::duration<double>(infos[0].position->second).count(), 8.0, 0.2);
    EXPECT_EQ(infos[0].error, std::nullopt);
    EXPECT_EQ(infos[1].id, red);
    EXPECT_EQ(infos[1].position, std::nullopt) << "only files report a position";
    EXPECT_EQ(infos[1].items, std::nullopt);
    EXPECT_FALSE(infos[1].playing) << "a colour has no pipeline";
    EXPECT_EQ(infos[2].id, missing);
    ASSERT_TRUE(infos[2].error);
    EXPECT_NE(infos[2].error->find("nothing.png"), std::string::npos) << *infos[2].error;

    e.play(clip_id);
    // The pipeline changes state on its own time after play returns, so the flag is polled instead
    // of read once.
    EXPECT_TRUE(rig::wait_until([&] { return e.inputs()[0].playing; }));
    e.pause(clip_id);
    EXPECT_TRUE(rig::reaches(*e.runtime(clip_id), GST_STATE_PAUSED));
    EXPECT_FALSE(e.inputs()[0].playing);
}

TEST_F(EngineClip, RestartPlaysFromTheStart) {
    auto e = threadless();
    auto id = e.add_input(rig::file("Clip", *clip_));
    auto rt = e.runtime(id);
    ASSERT_TRUE(rig::reaches(*rt, GST_STATE_PAUSED));
    auto position = [&] { return rt->position().value_or(kelvra_media::input::Position{}).position; };

    // Paused half way, standing as if at its end: restart plays it again from the beginning.
    e.seek(id, 0.5f);
    // 0.5 of 8s is 4s, so passing 3s proves that the seek has landed. Without this wait, a
    // position below 3s after the restart would prove nothing.
    ASSERT_TRUE(rig::wait_until([&] { return position() > 3s; })) << "seek moves half way";
    // Set by hand to imitate a finished clip; restart has to clear the flag as well as rewind and
    // play.
    rt->ended.store(true);
    e.restart(id);
    EXPECT_TRUE(rig::reaches(*rt, GST_STATE_PLAYING)) << "restart plays";
    EXPECT_LT(position(), 3s) << "from the start, not from half way";
    EXPECT_FALSE(rt->ended.load());
    EXPECT_TRUE(rig::wait_until([&] { return position() > 200ms; })) << "and goes on";
}

TEST(EngineSound, BusMasterAndFadeToBlackFields) {
    auto e = threadless();
    e.set_bus_volume(3, 0.5f);
    // Bus 8 and, below, bus 9 are ignored and not wrapped, unlike toggle_bus on an input: wrapping
    // would have changed bus 0's volume and bus 1's mute.
    e.set_bus_volume(8, 0.1f);
    e.toggle_bus_mute(7);
    e.toggle_bus_mute(9);
    e.set_master_volume(0.25f);
    e.toggle_master_mute();
    e.toggle_ftb();
    auto m = mix_of(e);
    EXPECT_EQ(m.bus_volume, (std::array<float, 8>{1, 1, 1, 0.5f, 1, 1, 1, 1}));
    EXPECT_EQ(m.bus_mute, (std::array<bool, 8>{false, false, false, false, false, false, false, true}));
    EXPECT_EQ(m.master_volume, 0.25f);
    EXPECT_TRUE(m.master_mute);
    EXPECT_TRUE(m.ftb);
    e.toggle_ftb();
    e.toggle_master_mute();
    EXPECT_FALSE(mix_of(e).ftb);
    EXPECT_FALSE(mix_of(e).master_mute);
}

TEST(EngineSnapshots, EventsComeOutOnceInTheOrderQueued) {
    auto e = threadless();
    EXPECT_TRUE(e.take_events().empty());
    {
        // Events are queued directly in the shared state, and the guard must be gone before
        // take_events drains the queue.
        auto ev = e.shared()->events.lock();
        ev->push_back(event::Off{1});
        ev->push_back(event::Live{2});
        ev->push_back(event::End{2});
    }
    EXPECT_EQ(e.take_events(), (std::vector<EngineEvent>{event::Off{1}, event::Live{2}, event::End{2}}));
    EXPECT_TRUE(e.take_events().empty());
}

TEST(EngineFrames, MonitorsShareThePicturesAndTheHandleOutlivesTheEngine) {
    auto e = threadless();
    Frames frames = e.frames();
    // The stroke goes in through the handle and is cleared through the engine, which works only
    // because both use the same shared state.
    frames.add_stroke(Stroke{{{0.5f, 0.5f}}, {255, 0, 0, 255}, 0.01f});
    e.clear_drawing();
    EXPECT_TRUE(e.shared()->strokes.lock()->empty());

    auto thumb = std::make_shared<const Frame>(Frame::solid(4, 4, 0xff00ff00));
    auto program = std::make_shared<const Frame>(Frame::solid(4, 4, 0xff0000ff));
    {
        auto mon = e.shared()->monitors.lock();
        mon->thumbs[7] = thumb;
        mon->program = program;
        mon->ticks = 12;
    }
    auto snap = e.monitors();
    EXPECT_EQ(snap.ticks, 12u);
    // Comparing shared pointers compares addresses, so an equal picture in a separate copy would
    // fail here.
    EXPECT_EQ(snap.program, program) << "the same picture, not a copy";
    EXPECT_EQ(snap.thumbs.at(7), thumb);
    EXPECT_EQ(snap.preview, nullptr);

    // A weak pointer watches the shared state without owning it. Once the engine has been moved
    // into the inner block and destroyed there, `frames` is what keeps the state and its
    // thumbnails alive.
    auto weak = std::weak_ptr<Shared>(e.shared());
    { Engine gone = std::move(e); }
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(frames.thumb(7), thumb);
}

}  // namespace
