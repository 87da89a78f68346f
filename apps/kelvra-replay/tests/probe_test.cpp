// The replay engine run whole in a process of its own through kelvra-replay-probe: real test-pattern
// cameras recorded at 1280×720 and 30 fps, what lands in the stores, and failures on the cameras.

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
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
    EXPECT_EQ(run.step(2)["head"], 0);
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

}  // namespace
