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

}  // namespace
