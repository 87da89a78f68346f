// Cameras of the replay engine: ids, the limit of eight, removal and selection on the channels, the
// JPEG encoder filing lent frames into the store, and the disk cache folders with their failures.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jpeg/encoder.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"
#include "replay/decoder.hpp"
#include "replay/clock.hpp"
#include "replay/engine.hpp"

namespace fs = std::filesystem;
using namespace kelvra_3::replay;
using kelvra::testing::wait_until;
using kelvra_media::input::SourceKind;
using Ids = std::vector<std::uint64_t>;

namespace {

// The engine's state without its clock, which would step the channels the test sets up.
const EngineOptions kStateOnly{.clock = false};

ReplaySettings small() {
    ReplaySettings s;
    s.width = 320;
    s.height = 180;
    return s;
}

Ids ids_of(const std::vector<CameraInfo>& cams) {
    Ids out;
    for (const auto& c : cams) out.push_back(c.id);
    return out;
}

TEST(ReplayCameras, IdsLimitAndChannels) {
    auto engine = ReplayEngine::new_(small(), kStateOnly);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(engine.add_camera(fmt::format("Cam {}", i + 1), SourceKind::TestPattern{}), i + 2u);
    EXPECT_FALSE(engine.add_camera("Ninth", SourceKind::TestPattern{}));
    EXPECT_EQ(ids_of(engine.cameras()), (Ids{2, 3, 4, 5, 6, 7, 8, 9}));
    auto configs = engine.camera_configs();
    ASSERT_EQ(configs.size(), 8u);
    EXPECT_EQ(configs[7].first, "Cam 8");
    EXPECT_EQ(configs[7].second, SourceKind(SourceKind::TestPattern{}));
    // The first camera became both channels' camera.
    EXPECT_EQ(engine.play_state(0).camera, 2u);
    EXPECT_EQ(engine.play_state(1).camera, 2u);

    // Removing the camera A shows moves A to the first remaining camera; B shows another and stays.
    engine.select_camera(1, 5);
    engine.remove_camera(2);
    EXPECT_EQ(engine.play_state(0).camera, 3u);
    EXPECT_EQ(engine.play_state(1).camera, 5u);
    EXPECT_EQ(ids_of(engine.cameras()), (Ids{3, 4, 5, 6, 7, 8, 9}));
    auto snapshot = engine.camera_snapshot();
    ASSERT_EQ(snapshot.size(), 7u);
    EXPECT_EQ(snapshot[0].id, 3u);
    EXPECT_EQ(snapshot[0].name, "Cam 2");
    EXPECT_TRUE(snapshot[0].store);

    // A freed place takes a new camera with a new id.
    EXPECT_EQ(engine.add_camera("Again", SourceKind::TestPattern{}), 10u);

    // An unknown id removes nothing, but a channel that had it selected still moves.
    engine.select_camera(0, 77);
    engine.remove_camera(77);
    EXPECT_EQ(engine.play_state(0).camera, 3u);
    EXPECT_EQ(engine.cameras().size(), 8u);

    for (auto id : ids_of(engine.cameras())) engine.remove_camera(id);
    EXPECT_FALSE(engine.play_state(0).camera);
    EXPECT_FALSE(engine.play_state(1).camera);
}

TEST(ReplayCameras, SelectDuringAPlaylistChangesTheCurrentItemOnly) {
    auto engine = ReplayEngine::new_(small(), kStateOnly);
    kelvra_3::playlist::Cursor c;
    c.items = {{7, 2, 30}, {8, 2, 30}, {9, 3, 30}};
    c.index = 1;
    engine.start_playlist(0, c);
    engine.select_camera(0, 4);
    auto state = engine.play_state(0);
    EXPECT_EQ(state.camera, 4u);
    EXPECT_EQ(state.playlist->items,
              (std::vector<kelvra_3::playlist::PlayItem>{{7, 2, 30}, {8, 4, 30}, {9, 3, 30}}));
    // Past the items only the channel's camera changes.
    engine.shared()->channel(0).lock()->playlist->index = 3;
    engine.select_camera(0, 5);
    EXPECT_EQ(engine.play_state(0).playlist->items[1].camera, 4u);
}

TEST(ReplayCameras, SampleTimesToFrameIndexes) {
    struct Case {
        std::uint64_t pts, duration, index;
    };
    const Case cases[] = {
        {116'666'665, 33'333'333, 3}, {116'666'666, 33'333'333, 4}, {0, 33'333'333, 0},
        {16'666'666, 33'333'333, 0},  {16'666'667, 33'333'333, 1},  {40'000'000, 40'000'000, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvra_3::jpeg::frame_index(c.pts, c.duration), c.index) << c.pts;
}

TEST(ReplayCameras, EncoderFilesLentFramesWithoutCopying) {
    auto store = kelvra_3::store::CameraStore::memory(100);
    auto encoder = kelvra_3::jpeg::Encoder::start({320, 180, 30, 85}, store);
    ASSERT_TRUE(encoder) << encoder.error().text();
    auto frame = std::make_shared<kelvra_media::frame::Frame>(kelvra_media::frame::Frame::solid(320, 180, 0xff2040e0));
    std::weak_ptr<const kelvra_media::frame::Frame> weak = frame;
    // Tick 5 at 30 fps.
    ASSERT_TRUE(encoder->push(std::move(frame), 5 * 33'333'333ull, 33'333'333));
    ASSERT_TRUE(wait_until([&] { return store->oldest() == 5u; }));
    auto jpeg = store->get(0, 5);
    ASSERT_TRUE(jpeg);
    auto decoded = decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 320u);
    EXPECT_EQ(decoded->height, 180u);
    EXPECT_NEAR(decoded->data[0], 0xe0, 8);  // the pixel's bytes are R, G, B, A
    EXPECT_NEAR(decoded->data[1], 0x40, 8);
    EXPECT_NEAR(decoded->data[2], 0x20, 8);
    // The pipeline let go of the lent bytes, and with them the frame.
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
    EXPECT_FALSE(encoder->take_error());
}

TEST(ReplayCameras, DiskCacheFoldersAndFailures) {
    auto root = kelvra::testing::temp_dir("replay-cache");
    fs::create_directories(root / "session-1");
    ReplaySettings settings = small();
    settings.disk = true;
    settings.cache_dir = root.string();
    const fs::path session = root / fmt::format("session-{}", ::getpid());
    {
        auto engine = ReplayEngine::new_(settings);
        auto a = engine.add_camera("A", SourceKind::TestPattern{});
        auto b = engine.add_camera("B", SourceKind::TestPattern{});
        ASSERT_TRUE(a && b);
        std::vector<std::string> folders;
        for (const auto& e : fs::directory_iterator(session)) folders.push_back(e.path().filename().string());
        std::ranges::sort(folders);
        ASSERT_EQ(folders.size(), 2u);
        // cam-<process-wide count>-<camera id>
        EXPECT_TRUE(folders[0].starts_with("cam-") && folders[0].ends_with("-2")) << folders[0];
        EXPECT_TRUE(folders[1].ends_with("-3")) << folders[1];
        EXPECT_EQ(fs::status(session / folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
        for (const auto& c : engine.cameras()) EXPECT_FALSE(c.status) << *c.status;
        // The clock records into the first segment of each camera.
        for (const auto& f : folders)
            EXPECT_TRUE(wait_until([&] { return fs::exists(session / f / "00000000.bin"); })) << f;
    }
    // The drop waited for the writers: nothing of this run is left; the earlier run's folder stays.
    EXPECT_FALSE(fs::exists(session));
    EXPECT_TRUE(fs::is_directory(root / "session-1"));

    // A cache folder that cannot be made: the camera records to memory and says so.
    std::ofstream(root / "blocked") << "a file";
    settings.cache_dir = (root / "blocked").string();
    auto engine = ReplayEngine::new_(settings, kStateOnly);
    ASSERT_TRUE(engine.add_camera("C", SourceKind::TestPattern{}));
    auto status = engine.cameras().at(0).status;
    ASSERT_TRUE(status);
    const std::string prefix = kelvra_i18n::tf("replay.disk_failed", {{"error", ""}});
    EXPECT_TRUE(status->starts_with(prefix)) << *status;
    EXPECT_NE(status->find("Not a directory"), std::string::npos) << *status;
}

TEST(ReplayClock, RecordsPicturesAndSoundAndPublishesPreviews) {
    auto engine = ReplayEngine::new_(small());
    ASSERT_EQ(engine.add_camera("A", SourceKind::TestPattern{}), 2u);
    ASSERT_EQ(engine.add_camera("B", SourceKind::TestPattern{}), 3u);
    Shared& s = *engine.shared();
    auto store = engine.camera_snapshot().at(0).store;
    // Pictures land under their tick numbers; sound, once the input's first two blocks have queued,
    // two ticks behind.
    auto first_sound = [&]() -> std::optional<std::uint64_t> {
        for (std::uint64_t i = 0; i + 2 < s.head.load(); ++i)
            if (store->get(1, i)) return i;
        return std::nullopt;
    };
    ASSERT_TRUE(wait_until([&] { return s.head.load() > 20 && store->oldest() && first_sound(); },
                           std::chrono::seconds(20)))
        << "head " << s.head.load() << " status " << engine.cameras().at(0).status.value_or("-");
    auto picture = decode_jpeg(*store->get(0, *store->oldest()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320u);
    EXPECT_EQ(picture->height, 180u);
    EXPECT_EQ(store->get(1, *first_sound())->size(), 6400u);  // 3200 16-bit samples at 30 fps
    EXPECT_TRUE(wait_until([&] { return engine.cameras().at(0).sound; }));

    Monitor m = *s.monitor.lock();
    EXPECT_GE(m.seq, 20u);  // the tick that raised the head may still be running
    ASSERT_EQ(m.cameras.size(), 2u);
    EXPECT_EQ(m.cameras.at(2)->width, 320u);
    EXPECT_EQ(m.cameras.at(2)->height, 180u);
    ASSERT_TRUE(m.channels[0] && m.channels[1]);
    EXPECT_EQ(m.channels[0]->width, 320u);
    EXPECT_TRUE(s.program.lock()->at(1));
    // The test pattern's tone is about 0.15 at its peak.
    ASSERT_TRUE(wait_until([&] { return s.monitor.lock()->levels.contains(2); }));
    EXPECT_NEAR(s.monitor.lock()->levels.at(2), 0.15f, 0.05f);

    // Without the second channel, B has no picture and does not move.
    engine.set_two_channels(false);
    PlayState b = engine.play_state(1);
    b.live = false;
    b.playing = true;
    b.source = Buffer{};
    b.position = 5;
    *s.channel(1).lock() = b;
    auto seq = s.monitor.lock()->seq;
    ASSERT_TRUE(wait_until([&] { return s.monitor.lock()->seq > seq + 2; }));
    EXPECT_FALSE(s.program.lock()->at(1));
    EXPECT_FALSE(s.monitor.lock()->channels[1]);
    EXPECT_EQ(engine.play_state(1), b);
    EXPECT_TRUE(s.program.lock()->at(0));
}

TEST(ReplayClock, PreviewSizes) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(camera_preview_size(1280, 720), (P{320, 180}));
    EXPECT_EQ(camera_preview_size(1920, 1080), (P{320, 180}));
    EXPECT_EQ(camera_preview_size(960, 540), (P{320, 180}));
    EXPECT_EQ(camera_preview_size(641, 3), (P{212, 2}));
    EXPECT_EQ(channel_preview_size(1280, 720), (P{960, 540}));
    EXPECT_EQ(channel_preview_size(640, 360), (P{640, 360}));
}

TEST(ReplayCameras, AnInputThatFailsIsAddedAnyway) {
    auto engine = ReplayEngine::new_(small(), kStateOnly);
    auto missing = kelvra::testing::temp_dir("missing") / "no such clip.mp4";
    auto id = engine.add_camera("Clip", SourceKind::File{missing, false});
    ASSERT_EQ(id, 2u);
    EXPECT_TRUE(wait_until([&] { return engine.cameras().at(0).status.has_value(); }));
    EXPECT_FALSE(engine.cameras().at(0).sound);
}

}  // namespace

namespace {

// An error posted on a running encoder's bus reaches the camera; the input keeps delivering pictures.
TEST(ReplayCameras, AnEncoderFailingWhileRunningShowsOnTheCamera) {
    auto engine = ReplayEngine::new_(small());
    ASSERT_EQ(engine.add_camera("A", SourceKind::TestPattern{}), 2u);
    auto store = engine.camera_snapshot().at(0).store;
    ASSERT_TRUE(wait_until([&] { return store->oldest().has_value(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(engine.cameras().at(0).status);
    {
        auto cameras = engine.shared()->cameras.lock();
        auto& camera = cameras->at(0);
        ASSERT_TRUE(camera.encoder);
        GstElement* pipeline = camera.encoder->pipeline();
        GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_ENCODE, "encoder broke");
        gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), err, nullptr));
        g_error_free(err);
    }
    ASSERT_TRUE(wait_until([&] { return engine.cameras().at(0).status.has_value(); }, std::chrono::seconds(10)));
    const std::string status = *engine.cameras().at(0).status;
    EXPECT_EQ(status, "JPEG: encoder broke");
    auto input = engine.shared()->cameras.lock()->at(0).input;
    auto before = input->newest_frame();
    EXPECT_TRUE(wait_until([&] { return input->newest_frame() != before; }));
}

}  // namespace

namespace {

// A lagging encoder keeps up to eight pictures waiting: a burst of eight is filed whole, none dropped.
TEST(ReplayCameras, EncoderFilesABurstOfEightWhole) {
    auto store = kelvra_3::store::CameraStore::memory(100);
    auto encoder = kelvra_3::jpeg::Encoder::start({320, 180, 30, 85}, store);
    ASSERT_TRUE(encoder) << encoder.error().text();
    auto frame = std::make_shared<const kelvra_media::frame::Frame>(kelvra_media::frame::Frame::solid(320, 180, 0xff808080));
    for (std::uint64_t i = 0; i < 8; ++i) ASSERT_TRUE(encoder->push(frame, i * 33'333'333ull, 33'333'333));
    // A missing index reads as one before it, so eight different records mean all eight were filed.
    auto filed = [&] {
        std::set<const void*> records;
        for (std::uint64_t i = 0; i < 8; ++i)
            if (auto r = store->get(0, i)) records.insert(r.get());
        return records.size();
    };
    EXPECT_TRUE(wait_until([&] { return filed() == 8; })) << filed();
    EXPECT_EQ(store->oldest(), 0u);
}

}  // namespace
