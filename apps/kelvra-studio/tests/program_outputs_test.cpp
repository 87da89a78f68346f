// The built program recording and streaming as a user drives it: through its automation script, a
// signal in the middle of a recording, and under a private X server with the bottom bar looked at.

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::Runner;

// Sets the program under test and unwraps the result. A function that returns a value cannot use
// ASSERT, so a failed start is recorded with EXPECT and comes back as null; callers must check the
// pointer before using it.
std::unique_ptr<Runner> start(Runner::Options o) {
    o.program = KELVRA_STUDIO_PROGRAM;
    auto r = Runner::start(std::move(o));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : nullptr;
}

// Does nothing unless KELVRA_KEEP_SHOTS is set. The folder it names must already exist, as
// copy_file throws otherwise, and a shot of the same name from an earlier run is replaced.
void keep(const fs::path& png) {
    if (const char* keep = std::getenv("KELVRA_KEEP_SHOTS"))
        fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing);
}

// Directory order is unspecified, so callers first assert that there is exactly one entry and then
// read it.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// gst-discoverer reads the whole file and names its video as H.264.
void expect_whole_h264(const fs::path& file, std::uint32_t width, std::uint32_t height, double at_least_secs) {
    auto seen = kelvra::process::run({"gst-discoverer-1.0", file.string()}, 60s,
                                     {.output = kelvra::process::Output::Capture});
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_TRUE(seen->ok()) << seen->output;
    EXPECT_NE(seen->output.find("H.264"), std::string::npos) << seen->output;
    auto probe = kelvra::testing::probe(file);
    ASSERT_TRUE(probe) << file;
    const auto* video = kelvra::testing::stream_of(*probe, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["width"], width);
    EXPECT_EQ((*video)["height"], height);
    auto secs = kelvra::testing::duration(file);
    ASSERT_TRUE(secs) << file;
    EXPECT_GE(*secs, at_least_secs) << file;
}

// Doubled braces are literal ones to fmt. `extra` lands right after the folder's value, so when
// not empty it must start with a comma, as in `, "container": "Mkv"`. Being an argument, it is not
// scanned for braces itself.
std::string settings_with(const fs::path& folder, std::string_view extra = "") {
    return fmt::format(R"({{"video": {{"width": 640, "height": 360, "fps": 30}}, "record_folder": "{}"{}}})",
                       folder.string(), extra);
}

TEST(StudioRecording, TheScriptRecordsOneWholeMatroskaFile) {
    const fs::path folder = kelvra::testing::temp_dir("recordings");
    auto r = start({.files = {Runner::settings_file("studio-settings.json",
                                                     settings_with(folder, R"(, "container": "Mkv")"))},
                    .env = {"KELVRA_UI_SCRIPT=preview_last;cut;record;wait6;record;wait3;quit"}});
    ASSERT_TRUE(r);
    // The first `record` starts the recording and the second stops it, so the file is finished
    // before `quit`. The 3.0 seconds asked for below sit well under the wait of 6, which leaves
    // room for a slow start.
    const auto done = r->wait_exit(120s);
    EXPECT_EQ(done.code, 0) << r->log();
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u) << r->log();
    // The pattern has to cover the whole name, so an added suffix or a different extension fails.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(kelvra-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mkv)")))
        << files[0];
    expect_whole_h264(files[0], 640, 360, 3.0);
}

TEST(StudioStreaming, AnSrtDestinationReachesAListenerAndABadAddressOnlyShowsANotice) {
    // SRT runs over UDP, so the port has to be free for that transport.
    const auto port = kelvra::testing::free_port(kelvra::testing::Transport::Udp);
    const fs::path received = kelvra::testing::temp_dir("srt") / "received.ts";
    // The listener is started before the studio, which connects out to it.
    auto listener = kelvra::process::spawn(
        {"gst-launch-1.0", "-q", "srtsrc", fmt::format("uri=srt://127.0.0.1:{}?mode=listener", port), "!",
         "filesink", "location=" + received.string()});
    ASSERT_TRUE(listener) << listener.error().text();
    // The address has spaces around it, so the stream arrives only if they are trimmed before
    // connecting.
    const std::string destination =
        fmt::format(R"(, "destinations": [{{"enabled": true, "platform": "Srt", "url": "  srt://127.0.0.1:{}  ", "key": ""}}])",
                    port);
    auto r = start({.files = {Runner::settings_file("studio-settings.json",
                                                     settings_with(kelvra::testing::temp_dir("rec"), destination))},
                    .env = {"KELVRA_UI_SCRIPT=stream;wait6;stream;wait2;quit"}});
    ASSERT_TRUE(r);
    const auto done = r->wait_exit(120s);
    EXPECT_EQ(done.code, 0) << r->log();
    // Killed only after the studio has exited, so it was there for the whole stream. A transport
    // stream has no closing index, so a file cut off like this can still be probed.
    listener->kill();
    ASSERT_TRUE(fs::exists(received));
    auto probe = kelvra::testing::probe(received);
    ASSERT_TRUE(probe) << r->log();
    const auto* video = kelvra::testing::stream_of(*probe, "video");
    ASSERT_TRUE(video) << probe->dump();
    EXPECT_EQ((*video)["codec_name"], "h264");

    // This string is passed on without a format call of its own, so its braces are single, unlike
    // those in `destination`.
    const std::string bad = R"(, "destinations": [{"enabled": true, "platform": "CustomRtmp", "url": "http://x", "key": ""}])";
    auto b = start({.files = {Runner::settings_file("studio-settings.json",
                                                     settings_with(kelvra::testing::temp_dir("rec2"), bad))},
                    .env = {"KELVRA_UI_SCRIPT=stream;wait2;quit"}});
    ASSERT_TRUE(b);
    const auto bad_done = b->wait_exit(60s);
    EXPECT_EQ(bad_done.code, 0) << b->log();
    // Reaching `quit` shows that the refused address neither stopped the script nor blocked the
    // program.
    EXPECT_NE(b->log().find("script step: quit"), std::string::npos) << b->log();
}

TEST(StudioRecording, ANewUserSeesTheRecordingAndASignalLeavesAWholeFile) {
    const fs::path folder = kelvra::testing::temp_dir("shown");
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .files = {Runner::settings_file("studio-settings.json", settings_with(folder))},
                    .env = {"KELVRA_UI_SCRIPT=record;wait5;quit"}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->wait_log("script step: wait5", 60s)) << r->log();
    // The `record` step comes before the logged wait, so recording has been asked for by now.
    // Sleeping 2.5 s puts the screenshot about halfway through that wait, while the recording
    // still runs.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(r->screenshot(r->home() / "recording.png")) << r->log();
    keep(r->home() / "recording.png");
    // The bottom bar's red record button and red chip text.
    auto shot = kelvra_media::picture::decode_picture(r->home() / "recording.png");
    ASSERT_TRUE(shot);
    std::size_t red = 0;
    // Rows 880 to 939 are a band near the foot of the 1000-pixel screen. The checks against the
    // shot's own size keep a smaller picture from being read past its end.
    for (std::uint32_t y = 880; y < 940 && y < shot->height; ++y)
        for (std::uint32_t x = 0; x < 1500 && x < shot->width; ++x) {
            const auto* p = &shot->data[(static_cast<std::size_t>(y) * shot->width + x) * 4];
            // The bytes become int before the subtraction, so a difference can be negative and abs
            // works. For the first channel this accepts 205 to 243.
            if (std::abs(p[0] - 224) < 20 && std::abs(p[1] - 48) < 20 && std::abs(p[2] - 58) < 20) ++red;
        }
    EXPECT_GT(red, 200u);
    // The script has no second `record`, so quitting itself has to finish the file.
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
    auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    expect_whole_h264(files[0], 640, 360, 2.0);

    // A signal in the middle of a recording takes the confirmed quit, which finishes the file.
    const fs::path signalled = kelvra::testing::temp_dir("signalled");
    auto s = start({.files = {Runner::settings_file("studio-settings.json", settings_with(signalled))},
                    .env = {"KELVRA_UI_SCRIPT=record;wait30;quit"}});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_log("script step: wait30", 60s)) << s->log();
    // Four seconds into a wait of 30, the script's own `quit` is still far off and cannot be what
    // ends the program.
    std::this_thread::sleep_for(4s);
    const auto stopped = s->stop(20s);
    // Exited with code 0 means the program left in its own time within the limit, instead of dying
    // from the signal.
    EXPECT_EQ(stopped.outcome, kelvra::process::Outcome::Exited) << s->log();
    EXPECT_EQ(stopped.code, 0) << s->log();
    files = files_in(signalled);
    ASSERT_EQ(files.size(), 1u);
    expect_whole_h264(files[0], 640, 360, 2.0);
}

}  // namespace
