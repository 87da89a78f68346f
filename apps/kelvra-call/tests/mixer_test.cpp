// The mixer over synthetic slots: peers whose media hold solid pictures and constant sound, recorders in
// place of their send sources and of the slots' outputs, and a return input of one colour.
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "call/engine.hpp"
#include "call/mixer.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace kelvra_2::call;
using kelvra_media::frame::Frame;
using kelvra_media::frame::Rect;
using namespace std::chrono_literals;
namespace peer = kelvra_2::peer;

TEST(CallMixerMath, GuestMixNeverHoldsTheGuestItself) {
    const std::vector<float> ret(kBlock, 0.25f), show(kBlock, 0.5f), own(kBlock, 0.125f), mic(kBlock, 0.0625f);
    struct Case {
        bool hears_show, hears_host;
        float want;
    };
    for (const Case& c : {Case{true, true, 0.25f + 0.5f - 0.125f + 0.0625f}, Case{true, false, 0.25f + 0.5f - 0.125f},
                          Case{false, true, 0.0625f}, Case{false, false, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << c.hears_show << c.hears_host);
        const auto out = guest_mix(c.hears_show, c.hears_host, ret, show, own, mic);
        ASSERT_EQ(out.size(), kBlock);
        EXPECT_FLOAT_EQ(out[0], c.want);
        EXPECT_FLOAT_EQ(out[kBlock - 1], c.want);
    }
    // Only the return block is clamped.
    const std::vector<float> loud(kBlock, 0.9f), quiet(kBlock, 0.0f);
    EXPECT_FLOAT_EQ(guest_mix(true, true, loud, loud, quiet, loud)[7], 1.0f);
    const std::vector<float> low(kBlock, -0.9f);
    EXPECT_FLOAT_EQ(guest_mix(true, true, low, low, quiet, low)[8], -1.0f);
}

TEST(CallMixerMath, MultiviewTiles) {
    const float t = 1.0f / 3, h = 0.5f, q = 0.25f;
    const std::vector<std::vector<Rect>> want = {
        {{0, 0, 1, 1}},
        {{0, q, h, h}, {h, q, h, h}},
        {{0, 0, h, h}, {h, 0, h, h}, {q, h, h, h}},
        {{0, 0, h, h}, {h, 0, h, h}, {0, h, h, h}, {h, h, h, h}},
        {{0, 1.f / 12, t, t}, {t, 1.f / 12, t, t}, {2 * t, 1.f / 12, t, t}, {1.f / 6, 7.f / 12, t, t}, {h, 7.f / 12, t, t}},
        {{0, 1.f / 12, t, t}, {t, 1.f / 12, t, t}, {2 * t, 1.f / 12, t, t}, {0, 7.f / 12, t, t}, {t, 7.f / 12, t, t},
         {2 * t, 7.f / 12, t, t}},
        {{0, 0, t, t}, {t, 0, t, t}, {2 * t, 0, t, t}, {0, t, t, t}, {t, t, t, t}, {2 * t, t, t, t}, {t, 2 * t, t, t}},
        {{0, 0, t, t}, {t, 0, t, t}, {2 * t, 0, t, t}, {0, t, t, t}, {t, t, t, t}, {2 * t, t, t, t}, {1.f / 6, 2 * t, t, t},
         {h, 2 * t, t, t}},
    };
    EXPECT_TRUE(multiview_rects(0).empty());
    for (std::size_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const auto got = multiview_rects(n);
        ASSERT_EQ(got.size(), n);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(got[k].x, want[n - 1][k].x, 1e-6) << k;
            EXPECT_NEAR(got[k].y, want[n - 1][k].y, 1e-6) << k;
            EXPECT_NEAR(got[k].w, want[n - 1][k].w, 1e-6) << k;
            EXPECT_NEAR(got[k].h, want[n - 1][k].h, 1e-6) << k;
        }
    }
}

TEST(CallMixerClock, LateTicksCatchUpBelowATenthOfASecondAndResetAbove) {
    const auto start = kelvra::SteadyClock::time_point{} + 1h;
    const auto period = 33'333'333ns;
    {
        auto clock = mixer_clock(start);
        // The first tick overruns by 40 ms: the next ones start at once until the deadline is ahead.
        auto now = start + period + 40ms;
        auto next = clock.after_tick(now);
        EXPECT_FALSE(next.dropped);
        EXPECT_EQ(next.at, now);
        int immediate = 1;
        for (; immediate < 10; ++immediate) {
            now += 1ms;
            next = clock.after_tick(now);
            EXPECT_FALSE(next.dropped);
            if (next.at > now) break;
        }
        EXPECT_EQ(immediate, 2);  // two ticks ran back to back, then the clock was ahead again
        EXPECT_EQ(next.at, start + 3 * period);
    }
    {
        auto clock = mixer_clock(start);
        const auto now = start + period + 150ms;
        const auto next = clock.after_tick(now);
        EXPECT_TRUE(next.dropped);
        // The deadline is now: no burst, the following tick is one period away.
        EXPECT_EQ(next.at, now);
        const auto after = clock.after_tick(now + 1ms);
        EXPECT_FALSE(after.dropped);
        EXPECT_EQ(after.at, now + period);
    }
}

// What a recorder saw in one push.
struct Push {
    FramePtr frame;
    std::vector<float> samples;
};

struct Recorder {
    std::vector<Push> pushes;
    kelvra_2::peer::Sink sink() {
        return [this](const FramePtr& f, std::span<const float> s) { pushes.push_back({f, {s.begin(), s.end()}}); };
    }
};

std::array<std::uint8_t, 4> pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
    const auto* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Little-endian RGBA as Frame::solid takes it.
std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xff000000u | (std::uint32_t{b} << 16) | (std::uint32_t{g} << 8) | r;
}

class MixerRig : public ::testing::Test {
protected:
    static constexpr std::array<std::uint8_t, 4> kReturn{20, 40, 90, 255};

    MixerRig() {
        CallConfig c = CallConfig::defaults();
        std::vector<Slot> slots(kSlots);
        for (std::size_t i = 0; i < kSlots; ++i) slots[i].card = placeholder(static_cast<std::uint8_t>(i), 1280, 720);
        auto ret = kelvra_media::input::InputRuntime::start(SourceKind::Color{kReturn}, 1280, 720);
        shared = std::make_shared<Shared>(std::move(c), std::nullopt, std::move(slots), ret, nullptr);
        EXPECT_TRUE(kelvra::testing::wait_until([&] { return ret->newest_frame() != nullptr; }, 5s));
        mixer = std::make_unique<Mixer>(shared);
    }
    ~MixerRig() override {
        auto ret = *shared->return_input.lock();
        if (ret) ret->shutdown();
    }

    // A guest in the slot with a solid picture of the colour, sending `value` on every sample each tick.
    void guest(std::size_t i, std::uint32_t colour, float value, bool admitted = true) {
        auto slots = shared->slots.lock();
        Slot& s = (*slots)[i];
        s.peer = std::make_shared<peer::Peer>(peers[i].sink());
        s.peer->media()->frame.put(std::make_shared<const Frame>(Frame::solid(640, 360, colour)));
        s.admitted = admitted;
        s.srt = outputs[i].sink();
        values[i] = value;
    }

    void tick() {
        {
            auto slots = shared->slots.lock();
            for (std::size_t i = 0; i < kSlots; ++i)
                if ((*slots)[i].peer) (*slots)[i].peer->media()->audio.push(std::vector<float>(kBlock, values[i]));
        }
        mixer->tick();
    }

    void set_feed(std::size_t i, ReturnFeed f) { shared->config.lock()->slot_settings[i].feed = f; }

    std::shared_ptr<Shared> shared;
    std::array<Recorder, kSlots> peers;
    std::array<Recorder, kSlots> outputs;
    std::array<float, kSlots> values{};
    std::unique_ptr<Mixer> mixer;
};

TEST_F(MixerRig, FeedTable) {
    const std::uint32_t c0 = rgba(200, 0, 0), c1 = rgba(0, 200, 0), c2 = rgba(0, 0, 200), c3 = rgba(200, 200, 0),
                        c4 = rgba(0, 200, 200), c5 = rgba(200, 0, 200), c6 = rgba(100, 100, 100);
    guest(0, c0, 0.0f);
    guest(1, c1, 0.0f);
    guest(2, c2, 0.0f);
    guest(3, c3, 0.0f);
    guest(4, c4, 0.0f);
    guest(5, c5, 0.0f);
    guest(6, c6, 0.0f, false);  // waiting
    set_feed(0, feed::Shared{});
    set_feed(1, feed::Guest{0});
    set_feed(2, feed::Guest{0});
    set_feed(3, feed::Guest{9});
    set_feed(4, feed::Guest{7});  // an empty slot
    set_feed(5, feed::Off{});
    set_feed(6, feed::Multiview{});  // waiting: gets the waiting picture, and nobody admitted watches
    tick();

    for (std::size_t i = 0; i < 7; ++i) ASSERT_EQ(peers[i].pushes.size(), 1u) << i;
    auto sent = [&](std::size_t i) { return peers[i].pushes.back().frame; };
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(sent(i)->width, 1280u) << i;
        EXPECT_EQ(sent(i)->height, 720u) << i;
    }
    EXPECT_EQ(pixel(*sent(0), 640, 360), kReturn);
    EXPECT_EQ(pixel(*sent(1), 10, 10), (std::array<std::uint8_t, 4>{200, 0, 0, 255}));
    // Scaled once, whoever watches.
    EXPECT_EQ(sent(1), sent(2));
    EXPECT_EQ(pixel(*sent(3), 10, 10), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(sent(4), shared->slots.lock()->at(7).card);
    EXPECT_EQ(pixel(*sent(5), 640, 360), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*sent(6), 640, 360), (std::array<std::uint8_t, 4>{18, 20, 26, 255}));
    // Nobody is pushed for slots without a peer.
    EXPECT_TRUE(peers[7].pushes.empty());

    // Once an admitted guest watches the multiview it is built: six admitted tiles, 3×2.
    set_feed(5, feed::Multiview{});
    tick();
    const auto mv = sent(5);
    EXPECT_EQ(pixel(*mv, 1280 / 6, 720 / 12 + 720 / 6), (std::array<std::uint8_t, 4>{200, 0, 0, 255}));  // tile 0
    EXPECT_EQ(pixel(*mv, 1280 * 5 / 6, 720 * 7 / 12 + 720 / 6), (std::array<std::uint8_t, 4>{200, 0, 200, 255}));
    EXPECT_EQ(pixel(*mv, 5, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));  // the black around the tiles
}

TEST_F(MixerRig, MixMinusVolumesMutingAndOutputs) {
    guest(0, rgba(1, 1, 1), 0.1f);
    guest(1, rgba(2, 2, 2), 0.2f);
    guest(2, rgba(3, 3, 3), 0.3f);
    guest(3, rgba(4, 4, 4), 0.9f);
    guest(4, rgba(5, 5, 5), 0.4f, false);  // waiting
    {
        auto c = shared->config.lock();
        c->volumes[0] = 0.5f;  // gain 0.25
        c->volumes[3] = 1.4f;  // gain 1.96
        c->slot_settings[2].hears_show = false;
    }
    tick();
    const float g0 = 0.1f * 0.25f, g1 = 0.2f, g2 = 0.3f, g3 = 0.9f * 1.96f;
    const float show = g0 + g1 + g2 + g3;
    auto heard = [&](std::size_t i) { return peers[i].pushes.back().samples; };
    // Every target gets one frame and 3,200 samples.
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(peers[i].pushes.size(), 1u);
        ASSERT_EQ(heard(i).size(), kBlock);
        ASSERT_EQ(outputs[i].pushes.size(), 1u);
        ASSERT_EQ(outputs[i].pushes[0].samples.size(), kBlock);
    }
    // The return source (a colour) has no sound; the microphone is none.
    EXPECT_NEAR(heard(1)[0], std::min(1.0f, show - g1), 1e-5);
    EXPECT_NEAR(heard(0)[11], std::min(1.0f, show - g0), 1e-5);
    EXPECT_FLOAT_EQ(heard(2)[0], 0.0f);  // does not hear the show, and no host
    EXPECT_FLOAT_EQ(heard(4)[0], 0.0f);  // waiting: hears nothing
    // Outputs carry the own sound, volume² applied and unclamped.
    EXPECT_NEAR(outputs[3].pushes[0].samples[5], g3, 1e-5);
    EXPECT_GT(outputs[3].pushes[0].samples[5], 1.0f);
    EXPECT_NEAR(outputs[0].pushes[0].samples[5], g0, 1e-6);
    EXPECT_FLOAT_EQ(outputs[4].pushes[0].samples[5], 0.0f);  // waiting: not in its own output either
    // The waiting guest's meter moves all the same.
    EXPECT_NEAR(shared->slots.lock()->at(4).level.first, 0.4f, 1e-6);

    // Muting guest 1 takes it out of every other return and its own output, not its own return.
    const auto own_return_before = heard(1)[0];
    shared->slots.lock()->at(1).muted = true;
    tick();
    EXPECT_NEAR(heard(0)[0], std::min(1.0f, show - g1 - g0), 1e-5);
    EXPECT_FLOAT_EQ(outputs[1].pushes.back().samples[0], 0.0f);
    EXPECT_NEAR(heard(1)[0], own_return_before, 1e-5);
}

TEST_F(MixerRig, CardsFollowTheOutputSizeAndThumbnailsAreCardsWithoutGuests) {
    tick();
    {
        auto p = shared->previews.lock();
        EXPECT_EQ(p->generation, 1u);
        for (std::size_t i = 0; i < kSlots; ++i) {
            ASSERT_TRUE(p->thumbs[i]);
            EXPECT_EQ(p->thumbs[i]->width, kThumbWidth);
            EXPECT_EQ(p->thumbs[i]->height, kThumbHeight);
            const auto card = shared->slots.lock()->at(i).card;
            EXPECT_EQ(p->thumbs[i]->data, card->scaled(kThumbWidth, kThumbHeight).data) << i;
        }
        ASSERT_TRUE(p->return_preview);
        EXPECT_EQ(pixel(*p->return_preview, 100, 100), kReturn);
    }
    // Odd ticks leave the previews alone.
    tick();
    EXPECT_EQ(shared->previews.lock()->generation, 1u);

    guest(0, rgba(9, 9, 9), 0.0f);
    shared->config.lock()->full_hd = true;
    tick();
    {
        auto slots = shared->slots.lock();
        for (const auto& s : *slots) {
            EXPECT_EQ(s.card->width, 1920u);
            EXPECT_EQ(s.card->height, 1080u);
        }
    }
    EXPECT_EQ(peers[0].pushes.back().frame->width, 1280u);
    EXPECT_EQ(outputs[0].pushes.back().frame->width, 1920u);
    EXPECT_EQ(outputs[0].pushes.back().frame->height, 1080u);
}

TEST(CallMixerEngine, TheEngineRunsItsMixerThreadAndEndsIt) {
    {
        CallEngine engine(CallConfig::defaults(), std::nullopt);
        ASSERT_TRUE(kelvra::testing::wait_until([&] { return engine.shared()->mixer_stats.lock()->ticks >= 3; }, 10s));
        EXPECT_TRUE(kelvra::testing::wait_until([&] { return engine.shared()->previews.lock()->generation >= 1; }, 10s));
    }
}

}  // namespace
