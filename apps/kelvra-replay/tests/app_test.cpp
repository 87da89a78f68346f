// The replay program's state: boot from the settings file, the tick on a clock the test turns, the
// channel labels, and the camera list saved after each change.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app_rig.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"

namespace fs = std::filesystem;
using namespace kelvra_3::app;
using namespace std::chrono_literals;
using kelvra::testing::wait_until;
using kelvra_media::input::SourceKind;
using kelvra_3::app::testing::kSmall;
using kelvra_3::app::testing::Rig;

namespace {


TEST(ReplayApp, BootReadsTheFileAndWritesNothing) {
    std::string cams;
    for (int i = 0; i < 9; ++i) cams += fmt::format(R"({}["Cam {}", "TestPattern"])", i ? "," : "", i);
    Rig rig(R"({"settings": {"width": 320, "height": 180}, "two_channels": false, "output_url": "   ",
               "output_url_b": " srt://:1?mode=listener ", "cameras": [)" + cams + "]}",
            false);
    EXPECT_EQ(rig.app.saved.output_url, "srt://:9200?mode=listener");
    EXPECT_EQ(rig.app.saved.output_url_b, " srt://:1?mode=listener ");
    EXPECT_FALSE(rig.app.engine.two_channels());
    EXPECT_EQ(rig.app.engine.cameras().size(), 8u);
    EXPECT_EQ(rig.app.saved.cameras.size(), 9u);  // as read until the next save
    const auto written = fs::last_write_time(rig.file);
    rig.app.persist();
    ASSERT_TRUE(rig.app.writer->flush());
    EXPECT_EQ(load(rig.file).cameras.size(), 8u);
    EXPECT_GE(fs::last_write_time(rig.file), written);

    // A ninth camera is refused with a notice, and the list is saved all the same.
    rig.app.add_camera("Late", SourceKind::TestPattern{});
    ASSERT_TRUE(rig.app.notice);
    EXPECT_EQ(rig.app.notice->text, "Up to eight cameras.");
}

TEST(ReplayApp, NoFileNoSave) {
    Rig rig(std::nullopt, false);
    EXPECT_EQ(rig.app.saved, Saved{});
    rig.app.tick();
    EXPECT_FALSE(fs::exists(rig.file));
}

TEST(ReplayApp, TickPicturesLevelsNoticesAndOutputs) {
    Rig rig(kSmall);
    App& app = rig.app;
    app.add_camera("A", SourceKind::Color{{9, 9, 9, 255}});
    app.add_camera("B", SourceKind::Color{{9, 9, 9, 255}});
    // Wait for a snapshot with camera previews (every third tick).
    ASSERT_TRUE(wait_until([&] { return app.engine.monitor().cameras.size() == 2; }));
    app.tick();
    ASSERT_FALSE(app.channel_previews[0].empty());
    EXPECT_EQ(app.camera_previews.size(), 2u);
    // A removed camera loses its picture at the next snapshot without it.
    app.engine.remove_camera(3);
    ASSERT_TRUE(wait_until([&] { return !app.engine.monitor().cameras.contains(3); }));
    app.tick();
    EXPECT_FALSE(app.camera_previews.contains(3));
    EXPECT_FALSE(app.camera_levels.contains(3));

    // A notice stays at exactly five seconds and goes on the tick after.
    app.notify("hello");
    rig.t += 5s;
    app.tick();
    EXPECT_TRUE(app.notice);
    rig.t += 1ms;
    app.tick();
    EXPECT_FALSE(app.notice);

    // An output that has stopped loses its id; an id the engine never listed goes too.
    const fs::path out = rig.file.parent_path() / "a.mp4";
    auto started = app.engine.start_output(0, kelvra_media::output::Record{out, kelvra_media::output::Container::Mp4});
    ASSERT_TRUE(started) << started.error().text();
    app.output_ids = {*started, 999};
    app.tick();
    EXPECT_EQ(app.output_ids[0], *started);
    EXPECT_EQ(app.output_ids[1], std::nullopt);
    app.engine.stop_output(*started);
    ASSERT_TRUE(wait_until([&] { app.tick(); return !app.output_ids[0]; }, 10s));
}

TEST(ReplayApp, PicturesAreRebuiltOnlyForANewSnapshot) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    auto frame = std::make_shared<const kelvra_media::frame::Frame>(kelvra_media::frame::Frame::solid(4, 2, 0xff0000ff));
    {
        auto m = app.engine.shared()->monitor.lock();
        m->seq = 5;
        m->channels[0] = frame;
        m->cameras[2] = frame;
    }
    app.tick();
    ASSERT_FALSE(app.channel_previews[0].empty());
    EXPECT_TRUE(app.channel_previews[1].empty());
    EXPECT_EQ(app.channel_previews[0].width(), 4u);
    const auto a = app.channel_previews[0].id(), c = app.camera_previews.at(2).id();
    app.tick();
    EXPECT_EQ(app.channel_previews[0].id(), a);
    EXPECT_EQ(app.camera_previews.at(2).id(), c);
    app.engine.shared()->monitor.lock()->seq = 6;
    app.tick();
    EXPECT_NE(app.channel_previews[0].id(), a);
    EXPECT_NE(app.camera_previews.at(2).id(), c);
}

TEST(ReplayApp, ModeLabels) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    auto set = [&](auto f) { f(*app.engine.shared()->channel(0).lock()); };
    EXPECT_EQ(app.mode(0).first, "Live");
    EXPECT_EQ(app.mode(0).second, (Rgba{34 / 255.0f, 180 / 255.0f, 90 / 255.0f, 1.0f}));
    set([](kelvra_3::replay::PlayState& s) { s.live = false; s.playing = true; s.speed = 0.5f; s.target = 2.0f; });
    EXPECT_EQ(app.mode(0).first, "Replay 50%");
    EXPECT_EQ(app.mode(0).second, (Rgba{224 / 255.0f, 48 / 255.0f, 58 / 255.0f, 1.0f}));
    set([](kelvra_3::replay::PlayState& s) { s.playlist = kelvra_3::playlist::Cursor{}; s.speed = 1.0f; });
    EXPECT_EQ(app.mode(0).first, "Playlist 100%");
    set([](kelvra_3::replay::PlayState& s) { s.playing = false; });
    EXPECT_EQ(app.mode(0).first, "Paused");
    EXPECT_EQ(app.mode(0).second, (Rgba{240 / 255.0f, 160 / 255.0f, 32 / 255.0f, 1.0f}));
}

}  // namespace
