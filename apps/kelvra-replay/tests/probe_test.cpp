// The replay engine run whole in a process of its own through kelvra-replay-probe: real test-pattern
// cameras recorded at 1280×720 and 30 fps, what lands in the stores, and failures on the cameras.

#include <filesystem>
#include <fstream>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/servers.hpp"
#include "probe_rig.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const json kTestPattern = "TestPattern";

json add(const std::string& name, const json& kind = kTestPattern) {
    return {{"call", "add_camera"}, {"name", name}, {"kind", kind}};
}

TEST(ReplayProbe, TwoTestPatternCamerasRecordWholePicturesEveryTick) {
    const fs::path dir = kelvra::testing::temp_dir("replay-probe");
    const fs::path missing = dir / "no such clip.mp4";
    auto run = replay_probe::run(json::array({
        add("A"),                                                                            // 0
        add("B"),                                                                            // 1
        {{"call", "wait"}, {"ticks", 45}},                                                   // 2
        {{"call", "dump"}, {"camera", 2}, {"track", 0}, {"dir", (dir / "a").string()}},      // 3
        {{"call", "dump"}, {"camera", 3}, {"track", 0}, {"dir", (dir / "b").string()}},      // 4
        {{"call", "holes"}, {"camera", 2}},                                                  // 5
        {{"call", "previews"}, {"ticks", 12}},                                               // 6
        {{"call", "monitor"}},                                                               // 7
        add("Clip", {{"File", {missing.string(), false}}}),                                  // 8
        {{"call", "wait_status"}, {"camera", 4}},                                            // 9
    }));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.dropped);
    EXPECT_EQ(run.step(0)["id"], 2);
    EXPECT_EQ(run.step(1)["id"], 3);

    for (const char* cam : {"a", "b"}) {
        const auto& written = run.step(cam[0] == 'a' ? 3 : 4)["written"];
        ASSERT_EQ(written.size(), 1u) << run.output;
        const fs::path jpeg = dir / cam / fmt::format("{}.jpg", written[0].get<std::uint64_t>());
        auto probed = kelvra::testing::probe(jpeg);
        ASSERT_TRUE(probed) << jpeg;
        const json* video = kelvra::testing::stream_of(*probed, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ((*video)["codec_name"], "mjpeg");
        EXPECT_EQ((*video)["width"], 1280);
        EXPECT_EQ((*video)["height"], 720);
    }

    // Every tick files a picture; a hole is a tick the encoder dropped when it fell behind, which a
    // loaded machine may see now and then, never for most of the run.
    const auto& holes = run.step(5);
    const auto span = holes["to"].get<std::uint64_t>() - holes["from"].get<std::uint64_t>() + 1;
    ::testing::Test::RecordProperty("holes", holes["holes"].dump());
    EXPECT_GE(span, 40u);
    EXPECT_LT(holes["holes"].get<std::uint64_t>() * 4, span) << holes.dump();

    // Camera previews are made at ticks 0, 3, 6…, after which the sequence number is 1, 4, 7…
    const auto& replaced = run.step(6)["replaced_at"];
    ASSERT_GE(replaced.size(), 3u) << run.step(6).dump();
    for (const auto& seq : replaced) EXPECT_EQ(seq.get<std::uint64_t>() % 3, 1u) << run.step(6).dump();

    const auto& m = run.step(7);
    EXPECT_EQ(m["cameras"]["2"]["size"], json::array({320, 180}));
    EXPECT_EQ(m["cameras"]["3"]["black"], false);
    EXPECT_EQ(m["channels"][0], json::array({960, 540}));
    EXPECT_EQ(m["channels"][1], json::array({960, 540}));

    // A camera on a missing file is added anyway and shows its input's error.
    EXPECT_EQ(run.step(8)["id"], 4);
    const auto& cams = run.step(9)["cameras"];
    ASSERT_EQ(cams.size(), 3u);
    EXPECT_TRUE(cams[2]["status"].is_string());
    EXPECT_TRUE(cams[0]["status"].is_null()) << cams.dump();
}

// A plugin set without the JPEG encoder: the camera says so and its input goes on delivering.
TEST(ReplayProbe, ARegistryWithoutTheJpegEncoderShowsOnTheCamera) {
    const fs::path plugins = kelvra::testing::temp_dir("plugins-without-jpeg");
    const fs::path system = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
    ASSERT_TRUE(fs::exists(system / "libgstjpeg.so"));
    for (const auto& entry : fs::directory_iterator(system))
        if (entry.path().extension() == ".so" && entry.path().filename() != "libgstjpeg.so")
            fs::create_symlink(entry.path(), plugins / entry.path().filename());
    replay_probe::Options options;
    options.settings = {{"width", 320}, {"height", 180}};
    options.env = {"GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins.string(), "GST_PLUGIN_PATH_1_0=", "GST_PLUGIN_PATH=",
                   "GST_REGISTRY_1_0=" + (plugins / "registry.bin").string()};
    auto run = replay_probe::run(json::array({
        add("A"),
        {{"call", "wait_status"}, {"camera", 2}},
        {{"call", "previews"}, {"ticks", 9}},
        {{"call", "monitor"}},
        {{"call", "holes"}, {"camera", 2}},
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    const std::string status = run.step(1)["cameras"][0]["status"];
    EXPECT_TRUE(status.starts_with("JPEG: ")) << status;
    EXPECT_NE(status.find("jpegenc"), std::string::npos) << status;
    // Its pictures still arrive; none is stored.
    EXPECT_GE(run.step(2)["replaced_at"].size(), 2u);
    EXPECT_EQ(run.step(3)["cameras"]["2"]["black"], false);
    EXPECT_EQ(run.step(4)["holes"].get<std::uint64_t>(),
              run.step(4)["to"].get<std::uint64_t>() - run.step(4)["from"].get<std::uint64_t>() + 1);
}

// Sound from the first tick on: cameras warmed up before the clock starts deliver at tick 0.
TEST(ReplayProbe, SoundIsStoredTwoTicksBehindFromTickTwo) {
    replay_probe::Options options;
    options.settings = {{"width", 320}, {"height", 180}};
    options.hold_clock = true;
    auto run = replay_probe::run(json::array({
        add("Tone"),
        add("Quiet", {{"Color", {{10, 20, 30, 255}}}}),
        {{"call", "start_clock"}, {"sound", {2}}},
        {{"call", "wait"}, {"until_head", 30}},
        {{"call", "sound"}, {"camera", 2}},
        {{"call", "sound"}, {"camera", 3}},
        {{"call", "cameras"}},
        {{"call", "monitor"}},
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    // The clock may have begun its first tick by the time the step reads the head.
    EXPECT_LE(run.step(2)["head"].get<std::uint64_t>(), 1u);
    const auto& tone = run.step(4);
    EXPECT_EQ(tone["first"], 0) << tone.dump();
    EXPECT_EQ(tone["sizes"], json::array({6400}));  // 1600 stereo pairs of 16 bits at 30 fps
    // Index i is stored at tick i + 2: nothing beyond three behind the head that was read.
    EXPECT_LE(tone["last"].get<std::uint64_t>() + 2, tone["head"].get<std::uint64_t>() - 1) << tone.dump();
    EXPECT_GE(tone["count"].get<std::uint64_t>(), 20u);
    EXPECT_TRUE(run.step(5)["first"].is_null());

    const auto& cams = run.step(6)["cameras"];
    EXPECT_EQ(cams[0]["sound"], true);
    EXPECT_EQ(cams[1]["sound"], false);
    const auto& levels = run.step(7)["levels"];
    EXPECT_NEAR(levels["2"].get<double>(), 0.15, 0.02) << levels.dump();
    EXPECT_FALSE(levels.contains("3"));
}

// Channel A as an SRT listener, received by a caller: H.264 and AAC in MPEG-TS at the capture values.
TEST(ReplayProbe, ChannelOutputStreamsAndStops) {
    const fs::path dir = kelvra::testing::temp_dir("replay-srt");
    const std::uint16_t port = kelvra::testing::free_port(kelvra::testing::Transport::Udp);
    auto run = replay_probe::run(json::array({
        add("A"),                                                                                    // 0
        add("B"),                                                                                    // 1
        {{"call", "start_output"}, {"channel", 0}, {"url", fmt::format("srt://127.0.0.1:{}?mode=listener", port)}},
        {{"call", "srt_receive"}, {"port", port}, {"file", (dir / "a.ts").string()}},                // 3
        {{"call", "wait"}, {"ticks", 90}},                                                           // 4
        {{"call", "srt_stop"}},                                                                      // 5
        {{"call", "stop_output"}, {"id", 4}},                                                        // 6
        {{"call", "outputs"}},                                                                       // 7
        {{"call", "wait_output"}, {"id", 4}, {"status", "dropped"}},                                 // 8
        {{"call", "start_output"}, {"channel", 1}, {"url", "ftp://127.0.0.1/x"}},                    // 9
        {{"call", "start_output"}, {"channel", 7}, {"path", (dir / "b.mp4").string()}},               // 10
        {{"call", "outputs"}},                                                                       // 11
    }));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.step(2)["id"], 4);
    const auto& listed = run.step(7)["outputs"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "Stopping");
    EXPECT_TRUE(run.step(8)["outputs"].empty());
    // A start error comes back and uses no id.
    EXPECT_TRUE(run.step(9)["failed"].is_string()) << run.step(9).dump();
    EXPECT_EQ(run.step(10)["id"], 5);

    auto probed = kelvra::testing::probe(dir / "a.ts");
    ASSERT_TRUE(probed) << "nothing playable arrived";
    EXPECT_EQ((*probed)["format"].value("format_name", ""), "mpegts");
    const json* video = kelvra::testing::stream_of(*probed, "video");
    const json* audio = kelvra::testing::stream_of(*probed, "audio");
    ASSERT_TRUE(video && audio) << probed->dump();
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["width"], 1280);
    EXPECT_EQ((*video)["height"], 720);
    EXPECT_EQ((*video)["r_frame_rate"], "30/1");
    EXPECT_EQ((*audio)["codec_name"], "aac");
    EXPECT_EQ((*audio)["sample_rate"], "48000");

    // The listener's port is free again.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ::close(fd);
}

// Replaying the buffer: silent in slow motion, the camera's tone at normal speed.
TEST(ReplayProbe, ReplayedSoundOnlyAtNormalSpeed) {
    replay_probe::Options options;
    options.settings = {{"width", 320}, {"height", 180}};
    auto run = replay_probe::run(json::array({
        add("Tone"),                                                                                       // 0
        {{"call", "wait"}, {"ticks", 60}},                                                                 // 1
        {{"call", "set_channel"}, {"channel", 0}, {"back", 45}, {"live", false}, {"playing", true}, {"speed", 0.5}},
        {{"call", "wait"}, {"ticks", 3}},                                                                  // 3
        {{"call", "levels"}, {"ticks", 15}},                                                               // 4
        {{"call", "set_channel"}, {"channel", 0}, {"speed", 1.0}},                                        // 5
        {{"call", "wait"}, {"ticks", 3}},                                                                  // 6
        {{"call", "levels"}, {"ticks", 15}},                                                               // 7
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    for (const auto& level : run.step(4)["a"]) EXPECT_EQ(level.get<double>(), 0.0) << run.step(4).dump();
    for (const auto& level : run.step(7)["a"]) EXPECT_NEAR(level.get<double>(), 0.15, 0.03) << run.step(7).dump();
}

// The drop with two outputs, a listener and the disk cache: the recording is whole, nothing is left.
TEST(ReplayProbe, TeardownFinishesRecordingsAndLeavesNoFolder) {
    auto pulse = kelvra::testing::SoundServer::start();
    ASSERT_TRUE(pulse) << pulse.error().text();
    const fs::path dir = kelvra::testing::temp_dir("replay-teardown");
    const fs::path cache = dir / "cache";
    const std::uint16_t port = kelvra::testing::free_port(kelvra::testing::Transport::Udp);
    replay_probe::Options options;
    options.settings = {{"width", 320}, {"height", 180}, {"disk", true}, {"cache_dir", cache.string()}};
    options.env = {"PULSE_SERVER=" + pulse->address()};
    auto run = replay_probe::run(json::array({
        add("A"),
        {{"call", "start_output"}, {"channel", 0}, {"path", (dir / "a.mp4").string()}},
        {{"call", "start_output"}, {"channel", 1}, {"url", fmt::format("srt://127.0.0.1:{}?mode=listener", port)}},
        {{"call", "listen"}, {"on", true}, {"channel", 0}},
        {{"call", "wait"}, {"ticks", 45}},
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.dropped);
    EXPECT_EQ(run.step(3)["listening"], 0) << run.step(3).dump();
    const auto boxes = kelvra::testing::mp4_boxes(dir / "a.mp4");
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "moov"), boxes.end()) << fmt::format("{}", fmt::join(boxes, " "));
    EXPECT_TRUE(fs::is_empty(cache)) << "a session folder was left";
}

// A saved range holds the stores' own records; with the disk cache an old range is copied on a
// thread of its own and filed when done.
TEST(ReplayProbe, SavedEventsHoldTheStoresRecords) {
    replay_probe::Options options;
    options.settings = {{"width", 320}, {"height", 180}, {"fps", 120}};
    auto run = replay_probe::run(json::array({
        add("A"), add("B"),
        {{"call", "wait"}, {"until_head", 560}},
        {{"call", "save_range"}, {"channel", 0}, {"start", 300}, {"end", 539}},
        {{"call", "wait_event"}, {"name", "Moment 1"}},
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.step(3)["ok"], true);
    const auto& e = run.step(4);
    EXPECT_EQ(e["id"], 3);
    EXPECT_EQ(e["frames"], 240);
    ASSERT_EQ(e["angles"].size(), 2u);
    for (const auto& a : e["angles"]) {
        EXPECT_EQ(a["entries"], 240);
        EXPECT_GE(a["present"].get<int>(), 200) << a.dump();
        EXPECT_EQ(a["same"], a["present"]) << a.dump();
    }

    // Disk cache on, one second in memory: the range is only on disk by now.
    const fs::path cache = kelvra::testing::temp_dir("replay-save-disk");
    options.settings = {{"width", 320}, {"height", 180}, {"fps", 120}, {"buffer_secs", 1}, {"disk", true},
                        {"disk_minutes", 1}, {"cache_dir", cache.string()}};
    run = replay_probe::run(json::array({
        add("A"),
        {{"call", "wait"}, {"until_head", 700}},
        {{"call", "add_list"}},
        {{"call", "save_range"}, {"channel", 0}, {"start", 300}, {"end", 539}},
        {{"call", "remove_list"}, {"id", 3}},
        {{"call", "wait_event"}, {"name", "Moment 1"}},
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.step(2)["id"], 3);
    EXPECT_EQ(run.step(3)["ok"], true);
    const auto& d = run.step(5);
    EXPECT_EQ(d["frames"], 240);
    // Filed in the list noted at the call, or in the active one when that list went meanwhile.
    EXPECT_TRUE(d["list"] == 3 || d["list"] == 2) << d.dump();
    EXPECT_GE(d["angles"][0]["decoded"].get<int>(), 200) << d.dump();
    EXPECT_EQ(d["angles"][0]["decoded"], d["angles"][0]["present"]);
    EXPECT_TRUE(fs::is_empty(cache));
}

// An event of real camera pictures and sound exported at normal speed: H.264 Main and AAC in an MP4
// with its index first, as many frames as the event, and the tone in it.
TEST(ReplayProbe, ExportAnEventAtNormalSpeed) {
    const fs::path dir = kelvra::testing::temp_dir("replay-export");
    replay_probe::Options options;
    options.limit = std::chrono::seconds(110);
    auto run = replay_probe::run(json::array({
        add("A"), add("B"),
        {{"call", "wait"}, {"until_head", 262}},
        {{"call", "save_range"}, {"channel", 0}, {"back_start", 251}, {"back_end", 12}},
        {{"call", "wait_event"}, {"name", "Moment 1"}},
        {{"call", "export_event"}, {"id", 3}, {"path", (dir / "out.mp4").string()}, {"speed", 1.0}},
        {{"call", "wait_export"}, {"id", 3}},
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    ASSERT_EQ(run.step(4)["frames"], 240);
    const auto& states = run.step(6)["states"];
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), (json{{"done", (dir / "out.mp4").string()}})) << states.dump();
    for (std::size_t i = 0; i + 1 < states.size(); ++i) EXPECT_TRUE(states[i].contains("running")) << states.dump();

    const fs::path out = dir / "out.mp4";
    auto probed = kelvra::testing::probe(out);
    ASSERT_TRUE(probed);
    const json* video = kelvra::testing::stream_of(*probed, "video");
    const json* audio = kelvra::testing::stream_of(*probed, "audio");
    ASSERT_TRUE(video && audio) << probed->dump();
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["profile"], "Main");
    EXPECT_EQ((*video)["width"], 1280);
    EXPECT_EQ((*video)["height"], 720);
    EXPECT_EQ((*video)["r_frame_rate"], "30/1");
    EXPECT_EQ((*audio)["codec_name"], "aac");
    EXPECT_EQ((*audio)["sample_rate"], "48000");
    EXPECT_EQ((*audio)["channels"], 2);
    EXPECT_EQ(kelvra::testing::packets(out)["video"], 240);
    EXPECT_NEAR(std::stod((*audio)["duration"].get<std::string>()), 8.0, 0.1);
    const auto boxes = kelvra::testing::mp4_boxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat"));
    // The test pattern's 1000 Hz tone at 0.15 is about −16.5 dB at its peaks.
    EXPECT_GT(kelvra::testing::volume(out, 1.0, 5.0, 1000).max_db, -25.0);
}

// Slow motion doubles the frames and is silent; speeds are held to 4; a reel with the fade overlaps
// its events by half a second.
TEST(ReplayProbe, ExportSpeedsAndReels) {
    const fs::path dir = kelvra::testing::temp_dir("replay-export-speeds");
    replay_probe::Options options;
    options.settings = {{"width", 320}, {"height", 180}};
    auto run = replay_probe::run(json::array({
        add("A"),
        {{"call", "wait"}, {"until_head", 140}},
        {{"call", "save_range"}, {"channel", 0}, {"start", 10}, {"end", 69}},     // 2: id 3
        {{"call", "save_range"}, {"channel", 0}, {"start", 70}, {"end", 129}},    // 3: id 4
        {{"call", "export_event"}, {"id", 3}, {"path", (dir / "slow.mp4").string()}, {"speed", 0.5}, {"smooth", true}},
        {{"call", "wait_export"}, {"id", 3}},
        {{"call", "export_event"}, {"id", 4}, {"path", (dir / "fast.mp4").string()}, {"speed", 8.0}},
        {{"call", "wait_export"}, {"id", 4}},
        {{"call", "export_playlist"}, {"ids", {3, 4}}, {"fade", true}, {"path", (dir / "reel.mp4").string()}, {"speed", 1.0}},
        {{"call", "wait_export"}},
    }), options);
    ASSERT_EQ(run.code, 0) << run.output;
    for (std::size_t step : {5, 7, 9}) EXPECT_TRUE(run.step(step)["states"].back().contains("done")) << run.step(step).dump();
    EXPECT_EQ(kelvra::testing::packets(dir / "slow.mp4")["video"], 120);
    EXPECT_EQ(kelvra::testing::packets(dir / "fast.mp4")["video"], 15);
    EXPECT_EQ(kelvra::testing::packets(dir / "reel.mp4")["video"], 105);
    EXPECT_LT(kelvra::testing::volume(dir / "slow.mp4", 0.0, 3.0).max_db, -60.0);
    EXPECT_GT(kelvra::testing::volume(dir / "reel.mp4", 0.5, 2.0, 1000).max_db, -25.0);
}

}  // namespace
