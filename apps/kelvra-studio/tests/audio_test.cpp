// The sound processing chain on its own, and the mixdown as the mixer runs it each frame period.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/audio.hpp"
#include "mixer_rig.hpp"

namespace {

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
using audio::AudioFx;
using audio::Processor;
using mixrig::Rig;

// Makes interleaved stereo at 48 kHz: left at even indices, right at odd ones with the sign
// flipped, so mixed-up channels would show. The result holds 2 * frames floats. The offset counts
// frames and sets the starting phase.
std::vector<float> sine(std::size_t frames, float freq, float amp, std::size_t offset = 0) {
    std::vector<float> out(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float v = amp * std::sin(2.0f * std::numbers::pi_v<float> * freq * float(f + offset) / 48000.0f);
        out[2 * f] = v;
        out[2 * f + 1] = -v;
    }
    return out;
}

// A steady level per channel in the same interleaved layout, so an expected output can be worked
// out as one product per sample.
std::vector<float> constant(std::size_t frames, float left, float right) {
    std::vector<float> out(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        out[2 * f] = left;
        out[2 * f + 1] = right;
    }
    return out;
}

// The filter's gain at 0 Hz: its transfer function at z = 1, where every power of z is 1. The
// leading denominator coefficient is taken as 1.
float dc_gain(const audio::Biquad& q) { return (q.b0 + q.b1 + q.b2) / (1.0f + q.a1 + q.a2); }

// ---- the chain

TEST(AudioChain, InputGainScalesOnlyBeyondItsDeadBand) {
    struct Case {
        float db;
        float factor;
    };
    // The factor is 10^(dB / 20), so -6 dB gives 0.501. By that formula 0.0005 dB would give about
    // 1.00006, but it lies in the dead band and must leave the block equal bit for bit.
    for (auto c : {Case{-6.0f, 0.5011872f}, Case{0.0005f, 1.0f}, Case{6.0f, 1.9952623f}}) {
        Processor p;
        AudioFx fx;
        fx.gain_db = c.db;
        auto block = sine(480, 440.0f, 0.5f);
        // process() works in place, so the input is copied first for the comparison.
        auto in = block;
        p.process(fx, block);
        for (std::size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], in[i] * c.factor, 1e-6f) << c.db << " dB";
        if (c.factor == 1.0f) EXPECT_EQ(block, in) << "a gain inside the dead band touches nothing";
    }
}

TEST(AudioChain, FlatEqualiserPassesTheSignalAndRecomputesOnlyOnChange) {
    Processor p;
    AudioFx fx;
    fx.eq = true;
    auto block = sine(1600, 1000.0f, 0.8f);
    auto in = block;
    p.process(fx, block);
    EXPECT_EQ(p.coefficient_updates(), 1u) << "a new processor computes its coefficients on first use";
    for (std::size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], in[i], 1e-5f);

    // Changing one band is enough for a single further update, which takes the counter from 1 to
    // 2.
    fx.low_db = 6.0f;
    auto more = sine(1600, 50.0f, 0.1f);
    p.process(fx, more);
    EXPECT_EQ(p.coefficient_updates(), 2u);
    // Low shelf lifts DC by the full gain; the peak and high shelf leave it alone. At 120 Hz the
    // low shelf's denominator nearly cancels at DC, so its float coefficients give the gain to 0.2 %.
    EXPECT_NEAR(dc_gain(p.sections()[0]), std::pow(10.0f, 6.0f / 20.0f), 5e-3f);
    EXPECT_NEAR(dc_gain(p.sections()[1]), 1.0f, 1e-4f);
    EXPECT_NEAR(dc_gain(p.sections()[2]), 1.0f, 1e-4f);
    for (int i = 0; i < 3; ++i) p.process(fx, more);
    EXPECT_EQ(p.coefficient_updates(), 2u) << "unchanged values reuse the coefficients";

    // A steady low tone comes out of the shelf about 6 dB up once the filter has settled.
    auto tone = sine(48000, 40.0f, 0.1f, 1600 * 4);
    p.process(fx, tone);
    float peak = 0.0f;
    // Only the second half is measured, which leaves the filter half a second to settle and still
    // covers 20 periods of the 40 Hz tone. The expected peak is 0.1 × 1.995, about 0.2.
    for (std::size_t i = tone.size() / 2; i < tone.size(); ++i) peak = std::max(peak, std::fabs(tone[i]));
    EXPECT_NEAR(peak, 0.1f * 1.9952623f, 0.01f);
}

TEST(AudioChain, GateOpensWithItsAttackAtOrAboveTheThresholdAndReleasesSlowly) {
    const float threshold = std::pow(10.0f, -50.0f / 20.0f);
    // The second level is exactly the threshold, about 0.00316, so the comparison that opens the
    // gate has to include equality.
    for (float level : {0.01f, threshold}) {
        Processor p;
        AudioFx fx;
        fx.gate = true;
        auto block = constant(1600, level, level);
        p.process(fx, block);
        // 0.98963737 is exp(-1 / 96), the step per frame for a 2 ms attack of 96 frames at 48 kHz.
        // From closed, the first frame therefore passes about 1 % of the signal.
        EXPECT_NEAR(block[0] / level, 1.0f - 0.98963737f, 1e-4f) << "the gate starts closed";
        // Index 2 * 95 is the left sample of the 96th frame, one time constant in, where the
        // envelope has reached 1 - 1/e, about 0.63.
        EXPECT_NEAR(block[2 * 95] / level, 1.0f - std::exp(-1.0f), 0.005f) << "2 ms attack at " << level;
        EXPECT_GT(block[2 * 1599] / level, 0.99f);

        // 7200 frames are 150 ms, one release time constant, so the envelope falls to about 0.37
        // of where it was.
        auto silence = constant(7200, 0.0f, 0.0f);
        const float open = p.gate_envelope();
        p.process(fx, silence);
        EXPECT_NEAR(p.gate_envelope(), open * std::exp(-1.0f), 0.01f) << "150 ms release";
    }
    // Just under the threshold the gate stays shut.
    Processor p;
    AudioFx fx;
    fx.gate = true;
    auto quiet = constant(1600, threshold * 0.9f, 0.0f);
    p.process(fx, quiet);
    EXPECT_EQ(p.gate_envelope(), 0.0f);
}

TEST(AudioChain, CompressorSettlesAtTheHardKneeReductionTimesTheMakeUp) {
    struct Case {
        float ratio;
        float expected;  // output of a full-scale input once settled
    };
    const float makeup = std::pow(10.0f, 4.0f / 20.0f);
    // The 13.5 dB are three quarters of 18 dB: at ratio 4 a quarter of what exceeds the knee
    // remains. With 4 dB of make-up the output settles at -9.5 dB, about 0.335. A ratio of 0.5
    // must not expand: only the make-up is left, and its 1.58 shows that the chain doesn't clip.
    for (auto c : {Case{4.0f, std::pow(10.0f, -13.5f / 20.0f) * makeup}, Case{0.5f, makeup}}) {
        Processor p;
        AudioFx fx;
        fx.compressor = true;
        fx.comp_ratio = c.ratio;
        auto block = constant(24000, 1.0f, -1.0f);
        p.process(fx, block);
        // The last frame of half a second, when the reduction has settled.
        EXPECT_NEAR(block[2 * 23999], c.expected, 1e-3f) << "ratio " << c.ratio;
        EXPECT_NEAR(block[2 * 23999 + 1], -c.expected, 1e-3f);
    }
    // Far below the threshold only the make-up applies.
    Processor p;
    AudioFx fx;
    fx.compressor = true;
    auto quiet = constant(100, 0.01f, 0.01f);
    p.process(fx, quiet);
    // Index 198 is the left sample of the last of the 100 frames.
    EXPECT_NEAR(quiet[198], 0.01f * makeup, 1e-6f);
}

TEST(AudioChain, DelayShiftsBySamplesAndRestartsWithSilenceOnChange) {
    Processor p;
    AudioFx fx;
    fx.delay_ms = 10.0f;
    std::vector<float> ramp(3200);
    // The ramp starts at 1, so no input sample can be mistaken for the silence of the delay line,
    // and each value tells its own position.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i + 1);
    auto block = ramp;
    p.process(fx, block);
    // 10 ms are 480 frames, which is 960 floats of interleaved stereo.
    for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(block[i], 0.0f) << i;
    for (std::size_t i = 960; i < block.size(); ++i) ASSERT_EQ(block[i], ramp[i - 960]) << i;
    // The next block carries on from what was queued.
    block = ramp;
    p.process(fx, block);
    // The last 960 floats of the first block were still queued and come out first in the second.
    EXPECT_EQ(block[0], ramp[3200 - 960]);

    // 20 ms are 1920 floats. The line starts again from silence instead of playing what the old
    // length had queued.
    fx.delay_ms = 20.0f;
    block = ramp;
    p.process(fx, block);
    for (std::size_t i = 0; i < 1920; ++i) ASSERT_EQ(block[i], 0.0f) << "a new length drops the queue: " << i;
    EXPECT_EQ(block[1920], ramp[0]);

    // 0.01 ms is less than half a frame, so it counts as no delay, just like 0: the block passes
    // unchanged at once.
    for (float off : {0.0f, 0.01f}) {
        fx.delay_ms = off;
        block = ramp;
        p.process(fx, block);
        EXPECT_EQ(block, ramp) << off;
        EXPECT_EQ(p.delay_samples(), 0u);
    }

    fx.delay_ms = 1e9f;
    block = ramp;
    p.process(fx, block);
    // Counted in floats, not frames: ten seconds are 480000 frames of two channels.
    EXPECT_EQ(p.delay_samples(), 2u * 480000u) << "huge delays are capped at ten seconds";
}

TEST(AudioWeight, FollowsTransitionTbarAndOverlays) {
    const auto t0 = kelvra::steady_now();
    MixState fade;
    fade.program = 1;
    // A fade from input 1 to input 2 over one second. It is read 250 ms after its start, so the
    // weights are 0.75 and 0.25.
    fade.transition = ActiveTransition{1, t0, 1s, 2, TransitionKind::Fade};
    MixState tbar;
    tbar.program = 1;
    tbar.preview = 2;
    // A T-bar at 0.3 gives the preview 0.3 and leaves the program 0.7, with no running transition.
    tbar.tbar = 0.3f;
    MixState overlay;
    overlay.program = 1;
    // An overlay weighs its input by its own level and takes nothing from the program, which stays
    // at 1.
    overlay.overlays[2] = OverlaySlot{3, 0.4f, false};
    struct Case {
        const MixState* mix;
        std::uint64_t id;
        bool follows;
        float weight;
    };
    // Input 3 has no part in the fade: it weighs 0 when it follows the picture and 1 when it
    // doesn't. Input 4 is nowhere in its mix and weighs 0 as well.
    for (auto [mix, id, follows, weight] : {Case{&fade, 1, true, 0.75f}, Case{&fade, 2, true, 0.25f},
                                            Case{&fade, 3, true, 0.0f}, Case{&fade, 3, false, 1.0f},
                                            Case{&tbar, 1, true, 0.7f}, Case{&tbar, 2, true, 0.3f},
                                            Case{&overlay, 3, true, 0.4f}, Case{&overlay, 1, true, 1.0f},
                                            Case{&overlay, 4, true, 0.0f}})
        EXPECT_NEAR(audio::follow_weight(*mix, id, follows, t0 + 250ms), weight, 1e-5f) << id;
}

// ---- the mixdown through the mixer's own tick

void feed(Rig& r, std::uint64_t id, float left, float right) {
    // Queues one tick's sound for an input. The tests feed right before the tick whose result they
    // read.
    auto block = constant(r.mixer.samples_per_tick(), left, right);
    r.engine.runtime(id)->audio.push(block);
}

// Copies the levels out while the list is locked. An id that isn't in the list gives zero levels.
Levels levels_of(Rig& r, std::uint64_t id) {
    auto inputs = r.shared().inputs.lock();
    for (auto& input : *inputs)
        if (input.id == id) return input.levels;
    return {};
}

TEST(AudioMixdown, AFadeWeighsBothSidesByProgressAtEveryFrameRate) {
    struct Case {
        std::uint32_t fps;
        std::size_t samples;
    };
    // Samples are floats of both channels, 2 × 48000 / fps: 3200 at 30, 4000 at 24 and 1920 at 50.
    for (auto c : {Case{30, 3200}, Case{24, 4000}, Case{50, 1920}}) {
        Rig r(VideoSettings{64, 36, c.fps});
        auto a = r.add("A");
        auto b = r.add("B");
        // A bit of the mask stands for the bus of that index. A goes to bus 1 and B to bus 2, so
        // each side of the fade can be read on its own.
        r.config(a, [](InputConfig& cfg) { cfg.volume = 0.8f; cfg.buses = 0b10; });
        r.config(b, [](InputConfig& cfg) { cfg.volume = 0.6f; cfg.buses = 0b100; });
        r.on_air(a, b);
        r.shared().mix.lock()->transition = ActiveTransition{a, r.now, 1s, b, TransitionKind::Fade};
        // The clock moves by hand after the transition has been stamped with r.now, which puts
        // this tick at a quarter of the fade.
        r.now += 250ms;
        feed(r, a, 0.5f, 0.25f);
        feed(r, b, 0.5f, 0.25f);
        r.tick();
        const auto& buses = r.mixer.last().buses;
        for (const auto& bus : buses) ASSERT_EQ(bus.size(), c.samples) << c.fps;
        // The fader acts squared, 0.8² = 0.64, so A's left channel is 0.5 × 0.75 × 0.64 = 0.24.
        EXPECT_NEAR(buses[1][0], 0.5f * 0.75f * 0.64f, 1e-5f) << c.fps;
        EXPECT_NEAR(buses[1][c.samples - 1], 0.25f * 0.75f * 0.64f, 1e-5f);
        EXPECT_NEAR(buses[2][0], 0.5f * 0.25f * 0.36f, 1e-5f);
        EXPECT_EQ(buses[0][0], 0.0f) << "neither input feeds bus 0";
        // Input levels are measured after the fade weight and the fader, so they match what
        // reaches the bus.
        EXPECT_NEAR(levels_of(r, a).left, 0.5f * 0.75f * 0.64f, 1e-5f);
        EXPECT_NEAR(levels_of(r, b).right, 0.25f * 0.25f * 0.36f, 1e-5f);
    }
}

TEST(AudioMixdown, OffAirFollowersAreSilentAndBusMasksRoute) {
    Rig r;
    auto prog = r.add("P");
    auto off = r.add("Off");
    auto free = r.add("Free");
    auto unrouted = r.add("None");
    r.config(prog, [](InputConfig& cfg) { cfg.buses = 0b101; });
    // Doesn't follow the picture, so it is heard off air. Its fader of 0.5 counts as 0.25, which
    // makes 0.05 of the fed 0.2 on bus 1.
    r.config(free, [](InputConfig& cfg) { cfg.audio_follows_video = false; cfg.buses = 0b10; cfg.volume = 0.5f; });
    r.config(unrouted, [](InputConfig& cfg) { cfg.audio_follows_video = false; cfg.buses = 0; });
    r.on_air(prog);
    for (auto id : {prog, off, free, unrouted}) feed(r, id, 0.2f, 0.1f);
    r.step();
    const auto& buses = r.mixer.last().buses;
    EXPECT_NEAR(buses[0][0], 0.2f, 1e-6f) << "program on bus 0 only; the others are off air or elsewhere";
    EXPECT_NEAR(buses[2][1], 0.1f, 1e-6f);
    EXPECT_NEAR(buses[1][0], 0.2f * 0.25f, 1e-6f) << "not following the picture: heard at its fader";
    for (std::size_t b : {3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(buses[b][0], 0.0f) << b;
    EXPECT_EQ(levels_of(r, off), (Levels{0.0f, 0.0f}));
    EXPECT_NEAR(levels_of(r, unrouted).left, 0.2f, 1e-6f) << "measured though it feeds no bus";
    auto mix = r.mix();
    EXPECT_NEAR(mix.master_levels.left, 0.2f, 1e-6f);
    EXPECT_NEAR(mix.bus_levels[1].right, 0.1f * 0.25f, 1e-6f);
}

TEST(AudioMixdown, BusGainsClipAndFadeToBlackSilencesOnlyTheMaster) {
    Rig r;
    auto a = r.add("A");
    auto b = r.add("B");
    for (auto id : {a, b})
        r.config(id, [](InputConfig& cfg) { cfg.audio_follows_video = false; cfg.buses = 0b11; });
    {
        // The scope ends the lock before r.step(), which works on the same mix state.
        auto mix = r.shared().mix.lock();
        mix->master_volume = 2.0f;
    }
    feed(r, a, 0.7f, 0.15f);
    feed(r, b, 0.7f, 0.0f);
    r.step();
    // The master volume of 2 acts as a gain of 4, but on bus 0 only. Bus 1 is the plain sum of 0.7
    // + 0.7.
    EXPECT_EQ(r.mixer.last().buses[1][0], 1.0f) << "a sum of 1.4 is clipped";
    EXPECT_EQ(r.mixer.last().buses[0][1], 0.6f) << "0.15 x 4 on the master";
    EXPECT_EQ(r.mixer.last().buses[0][0], 1.0f);

    {
        auto mix = r.shared().mix.lock();
        mix->ftb = true;
        mix->ftb_level = 1.0f;
    }
    // Only A is fed this time, so bus 1 carries its -0.3 alone.
    feed(r, a, -0.3f, -0.3f);
    r.step();
    EXPECT_EQ(r.mixer.last().buses[0][0], 0.0f);
    EXPECT_EQ(r.mix().master_levels, (Levels{}));
    EXPECT_NEAR(r.mixer.last().buses[1][0], -0.3f, 1e-6f) << "other buses ignore the fade to black";
}

// The per-input pass straight on the engine's inputs, for what outputs and headphones get.
TEST(AudioMixdown, IsolatedAndSoloBlocksIgnoreMuteAndFollowing) {
    Rig r;
    auto a = r.add("A");
    r.config(a, [](InputConfig& cfg) {
        cfg.muted = true;
        cfg.volume = 0.5f;
        cfg.audio_fx.gain_db = -6.0f;
    });
    // A mixdown of its own, for 1600 frames per tick, run beside the mixer's so that its blocks
    // can be read directly.
    audio::Mixdown mixdown(1600);
    // This local mix has no program set, so the input is off air as well as muted; both would
    // silence it on a bus.
    MixState mix;
    mix.headphone_source = monitor_source::Solo{a};
    mix.headphone_volume = 2.0f;
    feed(r, a, 0.2f, 0.9f);
    audio::TickSound sound;
    // The ids whose isolated blocks are to be made, as for an output that carries one input.
    const std::uint64_t fed[] = {a};
    {
        auto inputs = r.shared().inputs.lock();
        mixdown.mix_inputs(*inputs, mix, r.now, fed, sound);
    }
    ASSERT_EQ(sound.isolated.count(a), 1u);
    // The isolated block still has the chain and the fader: 0.2 × 0.501 × 0.25, about 0.025.
    EXPECT_NEAR(sound.isolated[a][0], 0.2f * 0.5011872f * 0.25f, 1e-6f) << "muted, yet its own output hears it";
    for (const auto& bus : sound.buses) EXPECT_EQ(bus[0], 0.0f);
    ASSERT_TRUE(sound.solo);
    auto phones = mixdown.headphone_block(mix, sound);
    ASSERT_EQ(phones.size(), 3200u);
    // The solo block leaves out the input's fader: 0.2 × 0.501 × 4 is about 0.4. On the right 0.9
    // would come to about 1.8 and is clipped to 1.
    EXPECT_NEAR(phones[0], 0.2f * 0.5011872f * 4.0f, 1e-5f) << "processed, at the headphone volume squared";
    EXPECT_EQ(phones[1], 1.0f) << "the headphone feed is clipped";

    // Buses run from 0 to 7, so 8 is the first index past the end. Such a source gives a full
    // block of silence, not a shorter one.
    for (std::uint32_t bus : {8u, 200u}) {
        mix.headphone_source = monitor_source::Bus{bus};
        auto silent = mixdown.headphone_block(mix, sound);
        ASSERT_EQ(silent.size(), 3200u);
        EXPECT_EQ(silent, std::vector<float>(3200, 0.0f)) << bus;
    }
    mix.headphone_source = monitor_source::Solo{a + 100};
    audio::TickSound other;
    {
        auto inputs = r.shared().inputs.lock();
        mixdown.mix_inputs(*inputs, mix, r.now, {}, other);
    }
    EXPECT_EQ(mixdown.headphone_block(mix, other), std::vector<float>(3200, 0.0f)) << "a gone solo input is silence";
}

TEST(AudioMixdown, ProcessorsLiveWithTheirInputAndWaitWhileTheChainIsOff) {
    Rig r;
    auto a = r.add("A");
    r.config(a, [](InputConfig& cfg) {
        cfg.audio_follows_video = false;
        cfg.audio_fx.gate = true;
    });
    feed(r, a, 0.5f, 0.5f);
    r.step();
    ASSERT_EQ(r.mixer.sound().processors().count(a), 1u);
    // Kept to be compared exactly, because any processing of silence would lower the envelope.
    const float env = r.mixer.sound().processors().at(a).gate_envelope();
    EXPECT_GT(env, 0.9f);

    r.config(a, [](InputConfig& cfg) { cfg.audio_fx = {}; });
    // Had the gate run through these three ticks, 100 ms of release would have brought it down to
    // about half.
    r.step(3);
    ASSERT_EQ(r.mixer.sound().processors().count(a), 1u) << "switched off, kept";
    EXPECT_EQ(r.mixer.sound().processors().at(a).gate_envelope(), env) << "and untouched";
    r.config(a, [](InputConfig& cfg) { cfg.audio_fx.gate = true; });
    feed(r, a, 0.5f, 0.5f);
    r.step();
    // A new processor would let through about 1 % of the first frame, so a first sample above 0.45
    // proves that the old envelope was taken up again.
    EXPECT_GT(r.mixer.last().buses[0][0], 0.5f * 0.9f) << "resumes open, with no new attack";

    // A delay keeps a processor in use until the input is removed.
    r.config(a, [](InputConfig& cfg) { cfg.audio_fx = {}; cfg.audio_fx.delay_ms = 10.0f; });
    r.step();
    r.engine.remove_input(a);
    r.step();
    EXPECT_TRUE(r.mixer.sound().processors().empty()) << "dropped on the tick after removal";

    auto again = r.add("A");
    r.config(again, [](InputConfig& cfg) {
        cfg.audio_follows_video = false;
        cfg.audio_fx.delay_ms = 10.0f;
    });
    feed(r, again, 0.5f, 0.5f);
    r.step();
    const auto& bus = r.mixer.last().buses[0];
    // The input added afterwards starts with 10 ms of silence, 960 floats, and then its own first
    // sample, with nothing left over from the removed one.
    for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(bus[i], 0.0f) << "a fresh delay line: " << i;
    EXPECT_EQ(bus[960], 0.5f);
}

}  // namespace
