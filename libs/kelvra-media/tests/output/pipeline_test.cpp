// Real pipelines writing files: recordings, HLS, start-up errors and stopping.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <signal.h>

#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/media/output/output.hpp"
#include "rig.hpp"

namespace {

using namespace kelvra_media::output;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts real GStreamer outputs, feeds them pictures and sound through the rig helpers and
// examines what ends up on disk. Most recording tests follow one order: start_with, push, stop,
// wait for Stopped, and just then probe the file, because it is complete only at that point. Two
// tests record in child processes, so that the process can end abruptly without taking the test
// down. Box-level checks look at where the MP4 index lies and how much room it has. The start-up
// tests expect a readable error and nothing left behind.
double duration_of(const nlohmann::json& probe) {
    return std::stod(probe["format"].value("duration", "0"));
}

TEST(OutputRecord, Mp4RunsThroughItsStatesAndProbesAsH264MainAndAac) {
    rig::LogCapture log;
    const OutputSettings s{.width = 1280, .height = 720, .fps = 30, .bitrate_kbps = 3000};
    // The file keeps its own name even with characters the description has to escape.
    fs::path path = rig::temp_dir("rec") / R"(show "one" \ two.mp4)";
    auto out = Output::start_with(Record{path, Container::Mp4}, s);
    ASSERT_TRUE(out) << out.error().text();
    auto status = out->status();

    std::vector<std::string> seen;
    seen.emplace_back(status_name(status->get()));
    // The pipeline may already be running when the status is first read, so both names are
    // accepted here and a leading "Starting" is removed before the final comparison.
    EXPECT_TRUE(seen[0] == "Starting" || seen[0] == "Running") << seen[0];

    rig::push_paced(*out, 1280, 720, 30, 0, 30);
    // Frames of another size never reach the fixed caps; one warning for the output.
    out->push(rig::frame(640, 360, 0), {});
    // One pixel too wide is refused like any other wrong size, and must not add a second warning.
    out->push(rig::frame(1281, 720, 0), {});
    // The numbering goes on at 30, so the refused frames leave no gap in the recording.
    rig::push_paced(*out, 1280, 720, 30, 30, 30);
    rig::wait_status(*status, rig::is_running, 5s, &seen);

    out->stop();
    // Sampled straight after stop, so that the passing "Stopping" state is seen before the wait
    // for the end.
    seen.emplace_back(status_name(status->get()));
    // Pushing after stop and stopping again change nothing.
    rig::push_frames(*out, 1280, 720, 30, 60, 30);
    out->stop();
    auto last = rig::wait_status(*status, rig::is_stopped, 10s, &seen);
    ASSERT_TRUE(rig::is_stopped(last)) << status_name(last);
    // Stopped has to mean that the GStreamer pipeline itself has been taken down to NULL.
    EXPECT_EQ(rig::pipeline_state(out->pipeline()), GST_STATE_NULL);
    // Neighbouring samples can show the same state, so repeats are merged to leave the bare
    // sequence of changes.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    if (seen.front() == "Starting") seen.erase(seen.begin());
    EXPECT_EQ(seen, (std::vector<std::string>{"Running", "Stopping", "Stopped"}));

    ASSERT_TRUE(fs::exists(path)) << path;
    auto p = rig::probe(path);
    ASSERT_TRUE(p);
    auto* v = rig::stream_of(*p, "video");
    auto* a = rig::stream_of(*p, "audio");
    // Ends the test here if a stream is missing, since both pointers are dereferenced below.
    ASSERT_TRUE(v && a) << p->dump();
    EXPECT_EQ((*v)["codec_name"], "h264");
    EXPECT_EQ((*v)["profile"], "Main");
    EXPECT_EQ((*v)["width"], 1280);
    EXPECT_EQ((*v)["height"], 720);
    EXPECT_EQ((*a)["codec_name"], "aac");
    EXPECT_EQ((*a)["sample_rate"], "48000");
    double d = duration_of(*p);
    // 60 frames at 30 fps are two seconds; the margins allow for a few dropped frames and for
    // sound that ends a little later.
    EXPECT_GT(d, 1.85);
    EXPECT_LT(d, 2.2);
    // Nothing pushed after stop was written (a busy machine may have dropped a few before it).
    EXPECT_LE(std::stoi((*v).value("nb_frames", "0")), 60);

    auto boxes = rig::mp4_boxes(path);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
    // With the index ahead of the media data, a player can start without reading to the end of the
    // file.
    EXPECT_LT(moov, mdat);

    auto text = log.text();
    EXPECT_NE(text.find("info  kelvra_media::output: output pipeline: appsrc name=vsrc"), std::string::npos);
    size_t warnings = 0;
    // Starting again one character after the last hit counts every occurrence and ends at npos.
    for (size_t at = text.find("dropping frames of"); at != std::string::npos; at = text.find("dropping frames of", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << text;
}

TEST(OutputRecord, MkvProbesAsMatroska) {
    const OutputSettings s{.width = 320, .height = 240, .fps = 25, .bitrate_kbps = 800};
    fs::path path = rig::temp_dir("rec") / "take.mkv";
    auto out = Output::start_with(Record{path, Container::Mkv}, s);
    ASSERT_TRUE(out) << out.error().text();
    rig::push_frames(*out, 320, 240, 25, 0, 25);
    out->stop();
    ASSERT_TRUE(rig::is_stopped(rig::wait_status(*out->status(), rig::is_stopped, 10s)));
    auto p = rig::probe(path);
    ASSERT_TRUE(p);
    // A search, not an equality test, because the probe may list several format names together.
    EXPECT_NE((*p)["format"].value("format_name", "").find("matroska"), std::string::npos) << p->dump();
    ASSERT_TRUE(rig::stream_of(*p, "video") && rig::stream_of(*p, "audio"));
    EXPECT_EQ((*rig::stream_of(*p, "video"))["codec_name"], "h264");
    EXPECT_EQ((*rig::stream_of(*p, "audio"))["codec_name"], "aac");
}

TEST(OutputRecord, DroppingARunningOutputStillFinishesTheFile) {
    const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    fs::path path = rig::temp_dir("rec") / "forgotten.mp4";
    // Declared outside the block so that the final state can be read after the output is gone.
    std::shared_ptr<SharedStatus> status;
    {
        auto out = Output::start_with(Record{path, Container::Mp4}, s);
        ASSERT_TRUE(out) << out.error().text();
        status = out->status();
        rig::push_frames(*out, 320, 240, 30, 0, 30);
    }
    // The drop returned only once the file was finished; the status handle outlives the output.
    EXPECT_TRUE(rig::is_stopped(status->get())) << status_name(status->get());
    auto p = rig::probe(path);
    ASSERT_TRUE(p) << "unplayable recording";
    ASSERT_TRUE(rig::stream_of(*p, "video"));
    // 30 frames are one second and fit the two-second queue even when pushed in a burst, so the
    // count can be exact.
    EXPECT_EQ((*rig::stream_of(*p, "video")).value("nb_frames", ""), "30");
    auto boxes = rig::mp4_boxes(path);
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "moov"), boxes.end());
}

TEST(OutputRecord, AProgramThatEndsRightAfterTheDropLeavesAPlayableFile) {
    const fs::path path = rig::temp_dir("rec") / "hurried.mp4";
    // The helper program drops its output and calls _exit, which runs no exit handlers. The file
    // is therefore whole only if the drop itself waited for it. 45 frames are 1.5 seconds, again
    // within the queue.
    auto run = kelvra::process::run({KELVRA_OUTPUT_DROP_EXIT, path.string(), "45"}, 30s,
                                    {.output = kelvra::process::Output::Capture});
    ASSERT_TRUE(run) << run.error().text();
    ASSERT_TRUE(run->ok()) << run->output;
    auto p = rig::probe(path);
    ASSERT_TRUE(p) << "unplayable recording of " << fs::file_size(path) << " bytes";
    ASSERT_TRUE(rig::stream_of(*p, "video") && rig::stream_of(*p, "audio")) << p->dump();
    EXPECT_EQ((*rig::stream_of(*p, "video")).value("nb_frames", ""), "45");
    EXPECT_EQ((*rig::stream_of(*p, "audio"))["codec_name"], "aac");
}

// The top-level boxes of an MP4 file with their sizes.
std::vector<std::pair<std::string, std::uint64_t>> top_boxes(const fs::path& file) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::ifstream in(file, std::ios::binary);
    const std::uint64_t total = fs::file_size(file);
    // A box header takes at least 8 bytes; fewer than that at the end cannot be another box.
    for (std::uint64_t at = 0; at + 8 <= total;) {
        // Zeroed because a last box shorter than 16 bytes fills only part of it. The loop ends
        // after such a box.
        unsigned char head[16] = {};
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(head), 16);
        // The size is big-endian: the bytes 00 00 00 20 mean 32. It includes the header, so adding
        // it to the position leads to the next box.
        std::uint64_t size = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        // A size of 1 says that the real size is the 64-bit number after the type, in bytes 8 to
        // 15.
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
        } else if (size == 0) {
            // A size of 0 means that the box runs to the end of the file.
            size = total - at;
        }
        // Anything smaller than its own header is broken, and a size of 0 here would keep the loop
        // in place for ever.
        if (size < 8) break;
        out.emplace_back(std::string(reinterpret_cast<char*>(head) + 4, 4), size);
        at += size;
    }
    return out;
}

// The index and the room reserved for it (the index and the free box after it).
std::pair<std::uint64_t, std::uint64_t> index_and_room(const fs::path& file) {
    const auto boxes = top_boxes(file);
    // Stops one short of the end because the box after the index is read too; writing i + 1 also
    // keeps an empty list from underflowing.
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].first == "moov") {
            // When no free box follows, the room is just the index itself.
            return {boxes[i].second, boxes[i].second + (boxes[i + 1].first == "free" ? boxes[i + 1].second : 0)};
        }
    }
    // No index found; the caller's check for an index above zero catches this.
    return {0, 0};
}

TEST(OutputRecord, Mp4ReservesRoomForTwelveHoursOfItsIndexAndNoMore) {
    const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    // Uses EXPECT throughout, as gtest's ASSERT macros return without a value and do not compile
    // in a lambda that returns one. A failed start yields a pair of zeros.
    auto record = [&](const char* name, std::uint64_t secs) {
        const fs::path path = rig::temp_dir("rec") / name;
        auto out = Output::start_with(Record{path, Container::Mp4}, s);
        EXPECT_TRUE(out) << out.error().text();
        if (!out) return std::pair<std::uint64_t, std::uint64_t>{};
        // At the frame rate: pushed faster, most pictures would wait in (and fall out of) the queue.
        rig::push_paced(*out, 320, 240, 30, 0, secs * 30);
        out->stop();
        EXPECT_TRUE(rig::is_stopped(rig::wait_status(*out->status(), rig::is_stopped, 20s)));
        auto p = rig::probe(path);
        EXPECT_TRUE(p && std::abs(duration_of(*p) - static_cast<double>(secs)) < 0.2);
        return index_and_room(path);
    };
    const auto [short_index, room] = record("short.mp4", 1);
    const auto [long_index, long_room] = record("long.mp4", 11);
    ASSERT_GT(short_index, 0u);
    // The room is set aside at the start, so it must not depend on how long the recording became.
    EXPECT_EQ(room, long_room);
    // What the index grows by per second of picture and sound, as the muxer really writes it.
    const double per_second = static_cast<double>(long_index - short_index) / 10.0;
    // Extends the measured growth to 43200 seconds. With made-up sizes of 1500 bytes after 1 s and
    // 4500 after 11 s, growth is 300 bytes a second and twelve hours need 12961500 bytes.
    const double twelve_hours = static_cast<double>(short_index) + 12 * 3600 * per_second;
    EXPECT_GE(static_cast<double>(room), twelve_hours) << per_second << " bytes a second";
    // The upper limit keeps the reservation from wasting disk space on short recordings.
    EXPECT_LE(static_cast<double>(room), 1.5 * twelve_hours) << per_second << " bytes a second";
}

// A recording killed at any moment plays up to its last index update (every 2 s) with the index in
// front, and nothing is left in the temporary folder.
TEST(OutputRecord, AKilledMp4RecordingPlaysUpToItsLastIndexUpdate) {
    const fs::path dir = rig::temp_dir("killed");
    const fs::path tmp = rig::temp_dir("killed-tmp");
    // Kill times differ from run to run; the trace message below prints the actual ones so that a
    // failure can be understood.
    std::mt19937 random(std::random_device{}());
    // Zero values carry meaning in the loop below: a default started means that no first frame has
    // been seen, and killed_at of 0 means that the process is still to be killed.
    struct Run {
        fs::path file;
        double kill_at = 0;  // seconds after the first frame
        kelvra::process::Child child;
        std::chrono::steady_clock::time_point started{};
        double killed_at = 0;
    };
    std::vector<Run> runs;
    for (int i = 0; i < 5; ++i) {
        Run r;
        r.file = dir / fmt::format("show{}.mp4", i);
        // At least three seconds leaves time for one two-second index update before the kill.
        r.kill_at = std::uniform_real_distribution<double>(3.0, 18.0)(random);
        // The children run side by side, which keeps the test short. TMPDIR points to an empty
        // folder of its own, so that leftovers can be found at the end.
        auto child = kelvra::process::spawn({KELVRA_OUTPUT_RECORD_PACED, r.file.string(), "20"},
                                            {.env = {"TMPDIR=" + tmp.string()}});
        ASSERT_TRUE(child) << child.error().text();
        r.child = std::move(*child);
        runs.push_back(std::move(r));
    }
    // Ends the loop even if a recorder never starts; its killed_at then stays 0 and fails the
    // check below.
    const auto limit = std::chrono::steady_clock::now() + 40s;
    for (std::size_t left = runs.size(); left > 0 && std::chrono::steady_clock::now() < limit;) {
        std::this_thread::sleep_for(10ms);
        const auto now = std::chrono::steady_clock::now();
        for (auto& r : runs) {
            if (r.killed_at > 0) continue;
            if (r.started == std::chrono::steady_clock::time_point{}) {
                // The clock starts when the marker file is noticed, at most about one polling step
                // after it appeared.
                if (fs::exists(r.file.string() + ".started")) r.started = now;
                continue;
            }
            const double secs = std::chrono::duration<double>(now - r.started).count();
            // SIGKILL cannot be caught, so the recorder gets no chance to finish its file and what
            // is on disk has to be playable as it stands.
            if (secs >= r.kill_at) {
                ::kill(r.child.pid(), SIGKILL);
                r.killed_at = secs;
                --left;
            }
        }
    }
    for (auto& r : runs) {
        SCOPED_TRACE(fmt::format("{} killed {:.2f} s after its first frame", r.file.filename().string(), r.killed_at));
        auto done = r.child.wait(10s);
        ASSERT_GT(r.killed_at, 0.0);
        // Shows that the recorder was still at work when killed and had not ended by itself.
        EXPECT_EQ(done.outcome, kelvra::process::Outcome::Signaled);
        auto p = rig::probe(r.file);
        ASSERT_TRUE(p) << "unplayable: " << (fs::exists(r.file) ? fs::file_size(r.file) : 0) << " bytes";
        ASSERT_TRUE(rig::stream_of(*p, "video") && rig::stream_of(*p, "audio")) << p->dump();
        EXPECT_EQ((*rig::stream_of(*p, "video"))["codec_name"], "h264");
        EXPECT_EQ((*rig::stream_of(*p, "audio"))["codec_name"], "aac");
        const double d = duration_of(*p);
        // Up to two seconds since the last index update may be lost, plus half a second for data
        // still on its way. Killed at 10.0 s, the file must last between 7.5 and 10.2 s.
        EXPECT_GT(d, r.killed_at - 2.5);
        EXPECT_LT(d, r.killed_at + 0.2);
        auto boxes = rig::mp4_boxes(r.file);
        auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
        EXPECT_LT(moov, mdat);
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary folder";
}

TEST(OutputHls, RollingSegmentsInAFolderWithAPercentSign) {
    // Made with its parents; the % must not be read as a format.
    fs::path dir = rig::temp_dir("hls") / "a 100%d" / "live";
    const OutputSettings s{.width = 160, .height = 90, .fps = 10, .bitrate_kbps = 200};
    auto out = Output::start_with(Hls{dir}, s);
    ASSERT_TRUE(out) << out.error().text();
    // 30 seconds of content: 15 segments of 2 s. Each second is pushed only once the source queue has
    // taken the previous one, so however busy the machine no frame is dropped and the key frames stay
    // two seconds apart.
    GstElement* vsrc = gst_bin_get_by_name(GST_BIN(out->pipeline()), "vsrc");
    ASSERT_NE(vsrc, nullptr);
    // At 10 fps a batch of 10 frames is one second of content.
    for (std::uint64_t n = 0; n < 300; n += 10) {
        rig::push_frames(*out, 160, 90, 10, n, 10);
        // Waits at most 2000 x 5 ms, ten seconds a batch, so a stuck pipeline cannot hang the
        // test.
        for (int i = 0; i < 2000; ++i) {
            // Must be a guint64, the property's own type, because g_object_get writes through an
            // untyped pointer.
            guint64 level = 0;
            g_object_get(vsrc, "current-level-bytes", &level, nullptr);
            if (level == 0) break;
            std::this_thread::sleep_for(5ms);
        }
    }
    // gst_bin_get_by_name returned a reference of its own, which has to be given back.
    gst_object_unref(vsrc);
    out->stop();
    ASSERT_TRUE(rig::is_stopped(rig::wait_status(*out->status(), rig::is_stopped, 10s)));

    ASSERT_TRUE(fs::is_directory(dir));
    auto playlist = kelvra::files::read_all(dir / "live.m3u8");
    ASSERT_TRUE(playlist) << playlist.error().text();
    EXPECT_NE(playlist->find("#EXT-X-TARGETDURATION:2\n"), std::string::npos) << *playlist;
    std::regex entry(R"(segment(\d{5})\.ts)");
    int entries = 0;
    for (std::sregex_iterator it(playlist->begin(), playlist->end(), entry), end; it != end; ++it) ++entries;
    EXPECT_GE(entries, 1);
    // Matches the playlist-length of 6 in the description.
    EXPECT_LE(entries, 6) << *playlist;

    // Being sorted, the set gives the oldest remaining segment first and the newest last.
    std::set<int> segments;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::smatch m;
        std::string name = e.path().filename().string();
        if (std::regex_match(name, m, entry)) segments.insert(std::stoi(m[1]));
    }
    // Matches max-files=10, which lets a few more segments stay on disk than the playlist names.
    EXPECT_LE(segments.size(), 10u);
    ASSERT_FALSE(segments.empty());
    // Older segments were really removed, not just never written.
    EXPECT_GE(*segments.rbegin(), 10);
    EXPECT_GT(*segments.begin(), 0);
    // Takes the last segment but one, as the newest may hold just a short rest. {:05} pads the
    // number the way %05d did when the file was named.
    auto p = rig::probe(dir / fmt::format("segment{:05}.ts", *segments.rbegin() - 1));
    ASSERT_TRUE(p);
    EXPECT_TRUE(rig::stream_of(*p, "video") && rig::stream_of(*p, "audio")) << p->dump();
}

TEST(OutputStartWith, ErrorsAreOneLineAndLeaveNothingRunning) {
    const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    // Pretends that ndisink is installed and answers truthfully for the rest, which gets the NDI
    // case past the lookup and on to GStreamer's parser.
    auto real_plus_ndi = [](std::string_view name) { return name == "ndisink" || gst_factory_exists(name); };
    fs::path file = rig::temp_dir("err") / "plain-file";
    // A plain file where the HLS case needs a folder, so creating "sub" beneath it has to fail.
    std::ofstream(file) << "x";

    struct Case {
        OutputTarget target;
        OutputSettings settings;
        FactoryExists exists;
        std::string want;  // exact, or a prefix when it ends with "…"
    };
    auto zero_fps = s;
    zero_fps.fps = 0;
    auto zero_width = s;
    zero_width.width = 0;
    auto huge = s;
    // One pixel above the 8K width of 7680, with the height at its limit, so the width alone
    // causes the refusal.
    huge.width = 7681;
    huge.height = 4320;
    const std::vector<Case> cases = {
        {Stream{"https://example.invalid/live", "k"}, s, gst_factory_exists,
         "URL must start with rtmp://, rtmps:// or srt://"},
        {Ndi{"Kelvra"}, s, gst_factory_exists,
         "NDI is not installed (install the NDI runtime and the GStreamer NDI plugin)"},
        // The plugin claims to be there but its combiner is not: GStreamer's own parse error.
        {Ndi{"Kelvra"}, s, real_plus_ndi, "output pipeline: no element \"ndisinkcombiner\""},
        {VirtualCamera{"/dev/kelvra-no-such-video"}, s, gst_factory_exists,
         "virtual camera device /dev/kelvra-no-such-video not found"},
        {Record{"/r.mp4", Container::Mp4}, zero_fps, gst_factory_exists, "output frame rate must be at least 1"},
        {Record{"/r.mp4", Container::Mp4}, zero_width, gst_factory_exists, "output size 0x240 is not between 1x1 and 8K"},
        {Record{"/r.mp4", Container::Mp4}, huge, gst_factory_exists, "output size 7681x4320 is not between 1x1 and 8K"},
        {Record{"/r.mp4", Container::Mp4}, s, [](std::string_view) { return false; }, "no H.264 encoder installed"},
        {Hls{file / "sub"}, s, gst_factory_exists, "Not a directory"},
        {Record{rig::temp_dir("err") / "missing-folder" / "r.mp4", Container::Mp4}, s, gst_factory_exists,
         "start output: Could not open file \"…"},
    };
    for (const auto& c : cases) {
        auto out = Output::start_with(c.target, c.settings, c.exists);
        ASSERT_FALSE(out) << debug_text(c.target);
        std::string text = out.error().text();
        // GStreamer's debug details can run over several lines; none of that may reach the
        // message.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        // The ellipsis takes three bytes in UTF-8, so its length is measured instead of assuming
        // one character.
        if (c.want.ends_with("…"))
            EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - std::string("…").size()))) << text;
        else
            EXPECT_EQ(text, c.want);
    }
}

TEST(OutputStartWith, APathThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    const fs::path dir = rig::temp_dir("bytes");
    // Turned into text, the byte 0xFF would become U+FFFD and the recording would land in another file.
    const fs::path record = dir / "take\xff.mkv";
    const fs::path hls = dir / "live\xff";
    // Both entries are wrapped in OutputTarget because a braced list in a range-for needs a single
    // element type.
    for (const OutputTarget& target : {OutputTarget{Record{record, Container::Mkv}}, OutputTarget{Hls{hls}}}) {
        auto out = Output::start_with(target, s);
        ASSERT_FALSE(out) << debug_text(target);
        EXPECT_NE(out.error().text().find("is not valid UTF-8"), std::string::npos) << out.error().text();
        EXPECT_FALSE(describe(target, s)) << "no description holds the path changed";
    }
    EXPECT_TRUE(fs::is_empty(dir)) << "no file and no folder, under either name";

    // The same names in valid UTF-8 record as usual.
    auto fine = Output::start_with(Record{dir / "take\u00ff.mkv", Container::Mkv}, s);
    ASSERT_TRUE(fine) << fine.error().text();
    // Stopped without a single frame pushed; the output must still finish within the deadline.
    fine->stop();
    EXPECT_TRUE(fine->status()->wait_finished(kelvra::steady_now() + 10s));
    EXPECT_TRUE(fs::exists(dir / "take\u00ff.mkv"));
}

TEST(OutputVirtualCamera, FeedsALoopbackDeviceWhereThereIsOne) {
    std::string device;
    // With an error code the iterator is simply empty when the folder does not exist, instead of
    // throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/class/video4linux", ec)) {
        auto name = kelvra::files::read_all(e.path() / "name");
        if (name && (name->find("Dummy") != std::string::npos || name->find("loopback") != std::string::npos))
            device = "/dev/" + e.path().filename().string();
    }
    // Loopback devices come from a kernel module that many machines lack, so their absence skips
    // the test and does not fail it.
    if (device.empty()) GTEST_SKIP() << "no v4l2loopback device on this machine";
    // The bitrate is left at its default, as the camera path has no encoder.
    const OutputSettings s{.width = 320, .height = 240, .fps = 30};
    auto out = Output::start_with(VirtualCamera{device}, s);
    ASSERT_TRUE(out) << out.error().text();
    rig::push_frames(*out, 320, 240, 30, 0, 15);
    EXPECT_TRUE(rig::is_running(rig::wait_status(*out->status(), rig::is_running, 5s)));
    out->stop();
    EXPECT_TRUE(rig::is_stopped(rig::wait_status(*out->status(), rig::is_stopped, 10s)));
}

}  // namespace
