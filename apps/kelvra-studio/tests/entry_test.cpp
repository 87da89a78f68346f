// The studio program's command line and its self-test, run as a real process.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"
#include "selftest.hpp"

namespace {

namespace fs = std::filesystem;
namespace output = kelvra_media::output;
namespace process = kelvra::process;
using namespace std::chrono_literals;

// The flag counts only as the argument right after the program name, spelled exactly. Another
// case, a value joined with "=" or a later position gives no target, and further arguments are
// ignored.
TEST(StudioCommandLine, OnlyTheExactFirstArgumentChoosesASelfTest) {
    using Args = std::vector<std::string_view>;
    struct Case {
        Args args;
        std::optional<output::OutputTarget> want;
    };
    // Missing values are filled in instead of refused: a recording falls back to selftest.mp4, and
    // a stream to an empty URL and key. An unusable URL is therefore reported later, when the
    // output starts.
    const Case cases[] = {
        {{"kelvra-studio"}, std::nullopt},
        {{"kelvra-studio", "--SELFTEST-RECORD"}, std::nullopt},
        {{"kelvra-studio", "--selftest-record=x.mp4"}, std::nullopt},
        {{"kelvra-studio", "project.kelvra", "--selftest-record"}, std::nullopt},
        {{"kelvra-studio", "--selftest-record"}, output::Record{"selftest.mp4", output::Container::Mp4}},
        {{"kelvra-studio", "--selftest-record", "a/b.mp4", "extra"}, output::Record{"a/b.mp4", output::Container::Mp4}},
        {{"kelvra-studio", "--selftest-stream"}, output::Stream{"", ""}},
        {{"kelvra-studio", "--selftest-stream", "srt://h:1"}, output::Stream{"srt://h:1", ""}},
        {{"kelvra-studio", "--selftest-stream", "rtmp://h/app", "k", "x"}, output::Stream{"rtmp://h/app", "k"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Joins the arguments into a label, so a failing row can be told from the others.
        for (auto a : c.args) shown += std::string(a) + " ";
        EXPECT_EQ(kelvra_1::selftest_target(c.args), c.want) << shown;
    }
}

// Runs the real program in the given folder and returns its captured output. Callers pass the
// arguments without the program's path, which is put in front here.
process::Finished studio(std::vector<std::string> args, const fs::path& cwd, std::chrono::milliseconds limit = 60s,
                         std::vector<std::string> env = {}) {
    args.insert(args.begin(), KELVRA_STUDIO_BIN);
    process::Options opt;
    opt.output = process::Output::Capture;
    opt.cwd = cwd;
    // Logging is off so that the captured output holds the report alone, which several tests
    // compare line by line.
    opt.env = {"KELVRA_LOG=off"};
    opt.env.insert(opt.env.end(), env.begin(), env.end());
    auto r = process::run(args, limit, opt);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    // A function that returns a value cannot use ASSERT, so a failed start is recorded above and a
    // result with code -1 is returned, which the callers' own checks then reject.
    return r ? *r : process::Finished{process::Outcome::Stopped, -1, ""};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

TEST(StudioSelftest, RecordsBarsWithTheTitleAndTheToneForAboutSixSeconds) {
    const fs::path dir = rig::temp_dir("selftest");
    auto r = studio({"--selftest-record", "out.mp4"}, dir);
    ASSERT_TRUE(r.ok()) << r.output;
    auto out = lines(r.output);
    // Exactly one line: progress messages or warnings would fail here, which keeps the report easy
    // for scripts to read.
    ASSERT_EQ(out.size(), 1u) << r.output;
    EXPECT_TRUE(out[0].starts_with("selftest ok: Record { path: \"out.mp4\", container: Mp4 } (")) << out[0];
    EXPECT_TRUE(out[0].ends_with(" ms per frame)")) << out[0];

    auto d = rig::discover(dir / "out.mp4");
    ASSERT_EQ(d.code, 0) << d.text;
    EXPECT_NE(d.text.find("H.264"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("Width: 1280"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("Height: 720"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("AAC"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("Sample rate: 48000"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("Channels: 2"), std::string::npos) << d.text;
    auto at = d.text.find("Duration: 0:00:0");
    ASSERT_NE(at, std::string::npos) << d.text;
    // The searched text is 16 characters long and ends just before the last digit of the seconds,
    // so "0:00:06.016" gives "6.01". A run of ten seconds or more would not match the search at
    // all.
    const double secs = std::stod(d.text.substr(at + 16, 4));
    EXPECT_GT(secs, 5.0);
    EXPECT_LT(secs, 7.5);

    // The frame at 3 s.
    auto frame = kelvra::testing::frame_at(dir / "out.mp4", 3.0);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 1280u);
    ASSERT_EQ(frame->height, 720u);
    auto at_px = [&](int x, int y) {
        auto p = frame->at(x, y);
        return std::array<int, 3>{p.r, p.g, p.b};
    };
    // Bars above: the yellow second bar.
    auto yellow = at_px(270, 200);
    // Wide limits instead of an exact colour, because lossy H.264 shifts the values a little.
    EXPECT_GT(yellow[0], 180);
    EXPECT_GT(yellow[1], 180);
    EXPECT_LT(yellow[2], 60);
    // The title's bar in the lower third: mostly dark, with light glyph pixels in it.
    int dark = 0, light = 0;
    // The area is 270 by 110 pixels, 29700 in all, so the dark count must pass 14850. Sums of r, g
    // and b divided by 3 serve as brightness, and each comparison adds 0 or 1.
    for (int y = 520; y < 630; ++y)
        for (int x = 100; x < 370; ++x) {
            auto p = at_px(x, y);
            const int luma = (p[0] + p[1] + p[2]) / 3;
            dark += luma < 70;
            light += luma > 200;
        }
    EXPECT_GT(dark, 270 * 110 / 2) << "a dark bar";
    EXPECT_GT(light, 300) << "glyphs on it";

    // The test pattern's 1 kHz tone stands well above the sound at other pitches.
    using kelvra::testing::volume;
    // A difference of 20 dB is a factor of ten in amplitude, so noise spread over all pitches
    // would not pass.
    EXPECT_GT(volume(dir / "out.mp4", 0, 60, 1000).mean_db, volume(dir / "out.mp4", 0, 60, 3000).mean_db + 20.0);
}

TEST(StudioSelftest, WithoutAPathItWritesSelftestMp4InTheWorkingFolder) {
    const fs::path dir = rig::temp_dir("default");
    auto r = studio({"--selftest-record"}, dir);
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_TRUE(r.output.starts_with("selftest ok: Record { path: \"selftest.mp4\"")) << r.output;
    // The default name is relative, so the file lands in the folder the process was started in.
    EXPECT_TRUE(fs::exists(dir / "selftest.mp4"));
}

TEST(StudioSelftest, AStreamWithoutAUrlFailsAndTheWindowBranchNeedsADisplay) {
    const fs::path dir = rig::temp_dir("nourl");
    auto r = studio({"--selftest-stream"}, dir);
    // The missing URL is found when the stream is started, and the program reports it through its
    // exit code as well as its text.
    EXPECT_EQ(r.code, 1);
    // The report is one line; log records or library warnings a busy machine may add go their own way.
    std::vector<std::string> report;
    for (const auto& l : lines(r.output)) {
        if (l.starts_with("selftest")) report.push_back(l);
    }
    EXPECT_EQ(report, std::vector<std::string>{"selftest: URL must start with rtmp://, rtmps:// or srt://"}) << r.output;

    // Any other first argument starts the window, which says in one line that it has no display.
    auto w = studio({"--SELFTEST-RECORD"}, dir, 60s, {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="});
    // The wrongly cased flag leads to the window. With the display variables empty this ends at
    // once, and the last check confirms that no recording was begun.
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(lines(w.output), std::vector<std::string>{"Error: no display: DISPLAY is not set"}) << w.output;
    EXPECT_FALSE(fs::exists(dir / "selftest.mp4"));
}

// The duration an MP4 file shows now; 0 while it shows none.
double shown_duration(const fs::path& file) {
    auto p = kelvra::testing::probe(file);
    // A file without a duration yields the text "0", so the conversion gets a number instead of
    // throwing while the recording is still young.
    return p ? std::stod((*p)["format"].value("duration", "0")) : 0.0;
}

// Bytes of media an MP4 being written holds so far: what follows the start of its `mdat` box.
std::uint64_t media_bytes(const fs::path& file) {
    std::error_code ec;
    // The error_code form reports a file that does not exist yet as an error instead of throwing.
    // The result is then 0 and the caller simply polls again.
    const std::uint64_t total = fs::file_size(file, ec);
    if (ec) return 0;
    std::ifstream in(file, std::ios::binary);
    // Walks the top-level boxes from one header to the next. Sixteen bytes must remain because a
    // header with a 64-bit size is that long.
    for (std::uint64_t at = 0; at + 16 <= total;) {
        unsigned char head[16] = {};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head), 16)) return 0;
        // The box type sits in bytes 4 to 7. The size field is not used here, since it may not be
        // final while the file grows: with mdat at 4000 in a file of 60000 bytes the result is
        // 56000, header included.
        if (std::string_view(reinterpret_cast<char*>(head) + 4, 4) == "mdat") return total - at;
        // Box sizes are big-endian and count the header, so adding one to the offset lands on the
        // next box.
        std::uint64_t size = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        // A 32-bit size of 1 means that the real size follows the type as a 64-bit number in bytes
        // 8 to 15.
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
        }
        // Smaller than a header is no usable step. A size of 0 would keep the loop at the same
        // offset for good.
        if (size < 8) return 0;
        at += size;
    }
    return 0;
}

// Ctrl+C or a polite kill during the self-test finishes the recording and says so; killed outright it
// leaves what the MP4's regularly rewritten index covers. Nothing is left in the temporary folder.
// Polite signals come once the first pictures are in the file; the kill once the file shows two
// seconds, which a starved machine may reach only after the six-second run has ended by itself.
TEST(StudioSelftest, InterruptedOrKilledTheRecordingStaysPlayable) {
    // The kill comes last on purpose of order: its branch may skip, and a skip leaves the whole
    // test, by which time both polite signals have been checked.
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path dir = rig::temp_dir("selftest-signal");
        const fs::path tmp = rig::temp_dir("selftest-tmp");
        process::Options opt;
        opt.output = process::Output::Capture;
        opt.cwd = dir;
        // A temporary folder for this run alone, so the emptiness check at the end is not
        // disturbed by other programs.
        opt.env = {"KELVRA_LOG=off", "TMPDIR=" + tmp.string()};
        auto child = process::spawn({KELVRA_STUDIO_BIN, "--selftest-record", "out.mp4"}, opt);
        ASSERT_TRUE(child) << child.error().text();
        const fs::path file = dir / "out.mp4";
        // Keeps the last duration seen before the kill, which the file must still show afterwards.
        // For the polite signals it stays 0.
        double shown = 0;
        const bool reached =
            signal == SIGKILL
                ? kelvra::testing::wait_until([&] { return (shown = shown_duration(file)) >= 2.0; }, 30s, 50ms)
                : kelvra::testing::wait_until([&] { return media_bytes(file) > 50'000; }, 30s, 20ms);
        ::kill(child->pid(), signal);
        // Collected before the assertion, so a child that did not get far enough has still been
        // signalled and waited for, and its output can be shown.
        auto done = child->wait(30s);
        ASSERT_TRUE(reached) << done.output;
        if (signal == SIGKILL) {
            // The run can end between the last poll and the signal, or before the file shows two
            // seconds. There is then no killed recording left to judge.
            if (done.outcome == process::Outcome::Exited && done.code == 0) {
                GTEST_SKIP() << "the run ended before its file showed two seconds: " << done.output;
            }
            EXPECT_EQ(done.outcome, process::Outcome::Signaled);
        } else {
            // The program must handle the signal and exit by itself with code 1. Dying from the
            // signal would show as Signaled.
            EXPECT_EQ(done.outcome, process::Outcome::Exited);
            EXPECT_EQ(done.code, 1);
            EXPECT_NE(done.output.find("selftest failed: interrupted"), std::string::npos) << done.output;
        }
        auto p = kelvra::testing::probe(file);
        ASSERT_TRUE(p) << "unplayable: " << (fs::exists(file) ? fs::file_size(file) : 0) << " bytes";
        const auto* video = kelvra::testing::stream_of(*p, "video");
        const auto* audio = kelvra::testing::stream_of(*p, "audio");
        ASSERT_TRUE(video && audio) << p->dump();
        EXPECT_EQ((*video)["codec_name"], "h264");
        EXPECT_EQ((*audio)["codec_name"], "aac");
        const double secs = std::stod((*p)["format"].value("duration", "0"));
        EXPECT_GT(secs, 0.0);
        // The tenth of a second allows for rounding between the two readings. The kill must not
        // lose media that the index had already covered.
        EXPECT_GE(secs, shown - 0.1);
        EXPECT_LT(secs, 6.5);
        auto boxes = kelvra::testing::mp4_boxes(file);
        auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
        // Both iterators point into the same list of boxes, so comparing them compares positions
        // in the file.
        EXPECT_LT(moov, mdat) << "the index comes before the media";
        EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary folder";
    }
}

// A loopback UDP port that was free a moment ago.
TEST(StudioSelftest, StreamsOverSrtToAListener) {
    const fs::path dir = rig::temp_dir("srt");
    // The port is merely free at this moment and not reserved, so the listener is started right
    // away.
    const int port = kelvra::testing::free_port(kelvra::testing::Transport::Udp);
    const fs::path received = dir / "received.ts";
    process::Options opt;
    opt.output = process::Output::Discard;
    // The receiver is killed rather than ended cleanly, so the sink writes unbuffered: bytes still
    // held in memory would be lost with the process.
    auto receiver = process::spawn({"gst-launch-1.0", "-q", "srtsrc",
                                    fmt::format("uri=srt://127.0.0.1:{}?mode=listener", port), "!", "filesink",
                                    "buffer-mode=unbuffered", "location=" + received.string()},
                                   opt);
    ASSERT_TRUE(receiver) << receiver.error().text();
    std::this_thread::sleep_for(500ms);  // the listener binds its port

    auto r = studio({"--selftest-stream", fmt::format("srt://127.0.0.1:{}", port)}, dir);
    // Ended before the assertions, so a failed self-test does not leave the listener running while
    // the test returns.
    receiver->kill();
    ASSERT_TRUE(r.ok()) << r.output;
    // Doubled braces are how fmt prints a single one. The key was not given on the command line
    // and shows as empty.
    EXPECT_TRUE(r.output.starts_with(fmt::format("selftest ok: Stream {{ url: \"srt://127.0.0.1:{}\", key: \"\" }}", port)))
        << r.output;
    auto d = rig::discover(received);
    // The codec names are checked but not the tool's exit code or a duration, since the killed
    // receiver may leave the file cut off at any byte.
    EXPECT_NE(d.text.find("H.264"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("AAC"), std::string::npos) << d.text;
}

}  // namespace
