// The probe program runs an input the way the studio reads it and reports on one JSON line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvra/core/process.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "rig.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Probe {
    nlohmann::json report;
    std::string output;
};

// Problems with the run become test failures here instead of exceptions. If the program could not
// be run the report stays null, so a test must not count on finding an object in it.
Probe probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KELVRA_MEDIA_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    kelvra::process::Options opt;
    opt.output = kelvra::process::Output::Capture;
    auto run = kelvra::process::run(argv, 20000ms, opt);
    Probe p;
    if (!run) {
        ADD_FAILURE() << run.error().text();
        return p;
    }
    p.output = run->output;
    EXPECT_TRUE(run->ok()) << run->output;
    // The report is the one line that starts with a brace; log lines may come around it.
    std::string line;
    // Goes through the output line by line, and the last line that opens with a brace wins. A
    // final line without a newline ends at the output's size, and moving to end + 1 then ends the
    // loop.
    for (std::size_t at = 0; at < p.output.size();) {
        std::size_t end = p.output.find('\n', at);
        if (end == std::string::npos) end = p.output.size();
        if (p.output[at] == '{') line = p.output.substr(at, end - at);
        at = end + 1;
    }
    // With exceptions turned off, text that is empty or not JSON gives a discarded value, which
    // the next check reports along with the whole output.
    p.report = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(p.report.is_discarded()) << p.output;
    return p;
}

rig::Frame read_png(const fs::path& path) { return kelvra_media::picture::decode_picture(path).value_or(rig::Frame{}); }

TEST(Probe, TestPatternIsColourBarsWithAQuietTone) {
    const fs::path png = rig::temp_dir("probe") / "bars.png";
    auto p = probe({"--kind", "\"TestPattern\"", "--size", "1280x720", "--ms", "1200", "--png", png.string()});
    const auto& r = p.report;
    // This has to stop the test: r is const, and looking up a key in a const value that is not an
    // object throws.
    ASSERT_TRUE(r.is_object()) << p.output;
    EXPECT_TRUE(r["error"].is_null()) << r.dump();
    EXPECT_EQ(r["has_audio"], true);
    EXPECT_EQ(r["frame"], nlohmann::json::array({1280, 720}));
    EXPECT_NEAR(r["peaks"][0].get<double>(), 0.15, 0.01);
    EXPECT_NEAR(r["peaks"][1].get<double>(), 0.15, 0.01);
    EXPECT_EQ(r["playing"], true);
    EXPECT_EQ(r["finished"], 0);

    // Seven bars across the top: white, yellow, cyan, green, magenta, red, blue.
    rig::Frame f = read_png(png);
    ASSERT_EQ(f.width, 1280u);
    ASSERT_EQ(f.height, 720u);
    const std::array<std::array<bool, 3>, 7> bars = {{{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}}};
    // Samples the middle of each bar. A bar is 1280 / 7 wide, so the centre of bar i is 1280 * (2i
    // + 1) / 14: x = 91 for the first and 1188 for the last. The wide limits tell a lit channel
    // from a dark one without pinning exact levels.
    for (int i = 0; i < 7; ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(1280 * (2 * i + 1) / 14);
        const std::uint8_t* px = f.data.data() + (std::size_t{200} * 1280 + x) * 4;
        for (int c = 0; c < 3; ++c) {
            if (bars[i][c]) EXPECT_GT(px[c], 150) << "bar " << i << " channel " << c;
            else EXPECT_LT(px[c], 40) << "bar " << i << " channel " << c;
        }
        EXPECT_EQ(px[3], 255);
    }
}

TEST(Probe, PlaylistStepsOnCue) {
    const fs::path dir = rig::temp_dir("probe-list");
    for (const char* n : {"a.png", "b.png", "c.png"}) rig::write_png(dir / n, rig::solid(8, 8, 9, 9, 9));
    const std::string kind = fmt::format(R"({{"Playlist":{{"items":["{0}/a.png","{0}/b.png","{0}/c.png"],"image_secs":30,"looping":false}}}})",
                                         dir.string());
    // Each picture would stay for 30 s, far beyond the 900 ms run, so the two cues alone decide
    // which item is current at the end.
    auto p = probe({"--kind", kind, "--size", "64x36", "--ms", "900", "--step", "300:-1", "--step", "600:-1"});
    EXPECT_EQ(p.report["item"], 1) << p.output;
    EXPECT_EQ(p.report["item_count"], 3);
    EXPECT_EQ(p.report["frame"], nlohmann::json::array({64, 36}));
    EXPECT_EQ(p.report["has_audio"], false);
}

// The bare string fails while the kind is being read, so the probe exits with 2 before it starts
// an input. It prints the reason to stderr, so finding it in the output relies on the capture
// including stderr.
TEST(Probe, RejectsAKindThatDoesNotRead) {
    std::vector<std::string> argv{KELVRA_MEDIA_PROBE, "--kind", "\"Camera\""};
    kelvra::process::Options opt;
    opt.output = kelvra::process::Output::Capture;
    auto run = kelvra::process::run(argv, 10000ms, opt);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->code, 2);
    EXPECT_NE(run->output.find("invalid type: unit variant, expected struct variant"), std::string::npos) << run->output;
}

}  // namespace
