// Replay sound: one block per tick from an input's queue, and declicked playback of stored blocks.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/input/runtime.hpp"
#include "kelvra/media/sinks/audio_queue.hpp"
#include "replay/engine.hpp"
#include "replay/sound.hpp"

using namespace kelvra_3::replay;
namespace events = kelvra_3::events;
namespace store = kelvra_3::store;
using Samples = std::vector<float>;

namespace {

// The engine's state without its clock, which would step the channels the test sets up.
const EngineOptions kStateOnly{.clock = false};

// A camera input's queue as the tests fill it.
struct Input {
    kelvra_media::sinks::AudioQueue queue;
    void push(const Samples& s) { queue.push(s); }
    auto mixer() {
        return [this](std::span<float> into) { kelvra_media::input::mix_into(queue, into, 1.0f); };
    }
};

// A step that survives the capture's marker arithmetic (2 + x) exactly.
constexpr float kStep = 1.0f / 1048576.0f;

Samples ramp(std::size_t n, float from = 0.0f) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = from + static_cast<float>(i) * kStep;
    return s;
}

TEST(ReplayCapture, BlocksFromASteadyStream) {
    EXPECT_EQ(block_samples(30), 3200u);
    EXPECT_EQ(block_samples(50), 1920u);
    EXPECT_EQ(block_samples(60), 1600u);
    EXPECT_EQ(block_samples(0), 96000u);

    Input in;
    AudioCapture cap(30);
    std::vector<bool> made;
    for (int t = 0; t < 6; ++t) {
        in.push(Samples(3200, 0.25f));
        cap.drain(in.mixer());
        auto b = cap.take();
        made.push_back(b.has_value());
        if (b) {
            EXPECT_EQ(b->samples, Samples(3200, 0.25f));
            EXPECT_FLOAT_EQ(b->peak, 0.25f);
        }
    }
    // The first block when two blocks' worth has queued, then one a tick.
    EXPECT_EQ(made, (std::vector<bool>{false, true, true, true, true, true}));
    EXPECT_EQ(cap.queue.size(), 3200u);
}

TEST(ReplayCapture, SurplusIsCutToTwoBlocks) {
    Input in;
    AudioCapture cap(30);
    in.push(ramp(20000));
    cap.drain(in.mixer());
    auto b = cap.take();
    ASSERT_TRUE(b);
    // 13 600 dropped; the block starts at sample 13 600 and 3 200 remain queued.
    EXPECT_EQ(b->samples.front(), 13600 * kStep);
    EXPECT_EQ(b->samples.back(), 16799 * kStep);
    EXPECT_EQ(cap.queue.size(), 3200u);
}

TEST(ReplayCapture, GapsGiveSilenceThenUnprime) {
    Input in;
    AudioCapture cap(30);
    in.push(Samples(6400, 0.5f));
    cap.drain(in.mixer());
    ASSERT_TRUE(cap.take());
    ASSERT_TRUE(cap.take());  // the second block from what is queued
    // Thirty empty ticks give silent blocks; the thirty-first unprimes.
    for (int t = 1; t <= 30; ++t) {
        cap.drain(in.mixer());
        auto b = cap.take();
        ASSERT_TRUE(b) << t;
        EXPECT_EQ(b->samples, Samples(3200, 0.0f));
        EXPECT_EQ(b->peak, 0.0f);
    }
    cap.drain(in.mixer());
    EXPECT_FALSE(cap.take());
    EXPECT_FALSE(cap.primed);
    // Sound back: primed again once two blocks have queued.
    in.push(Samples(3200, 0.1f));
    cap.drain(in.mixer());
    EXPECT_FALSE(cap.take());
    in.push(Samples(3200, 0.1f));
    cap.drain(in.mixer());
    EXPECT_TRUE(cap.take());
}

TEST(ReplayCapture, WhatTheMixWrote) {
    struct Case {
        Samples pushed;
        std::size_t forwarded;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}, 2},  // trailing exact zeros are not forwarded
        {{0.1f, 0.2f, 0.3f}, 4},  // up to the end of the last pair
        {{0.0f, 0.0f}, 0},  // digital silence forwards nothing
        {{0.3f, nan, 0.0f, 0.0f}, 2},  // NaN counts as written
        {{}, 0},
    };
    for (const auto& c : cases) {
        Input in;
        AudioCapture cap(30);
        in.push(c.pushed);
        cap.drain(in.mixer());
        EXPECT_EQ(cap.queue.size(), c.forwarded) << c.pushed.size();
        EXPECT_EQ(cap.scratch, Samples(kScratchSamples, kNoSound));  // ready for the next tick
    }
    Input in;
    AudioCapture cap(30);
    in.push({0.3f, nan, -0.4f, 0.0f, 0.2f});
    cap.drain(in.mixer());
    cap.primed = true;
    auto b = cap.take();
    ASSERT_TRUE(b);
    EXPECT_FLOAT_EQ(b->peak, 0.4f);  // NaN is skipped
    EXPECT_TRUE(std::isnan(b->samples[1]));
}

// Stored blocks whose every sample is `base + index / 1000` for camera 2 and its negative for camera 3.
constexpr std::uint64_t kEvent = 7;

float level(std::uint64_t camera, std::uint64_t index) {
    float v = 0.1f + static_cast<float>(index) / 1000.0f;
    return camera == 2 ? v : -v;
}

Clips clips(std::size_t block = 1600, std::uint64_t frames = 20) {
    events::Event e;
    e.id = kEvent;
    e.frames = frames;
    for (std::uint64_t cam : {2, 3}) {
        events::Angle a;
        a.camera = cam;
        for (std::uint64_t i = 0; i < frames; ++i) {
            auto bytes = store::pcm_encode(Samples(block, level(cam, i)));
            a.audio.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        }
        a.video.assign(frames, nullptr);
        e.angles.push_back(std::move(a));
    }
    e.camera = 2;
    return Clips{{e}};
}

// What a stored block plays back as (after its 16-bit round trip).
float stored(std::uint64_t camera, std::uint64_t index) {
    return store::pcm_decode(store::pcm_encode(Samples{level(camera, index)}))[0];
}

FramePlan at(std::uint64_t camera, double position, bool audible = true) {
    FramePlan p;
    p.layer = PlanLayer{Clip{kEvent}, camera, position};
    p.audible = audible;
    p.speed = audible ? 1.0f : 0.5f;
    return p;
}

float fade_gain(std::size_t i) { return static_cast<float>(i / 2) / 240.0f; }

Samples render(Declick& d, Clips& media, const FramePlan& plan, std::size_t n = 1600) {
    Samples out(n, 0.0f);
    d.render(media, plan, out);
    return out;
}

TEST(ReplayDeclick, FadesAtStartsJumpsAndStops) {
    Clips media = clips();
    Declick d;

    // The first audible block fades in over 480 samples, both samples of a pair alike.
    Samples first = render(d, media, at(2, 3.5));
    for (std::size_t i : {0u, 1u, 2u, 3u, 101u, 478u, 479u}) EXPECT_FLOAT_EQ(first[i], stored(2, 3) * fade_gain(i)) << i;
    EXPECT_EQ(first[480], stored(2, 3));
    EXPECT_EQ(first[1599], stored(2, 3));
    EXPECT_EQ(d.last, (FrameKey{Clip{kEvent}, 2, 3}));

    // The next index continues unchanged.
    EXPECT_EQ(render(d, media, at(2, 4.0)), Samples(1600, stored(2, 4)));

    // A skipped index, or another camera: the new sound fades in, the old stops at once.
    for (auto plan : {at(2, 6.0), at(3, 7.0)}) {
        Samples s = render(d, media, plan);
        auto idx = static_cast<std::uint64_t>(plan.layer->position);
        EXPECT_EQ(s[0], 0.0f);
        EXPECT_FLOAT_EQ(s[300], stored(plan.layer->camera, idx) * fade_gain(300));
        EXPECT_EQ(s[500], stored(plan.layer->camera, idx));
    }

    // Going silent (paused, or slow motion) plays the faded continuation of the last block.
    Samples silent = render(d, media, at(3, 7.0, false));
    for (std::size_t i : {0u, 1u, 240u, 479u}) EXPECT_FLOAT_EQ(silent[i], stored(3, 8) * (1.0f - fade_gain(i))) << i;
    EXPECT_EQ(silent[480], 0.0f);
    EXPECT_FALSE(d.last);
    // Silence after silence stays silent; back at normal speed it fades in again.
    EXPECT_EQ(render(d, media, at(2, 9.0, false)), Samples(1600, 0.0f));
    Samples back = render(d, media, at(2, 10.0));
    EXPECT_FLOAT_EQ(back[100], stored(2, 10) * fade_gain(100));
    EXPECT_EQ(back[480], stored(2, 10));
}

TEST(ReplayDeclick, FadesBetweenItemsAndOddBlocks) {
    Clips media = clips();
    Declick d;
    render(d, media, at(2, 4.0));
    FramePlan fade = at(2, 5.0);
    fade.next_layer = PlanLayer{Clip{kEvent}, 3, 1.0};
    fade.mix = 0.3f;
    Samples s = render(d, media, fade);
    EXPECT_FLOAT_EQ(s[1000], stored(2, 5) * 0.7f + stored(3, 1) * 0.3f);

    // A missing block adds nothing and starts no fade.
    Declick fresh;
    EXPECT_EQ(render(fresh, media, at(2, 99.0)), Samples(1600, 0.0f));
    FramePlan none;
    none.audible = true;
    EXPECT_EQ(render(fresh, media, none), Samples(1600, 0.0f));

    // Stored blocks shorter or longer than the output add what fits.
    Clips short_blocks = clips(1000);
    Declick a;
    render(a, short_blocks, at(2, 0.0));
    Samples shorter = render(a, short_blocks, at(2, 1.0));
    EXPECT_EQ(shorter[999], stored(2, 1));
    EXPECT_EQ(shorter[1000], 0.0f);
    Clips long_blocks = clips(4000);
    Declick b;
    render(b, long_blocks, at(2, 0.0));
    EXPECT_EQ(render(b, long_blocks, at(2, 1.0)), Samples(1600, stored(2, 1)));
}

TEST(ReplayDeclick, SlowMotionIsSilentAndLiveCameraSwitchFadesIn) {
    Clips media = clips();
    Declick d;
    for (double pos = 2.0; pos < 4.0; pos += 0.5) EXPECT_EQ(render(d, media, at(2, pos, false)), Samples(1600, 0.0f));
    Samples s = render(d, media, at(2, 4.0));
    EXPECT_FLOAT_EQ(s[479], stored(2, 4) * fade_gain(479));
    EXPECT_EQ(s[480], stored(2, 4));

    // Live through the engine's cameras: switching camera fades the new one in.
    auto engine = ReplayEngine::new_({}, kStateOnly);
    Shared& shared = *engine.shared();
    for (std::uint64_t cam : {2, 3}) {
        auto st = store::CameraStore::memory(100);
        for (std::uint64_t i = 0; i < 10; ++i) {
            auto bytes = store::pcm_encode(Samples(1600, level(cam, i)));
            st->put(1, i, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        }
        shared.cameras.lock()->push_back(Camera{cam, "Cam", st});
    }
    auto live = [](std::uint64_t camera, double index) {
        FramePlan p;
        p.live = true;
        p.audible = true;
        p.layer = PlanLayer{Buffer{}, camera, index};
        return p;
    };
    Declick ch;
    Samples out(1600, 0.0f);
    ch.render(shared, live(2, 4), out);
    std::fill(out.begin(), out.end(), 0.0f);
    ch.render(shared, live(2, 5), out);
    EXPECT_EQ(out[0], stored(2, 5));
    std::fill(out.begin(), out.end(), 0.0f);
    ch.render(shared, live(3, 6), out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[200], stored(3, 6) * fade_gain(200));
}

TEST(ReplaySound, MonitorBytes) {
    const Samples s{1.0f, -2.5f, 0.0f};
    const std::vector<std::uint8_t> expected{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0, 0, 0, 0, 0};
    EXPECT_EQ(f32le_bytes(s), expected);
}

}  // namespace
