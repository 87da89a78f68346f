// Playout on the clock in this process: what each channel shows live and replayed, channel B off and
// following A, and the audio monitor against a private sound server.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/testing/servers.hpp"
#include "kelvra/testing/wait.hpp"
#include "replay/engine.hpp"

using namespace kelvra_3::replay;
using kelvra::testing::wait_until;
using kelvra_media::input::SourceKind;
using namespace std::chrono_literals;

namespace {

ReplaySettings small() {
    ReplaySettings s;
    s.width = 320;
    s.height = 180;
    return s;
}

struct Px {
    int r, g, b;
    bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Px& p) { return o << "(" << p.r << "," << p.g << "," << p.b << ")"; }

Px at(const FrameRef& f, double fx, double fy) {
    const auto x = static_cast<std::uint32_t>(fx * f->width), y = static_cast<std::uint32_t>(fy * f->height);
    const std::size_t i = (std::size_t{y} * f->width + x) * 4;
    return {f->data[i], f->data[i + 1], f->data[i + 2]};
}

constexpr Px kBlack{0, 0, 0}, kRed{200, 0, 0}, kBlue{0, 0, 200};

// Replayed pictures went through JPEG: a few steps off is the same colour.
::testing::AssertionResult near(const Px& got, const Px& want) {
    if (std::abs(got.r - want.r) <= 6 && std::abs(got.g - want.g) <= 6 && std::abs(got.b - want.b) <= 6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " is not near " << want;
}

// Waits until `n` more ticks have been published and returns the program frames then.
std::array<FrameRef, 2> program_after(Shared& s, std::uint64_t n) {
    const auto seq = s.monitor.lock()->seq;
    EXPECT_TRUE(wait_until([&] { return s.monitor.lock()->seq >= seq + n; }, 10s));
    return *s.program.lock();
}

bool cameras_deliver(ReplayEngine& engine) {
    return wait_until([&] {
        auto cams = engine.shared()->cameras.lock();
        for (auto& c : *cams)
            if (!c.input || !c.input->newest_frame()) return false;
        return true;
    }, 10s);
}

TEST(ReplayPlayout, LivePicturesWithoutCamerasAndInQuad) {
    auto engine = ReplayEngine::new_(small());
    Shared& s = *engine.shared();
    // No cameras: both channels black, the B quad too, and no levels or camera previews.
    s.channel(1).lock()->quad = true;
    auto program = program_after(s, 3);
    ASSERT_TRUE(program[0] && program[1]);
    for (const auto& f : program)
        for (double x : {0.25, 0.75})
            for (double y : {0.25, 0.75}) EXPECT_EQ(at(f, x, y), kBlack);
    {
        auto m = s.monitor.lock();
        EXPECT_TRUE(m->levels.empty());
        EXPECT_TRUE(m->cameras.empty());
        EXPECT_EQ(m->channel_levels[0], 0.0f);
    }

    ASSERT_EQ(engine.add_camera("Red", SourceKind::Color{{200, 0, 0, 255}}), 2u);
    ASSERT_EQ(engine.add_camera("Blue", SourceKind::Color{{0, 0, 200, 255}}), 3u);
    ASSERT_TRUE(cameras_deliver(engine));
    program = program_after(s, 2);
    // Channel A shows its camera; the quad on B fills the upper quarters only.
    EXPECT_EQ(at(program[0], 0.5, 0.5), kRed);
    EXPECT_EQ(at(program[1], 0.25, 0.25), kRed);
    EXPECT_EQ(at(program[1], 0.75, 0.25), kBlue);
    EXPECT_EQ(at(program[1], 0.25, 0.75), kBlack);
    EXPECT_EQ(at(program[1], 0.75, 0.75), kBlack);

    // A camera id that names nothing shows black.
    engine.select_camera(0, 99);
    program = program_after(s, 2);
    EXPECT_EQ(at(program[0], 0.5, 0.5), kBlack);
    // Colour inputs have no sound: the level map holds nothing for them.
    EXPECT_TRUE(s.monitor.lock()->levels.empty());
}

TEST(ReplayPlayout, BufferReplayAndBFollowingA) {
    auto engine = ReplayEngine::new_(small());
    Shared& s = *engine.shared();
    ASSERT_EQ(engine.add_camera("Red", SourceKind::Color{{200, 0, 0, 255}}), 2u);
    ASSERT_EQ(engine.add_camera("Blue", SourceKind::Color{{0, 0, 200, 255}}), 3u);
    ASSERT_TRUE(cameras_deliver(engine));
    const auto start = s.head.load();
    ASSERT_TRUE(wait_until([&] { return s.head.load() > start + 20; }, 10s));
    engine.select_camera(1, 3);
    engine.set_sync_b(true);
    {
        auto a = s.channel(0).lock();
        a->live = false;
        a->playing = true;
        a->source = Buffer{};
        a->position = static_cast<double>(s.head.load() - 10);
        a->speed = a->target = 1.0f;
    }
    auto program = program_after(s, 3);
    EXPECT_TRUE(near(at(program[0], 0.5, 0.5), kRed));
    EXPECT_TRUE(near(at(program[1], 0.5, 0.5), kBlue));
    // B takes A's position and speed, keeps its own camera.
    PlayState a = engine.play_state(0), b = engine.play_state(1);
    EXPECT_FALSE(b.live);
    EXPECT_EQ(b.camera, 3u);
    EXPECT_NEAR(b.position, a.position, 1.0);
}

// The loudest sample the sound server's output monitor carries, read as the system-sound input reads
// it: until a steady tenth of a second above `enough` has been heard, at most `limit`.
double peak_heard(double enough, std::chrono::milliseconds limit) {
    auto in = kelvra_media::input::InputRuntime::start(SourceKind::SystemAudio{}, 160, 90);
    double peak = 0;
    std::size_t loud = 0;
    wait_until([&] {
        std::vector<float> mix;
        {
            std::lock_guard guard(in->audio.lock);
            mix.assign(in->audio.queue.samples.size(), 0.0f);
            kelvra_media::input::mix_into(in->audio.queue, mix, 1.0f);
        }
        double block = 0;
        for (float v : mix) block = std::max(block, std::fabs(double(v)));
        if (!mix.empty() && block >= enough) loud += mix.size();
        peak = std::max(peak, block);
        return loud >= 9600;
    }, limit);
    in->shutdown();
    return peak;
}

TEST(ReplayListen, SwitchesChannelsAndPlaysTheTone) {
    auto pulse = kelvra::testing::SoundServer::start();
    ASSERT_TRUE(pulse) << pulse.error().text();
    auto engine = ReplayEngine::new_(small());
    ASSERT_EQ(engine.add_camera("Tone", SourceKind::TestPattern{}), 2u);
    ASSERT_TRUE(wait_until([&] { return engine.cameras().at(0).sound; }, 10s));

    EXPECT_EQ(engine.listening(), std::nullopt);
    ASSERT_TRUE(engine.listen(false, 0));  // nothing to stop
    EXPECT_EQ(engine.listening(), std::nullopt);
    auto on = engine.listen(true, 0);
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_EQ(engine.listening(), 0u);
    // Live channel A plays the camera's sound on the null sink.
    EXPECT_NEAR(peak_heard(0.1, 10s), 0.15, 0.03) << "channel level " << engine.monitor().channel_levels[0];

    ASSERT_TRUE(engine.listen(true, 1));
    EXPECT_EQ(engine.listening(), 1u);
    ASSERT_TRUE(engine.listen(true, 7));
    EXPECT_EQ(engine.listening(), 1u);
    ASSERT_TRUE(engine.listen(false, 5));
    EXPECT_EQ(engine.listening(), std::nullopt);
}

TEST(ReplayListen, WithoutASoundServerItFailsWhole) {
    // A sound server address that leads nowhere: either some sink plays anyway, or the call fails
    // naming its step and nothing is left monitoring.
    const char* old = std::getenv("PULSE_SERVER");
    const std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/kelvra-no-sound", 1);
    {
        auto engine = ReplayEngine::new_(small(), EngineOptions{.clock = false});
        auto on = engine.listen(true, 0);
        if (on) {
            EXPECT_EQ(engine.listening(), 0u);
        } else {
            const std::string text = on.error().text();
            EXPECT_TRUE(text.starts_with("start listening") || text.starts_with("listen pipeline")) << text;
            EXPECT_EQ(engine.listening(), std::nullopt);
        }
    }
    if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

}  // namespace
