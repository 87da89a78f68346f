// Exports and stills in this process: encoder choice, file names, failures, frame rates and the
// PNG still. Events here hold records that are not pictures, so exports show black and silence;
// the probe tests export real camera pictures and sound.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/wait.hpp"
#include "replay/engine.hpp"
#include "replay/jobs.hpp"

namespace fs = std::filesystem;
using namespace kelvra_3::replay;
using namespace std::chrono_literals;
using kelvra::testing::wait_until;
using kelvra_media::input::SourceKind;
namespace ex = kelvra_3::exports;

namespace {

// Settings with a small picture and a free choice of frame rate; the still test relies on the
// exact 320 by 180.
ReplaySettings small(std::uint32_t fps = 30) {
    ReplaySettings s;
    s.width = 320;
    s.height = 180;
    s.fps = fps;
    return s;
}

// A state-only engine with one colour camera and one saved event of `frames` frames.
struct Rig {
    ReplayEngine engine;
    std::uint64_t event = 0;
    // frames must be at least 1, because the last frame of the event is worked out as frames - 1
    // in an unsigned type.
    explicit Rig(std::uint64_t frames = 30, EngineOptions options = {.clock = false}, ReplaySettings s = small())
        : engine(ReplayEngine::new_(s, std::move(options))) {
        engine.add_camera("Cam", SourceKind::Color{});
        auto store = engine.camera_snapshot().at(0).store;
        // Three zero bytes are no picture, so the export meets a record that it cannot decode and
        // has to fill in for it.
        store->put(0, 0, std::make_shared<const std::vector<std::uint8_t>>(3, 0));
        // No clock runs to move the head, so it is set by hand to lie past the range being saved.
        // For 30 frames the head is 40 and the event covers frames 0 to 29.
        engine.shared()->head.store(frames + 10);
        EXPECT_TRUE(engine.save_range(0, 0, frames - 1));
        // save_range reports only success, so the id is read from the newest event of the first
        // list. The lock lasts until the end of this statement.
        event = engine.shared()->library.lock()->lists.front().events.back().id;
    }
    // An empty result means that there is no entry for the key at all, which is different from an
    // export that has failed.
    std::optional<ex::ExportState> state(const ex::ExportKey& key) {
        auto map = engine.exports();
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
    // Exports run in the background, so this polls until the entry exists and is no longer
    // Running. After 60 seconds it records a test failure and returns the last state seen, or
    // Running when there was none, so the caller's own check fails as well.
    ex::ExportState finished(const ex::ExportKey& key) {
        std::optional<ex::ExportState> s;
        EXPECT_TRUE(wait_until([&] {
            s = state(key);
            return s && !std::holds_alternative<ex::state::Running>(*s);
        }, 60s));
        return s.value_or(ex::state::Running{});
    }
};

// For any other state it returns a fixed text, so a test can compare strings directly and a wrong
// state shows up in the failure message.
std::string failed_text(const ex::ExportState& s) {
    auto* f = std::get_if<ex::state::Failed>(&s);
    return f ? f->text : "(not failed)";
}

TEST(ReplayExport, MissingEncodersFailAtOnceWithoutAFile) {
    struct Case {
        std::vector<std::string> missing;
        std::string text;
    };
    // Each row hides a whole group of encoders, since the export could fall back on whichever one
    // was left.
    const Case cases[] = {
        {{"x264enc", "openh264enc"}, "no H.264 encoder installed"},
        {{"fdkaacenc", "avenc_aac", "voaacenc", "faac"}, "no AAC encoder installed"},
    };
    const fs::path dir = kelvra::testing::temp_dir("replay-export-missing");
    for (const auto& c : cases) {
        EngineOptions options{.clock = false};
        // Hides only the listed names and asks the real registry about all others. The list is
        // copied into the function, which therefore does not depend on the loop variable.
        options.exports.exists = [missing = c.missing](std::string_view f) {
            return std::ranges::find(missing, std::string(f)) == missing.end() &&
                   kelvra_media::output::gst_factory_exists(f);
        };
        Rig rig(30, options);
        rig.engine.export_event(rig.event, dir / "out.mp4", 1.0f, false);
        EXPECT_EQ(failed_text(rig.finished(ex::key::Event{rig.event})), c.text);
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }
}

// Ids that match no event are dropped before a job is made, so the map of exports stays empty and
// no failure is reported either.
TEST(ReplayExport, NothingToExportMakesNoEntry) {
    Rig rig(30);
    const std::vector<std::uint64_t> unknown{998, 999};
    rig.engine.export_playlist(unknown, true, kelvra::testing::temp_dir("replay-export-none") / "r.mp4", 1.0f, false);
    rig.engine.export_event(999, "x.mp4", 1.0f, false);
    EXPECT_TRUE(rig.engine.exports().empty());
}

TEST(ReplayExport, AMissingFolderFailsWithOneLine) {
    Rig rig(30);
    const fs::path dir = kelvra::testing::temp_dir("replay-export-folder");
    rig.engine.export_event(rig.event, dir / "no such folder" / "out.mp4", 1.0f, false);
    const std::string text = failed_text(rig.finished(ex::key::Event{rig.event}));
    // Checked first, because the text for a state that is not Failed has no line break either and
    // would pass the next check.
    EXPECT_NE(text, "(not failed)");
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

// A muxer that never lets anything through: the pushes stall and the export gives up.
GstPadProbeReturn hold(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }

TEST(ReplayExport, AStalledMuxerTimesOut) {
    EngineOptions options{.clock = false};
    // Shortens the time without progress after which the export gives up, so the test ends well
    // within the 60 seconds that finished() waits.
    options.exports.stall = 1500ms;
    options.exports.on_pipeline = [](GstElement* pipeline) {
        GstElement* mux = gst_bin_get_by_name(GST_BIN(pipeline), "mux");
        GstPad* src = gst_element_get_static_pad(mux, "src");
        // A blocking probe whose callback returns GST_PAD_PROBE_OK keeps its pad blocked. Nothing
        // leaves the muxer, and the elements before it fill up until a push can no longer go on.
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, &hold, nullptr, nullptr);
        // Both lookups returned references that must be given back. The pad and its probe live on,
        // because the pipeline still owns the muxer.
        gst_object_unref(src);
        gst_object_unref(mux);
    };
    // 600 frames are 20 seconds at 30 fps, so there is plenty of data to push against the blocked
    // pad.
    Rig rig(600, options);
    rig.engine.export_event(rig.event, kelvra::testing::temp_dir("replay-export-stall") / "out.mp4", 1.0f, false);
    EXPECT_EQ(failed_text(rig.finished(ex::key::Event{rig.event})), "export timed out");
}

TEST(ReplayExport, FileNamesAreWrittenAsGiven) {
    Rig rig(15);
    const fs::path dir = kelvra::testing::temp_dir("replay-export-names");
    // A quote, a backslash, blanks, a leading dash and bytes that are not UTF-8.
    const fs::path name = dir / std::string("-my \"clip\" \\ caf\xe9\xff.mp4");
    rig.engine.export_event(rig.event, name, 1.0f, false);
    const auto done = rig.finished(ex::key::Event{rig.event});
    ASSERT_TRUE(std::holds_alternative<ex::state::Done>(done)) << failed_text(done);
    // The path is compared as a whole, so a byte that was escaped, replaced or dropped on the way
    // would show here.
    EXPECT_EQ(std::get<ex::state::Done>(done).path, name);
    EXPECT_TRUE(fs::exists(name));
    // Exactly one entry in the folder means that no temporary file and no second, differently
    // spelled name was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST(ReplayExport, EveryFrameRateFinishes) {
    const fs::path dir = kelvra::testing::temp_dir("replay-export-rates");
    for (std::uint32_t fps : {25u, 30u, 50u, 60u}) {
        // As many frames as the rate makes each event one second long, whatever the rate.
        Rig rig(fps, {.clock = false}, small(fps));
        const fs::path out = dir / fmt::format("{}.mp4", fps);
        rig.engine.export_event(rig.event, out, 1.0f, false);
        const auto done = rig.finished(ex::key::Event{rig.event});
        ASSERT_TRUE(std::holds_alternative<ex::state::Done>(done)) << fps << ": " << failed_text(done);
        auto probed = kelvra::testing::probe(out);
        ASSERT_TRUE(probed) << fps;
        // The probe gives the rate as a fraction, so 25 fps is expected as "25/1".
        EXPECT_EQ((*kelvra::testing::stream_of(*probed, "video"))["r_frame_rate"], fmt::format("{}/1", fps));
    }
    // A finished state may be visible slightly before its job has ended, so the test also waits
    // for the jobs to run out.
    EXPECT_TRUE(jobs::wait_idle(5s));
}

TEST(ReplayStill, WritesTheChannelsLastPicture) {
    const fs::path dir = kelvra::testing::temp_dir("replay-still");
    kelvra::testing::LogCapture log;
    auto engine = ReplayEngine::new_(small(), {.clock = false});
    // With the second channel off there is nothing to save for index 1, so save_still(1, ...) has
    // to return false.
    engine.set_two_channels(false);
    engine.start_clock();
    Shared& s = *engine.shared();
    // A still is made from the channel's last picture, so the clock must have produced one before
    // save_still is called.
    ASSERT_TRUE(wait_until([&] { return s.program.lock()->at(0) != nullptr; }));
    EXPECT_FALSE(engine.save_still(1, dir / "b.png"));
    EXPECT_TRUE(engine.save_still(0, dir / "a.png"));
    // True only says that the still was accepted for writing. The folder does not exist, and that
    // failure appears later, in the log.
    EXPECT_TRUE(engine.save_still(0, dir / "missing" / "c.png"));
    // The files are written by background jobs, so nothing on disk or in the log can be judged
    // before they are done.
    ASSERT_TRUE(jobs::wait_idle(5s));
    EXPECT_FALSE(fs::exists(dir / "b.png"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    auto picture = kelvra::testing::frame_at(dir / "a.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320u);
    EXPECT_EQ(picture->height, 180u);
    auto probed = kelvra::testing::probe(dir / "a.png");
    ASSERT_TRUE(probed);
    EXPECT_EQ((*kelvra::testing::stream_of(*probed, "video"))["pix_fmt"], "rgba");
    EXPECT_NE(log.text().find("still " + (dir / "missing" / "c.png").string() + ": "), std::string::npos) << log.text();
}

}  // namespace
