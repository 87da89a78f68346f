// The ffprobe and ffmpeg helpers against files ffmpeg makes here.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelvra::testing;

// One second of a red 64x48 picture at 10 fps with a 1 kHz tone, as H.264 and AAC in MP4.
fs::path make_clip(const fs::path& dir, bool faststart) {
    // The name differs by variant so that both clips can lie in the same folder, as the first test
    // needs.
    const fs::path out = dir / (faststart ? "fast.mp4" : "plain.mp4");
    std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                  "color=c=red:s=64x48:r=10:d=1", "-f", "lavfi", "-i",
                                  "sine=frequency=1000:sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-shortest"};
    // With +faststart, ffmpeg moves the moov box ahead of mdat. The option has to go in before the
    // output path, because ffmpeg applies options to the file named after them.
    if (faststart) argv.insert(argv.end(), {"-movflags", "+faststart"});
    argv.push_back(out.string());
    auto r = kelvra::process::run(argv, 60s, {.output = kelvra::process::Output::Capture});
    // This does not end the caller: the path comes back even when ffmpeg failed, and the caller's
    // own checks on the clip fail next.
    EXPECT_TRUE(r && r->ok()) << (r ? r->output : r.error().text());
    return out;
}

TEST(MediaHelpers, StreamsDurationPacketsAndBoxesOfAClip) {
    const fs::path dir = temp_dir("clips");
    const fs::path plain = make_clip(dir, false);
    auto p = probe(plain);
    ASSERT_TRUE(p);
    const auto* video = stream_of(*p, "video");
    const auto* audio = stream_of(*p, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["width"], 64);
    EXPECT_EQ((*audio)["codec_name"], "aac");
    EXPECT_EQ(stream_of(*p, "subtitle"), nullptr);
    auto d = duration(plain);
    ASSERT_TRUE(d);
    // AAC comes in whole frames of 1024 samples, about 21 ms at 48 kHz, so the length may miss one
    // second slightly.
    EXPECT_NEAR(*d, 1.0, 0.1);
    // Ten frames per second for one second give ten video packets. The tone gives 48000 / 1024,
    // about 47 audio packets, so a bound of 40 leaves some room.
    EXPECT_EQ(packets(plain)["video"], 10);
    EXPECT_GT(packets(plain)["audio"], 40);

    auto boxes = mp4_boxes(plain);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), "ftyp");
    auto index_of = [](const std::vector<std::string>& b, const char* type) {
        // A type that is absent gets the length of the list as its index, which places it behind
        // each box that is present.
        return std::find(b.begin(), b.end(), type) - b.begin();
    };
    EXPECT_LT(index_of(boxes, "mdat"), index_of(boxes, "moov"));
    auto fast = mp4_boxes(make_clip(dir, true));
    EXPECT_LT(index_of(fast, "moov"), index_of(fast, "mdat"));

    // What cannot be read gives nothing rather than a guess.
    std::ofstream(dir / "junk.mp4") << "not a clip";
    EXPECT_FALSE(probe(dir / "junk.mp4"));
    EXPECT_FALSE(duration(dir / "missing.mp4"));
    EXPECT_TRUE(packets(dir / "missing.mp4").empty());
    EXPECT_FALSE(frame_at(dir / "junk.mp4"));
}

TEST(MediaHelpers, PixelsOfAFrameAndOfAStillAndTheLevelOfATone) {
    const fs::path dir = temp_dir("pixels");
    const fs::path clip = make_clip(dir, false);
    auto frame = frame_at(clip, 0.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 48u);
    const Rgba mid = frame->at(32, 24);
    // The red went through yuv420p and lossy H.264, so it is held to ranges and not to exact
    // values.
    EXPECT_GT(mid.r, 200);
    EXPECT_LT(mid.g, 40);
    EXPECT_LT(mid.b, 40);
    EXPECT_EQ(mid.a, 255);

    const fs::path png = dir / "half.png";
    ASSERT_TRUE(kelvra::process::run({"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                      "color=c=0x2040c080:s=8x4,format=rgba", "-frames:v", "1", png.string()},
                                     30s)
                    ->ok());
    auto still = frame_at(png);
    ASSERT_TRUE(still);
    // PNG is lossless, so the four bytes must match exactly. In an 8x4 picture (7, 3) is the last
    // pixel, which a wrong row length would miss.
    EXPECT_EQ(still->at(7, 3), (Rgba{0x20, 0x40, 0xc0, 0x80}));

    // The 1 kHz tone stands far above what a band-pass elsewhere lets through.
    EXPECT_GT(volume(clip, 0, 1, 1000).mean_db, volume(clip, 0, 1, 3000).mean_db + 20.0);
    // ffmpeg's sine source peaks at 1/8 of full scale, about -18 dB.
    EXPECT_GT(volume(clip, 0, 1).max_db, -20.0);
    EXPECT_EQ(volume(dir / "missing.mp4", 0, 1).mean_db, -1000.0);
}

}  // namespace
