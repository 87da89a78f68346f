// A channel's picture from its plan: the decoding cache over real JPEGs, smooth slow motion, fades, the
// quad, and the two media (the engine's shared state and an export's own clips).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "replay/compose.hpp"
#include "replay/engine.hpp"

using namespace kelvra_3::replay;
using kelvra_media::frame::Frame;
namespace events = kelvra_3::events;
namespace store = kelvra_3::store;

namespace {

// The engine's state without its clock, which would step the channels the test sets up.
const EngineOptions kStateOnly{.clock = false};

constexpr std::uint32_t W = 64, H = 32;

// A JPEG of one colour with a lighter band whose place depends on `seed`, so frames differ.
store::Bytes jpeg(std::uint8_t seed, int samp = TJSAMP_420, std::uint32_t w = W, std::uint32_t h = H) {
    Frame f = Frame::solid(w, h, 0xff000000u | (std::uint32_t{seed} << 16) | (static_cast<std::uint32_t>(255 - seed) << 8) | 40);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = seed % w; x < std::min(w, seed % w + 8); ++x) f.data[(y * w + x) * 4 + 1] = 250;
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj, f.data.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGBA, &out, &size, samp,
                         90, 0);
    std::vector<std::uint8_t> bytes;
    if (rc == 0) bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

store::Bytes junk() { return std::make_shared<const std::vector<std::uint8_t>>(100, 0x42); }

// An event whose angle k holds pictures made from `first_seed + k * 50 + index`.
events::Event event(std::uint64_t id, std::vector<std::uint64_t> cameras, std::uint64_t frames) {
    events::Event e;
    e.id = id;
    e.frames = frames;
    e.camera = cameras.front();
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        events::Angle a;
        a.camera = cameras[k];
        for (std::uint64_t i = 0; i < frames; ++i) a.video.push_back(jpeg(static_cast<std::uint8_t>(k * 50 + i)));
        a.audio.assign(frames, nullptr);
        e.angles.push_back(std::move(a));
    }
    return e;
}

Frame decoded(const store::Bytes& b) {
    auto f = decode_jpeg(*b);
    EXPECT_TRUE(f);
    return f ? *f : Frame{};
}

FrameKey clip_key(std::uint64_t event, std::uint64_t camera, std::uint64_t index) {
    return FrameKey{Clip{event}, camera, index};
}

// Counts the decodes a decoder runs.
struct Counting {
    std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
    FrameRef operator()(const std::vector<std::uint8_t>& bytes) const {
        ++*n;
        return decode_jpeg(bytes);
    }
};

TEST(ReplayDecoder, CacheKeepsTheTenNewest) {
    Clips media{{event(7, {2}, 12)}};
    Counting counting;
    Decoder d(counting);

    EXPECT_TRUE(d.frames(media, std::vector<FrameKey>{}).empty());
    EXPECT_TRUE(d.cache().empty());

    // Eleven distinct keys over several calls: the first is evicted and decoded again.
    std::vector<FrameKey> first{clip_key(7, 2, 0), clip_key(7, 2, 1), clip_key(7, 2, 2)};
    auto got = d.frames(media, first);
    ASSERT_EQ(got.size(), 3u);
    for (const auto& f : got) ASSERT_TRUE(f);
    EXPECT_EQ(*got[1], decoded(media.events[0].angles[0].video[1]));
    for (std::uint64_t i = 3; i < 11; ++i) d.frames(media, std::vector{clip_key(7, 2, i)});
    EXPECT_EQ(d.cache().size(), 10u);
    EXPECT_EQ(d.cache().front().first, clip_key(7, 2, 1));
    EXPECT_EQ(*counting.n, 11);
    auto again = d.frames(media, std::vector{clip_key(7, 2, 0)});
    EXPECT_EQ(*counting.n, 12);
    EXPECT_EQ(*again[0], *got[0]);

    // A hit keeps its place: requested on every call, it still goes after ten newer decodes.
    Decoder e(counting);
    e.frames(media, std::vector{clip_key(7, 2, 0)});
    FrameRef kept = e.cache().front().second;
    for (std::uint64_t i = 1; i <= 9; ++i) {
        auto r = e.frames(media, std::vector{clip_key(7, 2, 0), clip_key(7, 2, i)});
        EXPECT_EQ(r[0], kept) << i;  // the very frame, not a copy
        EXPECT_EQ(e.cache().front().first, clip_key(7, 2, 0));
    }
    e.frames(media, std::vector{clip_key(7, 2, 10)});
    EXPECT_EQ(e.cache().front().first, clip_key(7, 2, 1));
    EXPECT_EQ(e.cache().size(), 10u);
}

TEST(ReplayDecoder, BadBytesAndOtherLayouts) {
    events::Event e = event(7, {2}, 4);
    e.angles[0].video[1] = junk();
    e.angles[0].video[2] = jpeg(9, TJSAMP_GRAY);
    e.angles[0].video[3] = jpeg(9, TJSAMP_444);
    Clips media{{e}};
    Decoder d;
    std::vector<FrameKey> keys{clip_key(7, 2, 0), clip_key(7, 2, 1), clip_key(7, 2, 2), clip_key(7, 2, 3),
                               clip_key(7, 2, 99), FrameKey{Buffer{}, 2, 0}};
    auto got = d.frames(media, keys);
    ASSERT_EQ(got.size(), keys.size());
    EXPECT_TRUE(got[0]);
    EXPECT_FALSE(got[1]);
    EXPECT_FALSE(got[4]);
    EXPECT_FALSE(got[5]);
    for (int i : {2, 3}) {
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[i]->width, W);
        EXPECT_EQ(got[i]->data.size(), Frame::byte_len(W, H));
        EXPECT_EQ(got[i]->data[3], 255);
    }
    // Grey: the three colour bytes of a pixel are equal.
    EXPECT_EQ(got[2]->data[0], got[2]->data[1]);
    EXPECT_EQ(got[2]->data[1], got[2]->data[2]);
    EXPECT_EQ(d.cache().size(), 3u);  // the junk is not kept
    for (const auto& [key, frame] : d.cache()) EXPECT_NE(key, clip_key(7, 2, 1));
}

TEST(ReplayDecoder, MissesOfOneRequestDecodeTogether) {
    Clips media{{event(7, {2, 3, 4, 5}, 1)}};
    struct Meet {
        std::mutex mutex;
        std::condition_variable cv;
        int inside = 0;
        int most = 0;
    };
    auto meet = std::make_shared<Meet>();
    // Each job waits, bounded, until all four are inside at once.
    Decoder d([meet](const std::vector<std::uint8_t>& bytes) {
        {
            std::unique_lock lock(meet->mutex);
            ++meet->inside;
            meet->most = std::max(meet->most, meet->inside);
            meet->cv.notify_all();
            meet->cv.wait_for(lock, std::chrono::seconds(10), [&] { return meet->most >= 4; });
            --meet->inside;
        }
        return decode_jpeg(bytes);
    });
    PlanLayer layer{Clip{7}, 2, 0.0};
    FramePlan plan;
    plan.quad = true;
    plan.layer = layer;
    auto f = layer_frame(d, media, layer, plan, W, H);
    ASSERT_TRUE(f);
    EXPECT_EQ(meet->most, 4);
    EXPECT_EQ(d.cache().size(), 4u);
}

FramePlan still(double position, float speed, bool smooth = true) {
    FramePlan p;
    p.layer = PlanLayer{Clip{7}, 2, position};
    p.camera = 2;
    p.speed = speed;
    p.smooth = smooth;
    return p;
}

TEST(ReplayCompose, SmoothMotionAndFades) {
    events::Event e = event(7, {2, 3}, 130);
    e.angles[0].video[125] = nullptr;  // a missing neighbour
    Clips media{{e}};
    const auto& v = media.events[0].angles[0].video;
    Frame f120 = decoded(v[120]), f121 = decoded(v[121]);
    FrameRef black = std::make_shared<const Frame>(black_frame(W, H));
    Decoder d;

    // Paused at 120.4, smooth, at 0.5: 120 dissolved 40 % towards 121.
    Frame blended = f120;
    blended.dissolve(f121, 0.4f);
    for (float speed : {0.5f, -0.5f, 0.0f}) {
        auto got = plan_frame(d, media, still(120.4, speed), W, H, black);
        EXPECT_EQ(*got, blended) << speed;  // backwards blends with the next index too
    }
    EXPECT_NE(blended, f120);

    // No blend: the decoded frame itself, shared with the cache.
    struct NoBlend {
        FramePlan plan;
        std::string why;
    };
    for (const auto& c : {NoBlend{still(120.4, 1.0f), "speed 1"}, NoBlend{still(120.4, -1.0f), "speed -1"},
                          NoBlend{still(120.03, 0.5f), "fraction 0.03"}, NoBlend{still(120.4, 0.5f, false), "not smooth"},
                          NoBlend{still(124.5, 0.5f), "neighbour missing"}}) {
        auto got = plan_frame(d, media, c.plan, W, H, black);
        auto idx = static_cast<std::uint64_t>(c.plan.layer->position);
        auto direct = d.frames(media, std::vector{clip_key(7, 2, idx)});
        EXPECT_EQ(got, direct[0]) << c.why;
    }

    // Negative positions show frame 0.
    EXPECT_EQ(*plan_frame(d, media, still(-3.0, 1.0f), W, H, black), decoded(v[0]));

    // A fade at mix 0.25: three quarters outgoing, a quarter incoming; towards black when it is missing.
    FramePlan fade = still(10.0, 1.0f);
    fade.next_layer = PlanLayer{Clip{7}, 3, 2.0};
    fade.mix = 0.25f;
    Frame expected = decoded(v[10]);
    expected.dissolve(decoded(media.events[0].angles[1].video[2]), 0.25f);
    EXPECT_EQ(*plan_frame(d, media, fade, W, H, black), expected);
    fade.next_layer->source = Clip{404};
    Frame to_black = decoded(v[10]);
    to_black.dissolve(*black, 0.25f);
    EXPECT_EQ(*plan_frame(d, media, fade, W, H, black), to_black);

    // Nothing to show, or a main frame that is missing, gives the black frame itself.
    FramePlan none;
    EXPECT_EQ(plan_frame(d, media, none, W, H, black), black);
    EXPECT_EQ(plan_frame(d, media, still(500.0, 1.0f), W, H, black), black);
    FramePlan buffer = still(3.0, 1.0f);
    buffer.layer->source = Buffer{};
    EXPECT_EQ(plan_frame(d, media, buffer, W, H, black), black);

    // A camera the event lacks shows its first angle.
    FramePlan other = still(10.0, 1.0f);
    other.layer->camera = 99;
    EXPECT_EQ(*plan_frame(d, media, other, W, H, black), decoded(v[10]));
}

TEST(ReplayCompose, QuadOfThreeAngles) {
    // Large enough that the gaps between the quarters are whole pixels.
    constexpr std::uint32_t QW = 640, QH = 320;
    Clips media{{event(7, {2, 3, 4}, 3)}};
    FrameRef black = std::make_shared<const Frame>(black_frame(QW, QH));
    FramePlan plan = still(1.0, 1.0f);
    plan.quad = true;
    plan.layer->camera = 99;  // a quad does not use the layer's camera
    Decoder d;
    auto got = plan_frame(d, media, plan, QW, QH, black);
    Frame expected = black_frame(QW, QH);
    for (std::size_t k = 0; k < 3; ++k) expected.draw(decoded(media.events[0].angles[k].video[1]), kQuad[k], 1.0f);
    EXPECT_EQ(*got, expected);
    // The lower right quarter and the gaps stay black.
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = &got->data[(y * got->width + x) * 4];
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<std::uint8_t, 4> opaque_black{0, 0, 0, 255};
    EXPECT_EQ(pixel(480, 240), opaque_black);
    EXPECT_EQ(pixel(320, 80), opaque_black);  // between the upper quarters
    EXPECT_EQ(pixel(160, 160), opaque_black);  // between the left quarters
    EXPECT_EQ(pixel(0, 0), opaque_black);  // the edge
    EXPECT_NE(pixel(160, 80), opaque_black);
    EXPECT_NE(pixel(480, 80), opaque_black);
    EXPECT_NE(pixel(160, 240), opaque_black);

    // A quad of nothing is still a picture: all black.
    plan.layer->source = Buffer{};
    EXPECT_EQ(*plan_frame(d, media, plan, QW, QH, black), black_frame(QW, QH));
}

TEST(ReplayCompose, LookupsThroughTheSharedState) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    Shared& s = *engine.shared();
    auto other = *engine.add_list();
    {
        auto library = s.library.lock();
        library->list(2)->events.push_back(event(50, {2}, 3));
        events::Event twin = event(50, {3}, 3);  // the same id in a later list is never found
        library->list(other)->events.push_back(std::move(twin));
    }
    auto camera_store = store::CameraStore::memory(100);
    camera_store->put(0, 10, jpeg(1));
    camera_store->put(0, 14, jpeg(2));
    camera_store->put(1, 10, junk());
    s.cameras.lock()->push_back(Camera{5, "Cam", camera_store});
    s.cameras.lock()->push_back(Camera{6, "Cam 2", store::CameraStore::memory(10)});

    EXPECT_EQ(s.angles(Clip{50}), std::vector<std::uint64_t>{2});
    EXPECT_EQ(s.angles(Buffer{}), (std::vector<std::uint64_t>{5, 6}));
    EXPECT_TRUE(s.angles(Clip{51}).empty());
    store::Bytes first_of_50 = s.library.lock()->list(2)->events[0].angles[0].video[1];
    EXPECT_EQ(s.video(Clip{50}, 3, 1), first_of_50);
    EXPECT_EQ(s.video(Buffer{}, 5, 13), camera_store->get(0, 10));  // the store's tolerant lookup
    EXPECT_EQ(s.audio(Buffer{}, 5, 10), camera_store->get(1, 10));
    EXPECT_EQ(s.audio(Buffer{}, 5, 11), nullptr);
    EXPECT_EQ(s.video(Buffer{}, 9, 10), nullptr);

    FrameRef black = std::make_shared<const Frame>(black_frame(W, H));
    FramePlan buffer = still(13.0, 1.0f);
    buffer.layer->source = Buffer{};
    buffer.layer->camera = 5;
    Decoder d;
    EXPECT_EQ(*plan_frame(d, s, buffer, W, H, black), decoded(jpeg(1)));
    FramePlan clip = still(1.0, 1.0f);
    clip.layer->source = Clip{50};
    EXPECT_NE(plan_frame(d, s, clip, W, H, black), black);

    // A removed camera and a deleted event give nothing: black (with fresh decoders, nothing cached).
    {
        auto cameras = s.cameras.lock();
        cameras->erase(cameras->begin());
    }
    engine.delete_event(50);
    engine.delete_event(50);
    Decoder fresh;
    EXPECT_EQ(plan_frame(fresh, s, buffer, W, H, black), black);
    EXPECT_EQ(plan_frame(fresh, s, clip, W, H, black), black);
}

}  // namespace
