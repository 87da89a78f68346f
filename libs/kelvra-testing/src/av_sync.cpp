/*
 * Makes a test clip whose white frames and beeps start together, then measures from a finished
 * file how far apart they ended up. make_clip pushes the pictures of clip_frame and the samples of
 * clip_sound through a GStreamer encoder into a Matroska file. Two independent readers, one
 * running ffmpeg and one decoding with GStreamer, reduce a file to the same Marks, feeding
 * FlashFinder and OnsetFinder in time order. pair_marks then matches each flash with a nearby beep
 * and keeps what is left over on either side. Clip and readers share the beep level and sample
 * rate, so these must change together.
 */
#include "kelvra/testing/av_sync.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"

namespace kelvra::testing::av {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A sound counts as a beep once it reaches half the beep's level, after this much quiet.
constexpr float kOnsetLevel = kBeepLevel / 2;
// Must outlast the dips of the tone around its zero crossings, or one beep would count many times,
// and stay below the silence between beeps, about 0.97 s at 30 fps.
constexpr double kQuietSecs = 0.1;
// Mean luma of a flash (white) against black.
constexpr double kFlashLuma = 128.0;

// Tracks beep onsets sample by sample: a sample at half the beep's level after a stretch with none.
struct OnsetFinder {
    // Far in the past, so a beep on the very first sample still counts as an onset.
    double last_loud = -1e9;
    std::vector<double>* out;

    void sample(double t, float s) {
        // Written as a negated >= so that a NaN sample is also treated as quiet.
        if (!(std::fabs(s) >= kOnsetLevel)) return;
        if (t - last_loud >= kQuietSecs) out->push_back(t);
        // Moves on with every loud sample, not just at onsets, so the quiet is measured from the
        // end of the previous sound. A long tone therefore gives a single onset.
        last_loud = t;
    }
};

// Tracks runs of white frames.
struct FlashFinder {
    bool in_flash = false;
    // White frames after the first one of the current flash; 0 while dark or on the first white
    // frame.
    std::size_t run = 0;
    Marks* marks;

    // Expects frames in display order. White, white, white, black, white gives frames = 5, flashes
    // = 2 and doubled = 1, because a flash that lasts too long is counted once, at its second
    // frame.
    void frame(double t, double luma) {
        ++marks->frames;
        // White decodes to 235 or 255 and black to 16 or 0, depending on the luma range, so the
        // halfway threshold works for both.
        if (luma >= kFlashLuma) {
            if (!in_flash) marks->flashes.push_back(t);
            else if (++run == 1) ++marks->doubled;
            in_flash = true;
        } else {
            in_flash = false;
            run = 0;
        }
    }
};

// The static runs the initialisation once, on the first call; later calls get that same result, a
// failure included.
bool ensure_gst() {
    static const bool ok = gst_init_check(nullptr, nullptr, nullptr);
    return ok;
}

// Blocks until the pipeline ends, fails or `limit` passes. An empty string means a clean end of
// stream; otherwise it holds the reason.
std::string bus_error(GstElement* pipeline, GstClockTime limit) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg =
        gst_bus_timed_pop_filtered(bus, limit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string why;
    if (msg == nullptr) {
        why = "timed out";
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        why = err && err->message ? err->message : "error";
        if (err) g_error_free(err);
    }
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    return why;
}

}  // namespace

// One flash per second, in the middle: at 30 fps frames 15, 45 and 75, at 25 fps frames 12, 37 and
// 62. A rate of 0 has no flashes and is tested first to avoid a modulo by zero.
bool is_flash(std::uint64_t frame, std::uint32_t fps) { return fps > 0 && frame % fps == fps / 2; }

std::vector<std::uint8_t> clip_frame(std::uint32_t width, std::uint32_t height, std::uint64_t frame, std::uint32_t fps) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, is_flash(frame, fps) ? 255 : 0);
    // The fill above also set alpha, to 0 on black frames; every picture has to be opaque.
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// Gives `pairs` stereo pairs from absolute pair number `first`. Each value depends only on its
// absolute position, so a beep split over two calls continues without a jump in phase.
std::vector<float> clip_sound(std::uint64_t first, std::size_t pairs, std::uint32_t fps) {
    std::vector<float> out(pairs * 2, 0.0f);
    if (fps == 0) return out;
    // A beep lasts as long as one frame: 1600 pairs at 30 fps and 48000 Hz.
    const std::uint64_t beep = kRate / fps;
    // The beep starts with the flash frame: half a second into every second.
    const std::uint64_t start = std::uint64_t{fps / 2} * kRate / fps;
    // At 25 fps the flash is frame 12, so the start is 12 * 48000 / 25 = 23040, or 0.48 s. Using
    // the rounded-down frame number keeps the beep on the flash at odd rates too.
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::uint64_t n = first + i;
        const std::uint64_t in_second = n % kRate;
        if (in_second < start || in_second >= start + beep) continue;
        const double t = static_cast<double>(in_second - start) / kRate;
        const float s = kBeepLevel * static_cast<float>(std::sin(2.0 * std::numbers::pi * kBeepHz * t));
        out[2 * i] = s;
        out[2 * i + 1] = s;
    }
    return out;
}

// Returns an empty string on success, otherwise the reason. Blocks until the file is finished.
std::string make_clip(const fs::path& file, double seconds, std::uint32_t width, std::uint32_t height,
                      std::uint32_t fps) {
    if (!ensure_gst()) return "GStreamer did not start";
    const std::string description = fmt::format(
        "appsrc name=v format=time block=true caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1 ! "
        "videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max={} ! "
        "h264parse ! queue ! mux. "
        "appsrc name=a format=time block=true caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
        "audioconvert ! audio/x-raw,format=S16LE ! flacenc ! flacparse ! queue ! mux. "
        "matroskamux name=mux ! filesink location=\"{}\"",
        width, height, fps, fps, file.string());
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    if (err) {
        std::string why = err->message;
        g_error_free(err);
        // A parse can report an error and still hand back a partly built pipeline, which has to be
        // released as well.
        if (pipeline) gst_object_unref(pipeline);
        return why;
    }
    GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    GstElement* a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto frames = static_cast<std::uint64_t>(std::llround(seconds * fps));
    std::uint64_t pairs_done = 0;
    // Picture and sound go in alternately because the muxer needs both streams to advance; with
    // blocking sources, pushing one stream whole first could stall.
    for (std::uint64_t n = 0; n < frames; ++n) {
        auto rgba = clip_frame(width, height, n, fps);
        GstBuffer* vb = gst_buffer_new_allocate(nullptr, rgba.size(), nullptr);
        gst_buffer_fill(vb, 0, rgba.data(), rgba.size());
        // Times are scaled from the frame number instead of summed, so rounding never builds up.
        // The duration is the distance to the next frame's time, which leaves no gaps.
        GST_BUFFER_PTS(vb) = gst_util_uint64_scale(n, GST_SECOND, fps);
        GST_BUFFER_DURATION(vb) = gst_util_uint64_scale(n + 1, GST_SECOND, fps) - GST_BUFFER_PTS(vb);
        // The push takes ownership of the buffer, so it is not released here; the same holds for
        // the sound buffer below.
        gst_app_src_push_buffer(GST_APP_SRC(v), vb);
        // Sound up to the end of this frame, in whole sample pairs.
        const std::uint64_t pairs_end = (n + 1) * kRate / fps;
        auto sound = clip_sound(pairs_done, pairs_end - pairs_done, fps);
        GstBuffer* ab = gst_buffer_new_allocate(nullptr, sound.size() * sizeof(float), nullptr);
        gst_buffer_fill(ab, 0, sound.data(), sound.size() * sizeof(float));
        GST_BUFFER_PTS(ab) = gst_util_uint64_scale(pairs_done, GST_SECOND, kRate);
        GST_BUFFER_DURATION(ab) = gst_util_uint64_scale(pairs_end, GST_SECOND, kRate) - GST_BUFFER_PTS(ab);
        gst_app_src_push_buffer(GST_APP_SRC(a), ab);
        pairs_done = pairs_end;
    }
    // Both sources must end before the muxer can finish the file and the end of stream reaches the
    // bus.
    gst_app_src_end_of_stream(GST_APP_SRC(v));
    gst_app_src_end_of_stream(GST_APP_SRC(a));
    std::string why = bus_error(pipeline, 120 * GST_SECOND);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(v);
    gst_object_unref(a);
    gst_object_unref(pipeline);
    return why;
}

// Leaves a temporary sound file beside the input while it runs, so that folder must be writable.
// None when ffmpeg fails, which includes a file lacking either a video or an audio stream.
std::optional<Marks> marks_ffmpeg(const fs::path& file) {
    // showinfo prints each picture's time and mean luma on the container's own timestamps; the sound is
    // written as raw samples padded or trimmed to start at time 0, so sample i is at i / 48000 s.
    const std::string arg = kelvra::platform::absolute_arg(file).string();
    const fs::path raw = fs::path(arg).parent_path() / (file.filename().string() + ".sound.f32");
    auto r = kelvra::process::run({"ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-y", "-copyts", "-i", arg, "-map",
                                   "0:v:0", "-vf", "scale=16:16,format=gray,showinfo", "-f", "null", "-", "-map", "0:a:0",
                                   "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "48000", "-f", "f32le",
                                   raw.string()},
                                  1800s, {.output = kelvra::process::Output::Capture});
    if (!r || !r->ok()) {
        fs::remove(raw);
        return std::nullopt;
    }
    Marks marks;
    FlashFinder flashes{.marks = &marks};
    std::istringstream lines(r->output);
    for (std::string line; std::getline(lines, line);) {
        // The captured output mixes ffmpeg's other messages with the filter's; only lines with
        // both a time and a mean describe a picture.
        if (line.find("Parsed_showinfo") == std::string::npos) continue;
        auto at = line.find(" pts_time:");
        auto mean = line.find(" mean:[");
        if (at == std::string::npos || mean == std::string::npos) continue;
        // The offsets 10 and 7 are the lengths of the two search strings, and stod stops at the
        // first character after the number.
        flashes.frame(std::stod(line.substr(at + 10)), std::stod(line.substr(mean + 7)));
    }
    OnsetFinder onsets{.out = &marks.beeps};
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> chunk(48000);
    // Runs on across chunks, since it is the only source of each sample's time.
    std::uint64_t n = 0;
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * sizeof(float)));
        // The last read usually comes up short and fails the stream, yet its samples still count,
        // so gcount decides how many to use.
        const auto got = static_cast<std::size_t>(in.gcount()) / sizeof(float);
        for (std::size_t i = 0; i < got; ++i, ++n) onsets.sample(static_cast<double>(n) / kRate, chunk[i]);
    }
    in.close();
    fs::remove(raw);
    return marks;
}

// Same marks as marks_ffmpeg through another decoder. None when the pipeline cannot be built,
// fails or delivers nothing for 60 s.
std::optional<Marks> marks_gst(const fs::path& file) {
    if (!ensure_gst()) return std::nullopt;
    gchar* uri = gst_filename_to_uri(fs::absolute(file).c_str(), nullptr);
    if (!uri) return std::nullopt;
    // Unbounded sinks that do not sync: the file is read as fast as it decodes, and one sink filling up
    // can never hold back the other.
    const std::string description = fmt::format(
        "uridecodebin uri=\"{}\" name=d "
        "d. ! queue ! videoconvert ! videoscale ! video/x-raw,format=GRAY8,width=16,height=16 ! "
        "appsink name=v sync=false emit-signals=false "
        "d. ! queue ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,channels=1,rate=48000 ! "
        "appsink name=a sync=false emit-signals=false",
        uri);
    g_free(uri);
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    if (err) {
        g_error_free(err);
        if (pipeline) gst_object_unref(pipeline);
        return std::nullopt;
    }
    GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    GstElement* a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    Marks marks;
    FlashFinder flashes{.marks = &marks};
    OnsetFinder onsets{.out = &marks.beeps};
    bool ok = true;
    // Maps a buffer's timestamp through its segment to the position in the stream. Buffers with no
    // timestamp, or one outside the segment, give none and are skipped.
    auto stream_time = [](GstSample* sample, GstBuffer* buffer) -> std::optional<double> {
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;
        const GstSegment* segment = gst_sample_get_segment(sample);
        GstClockTime t = GST_BUFFER_PTS(buffer);
        if (segment) t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, t);
        if (!GST_CLOCK_TIME_IS_VALID(t)) return std::nullopt;
        return static_cast<double>(t) / GST_SECOND;
    };
    // Drains the whole video first while decoded sound piles up in its own sink.
    for (;;) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(v), 60 * GST_SECOND);
        if (!sample) {
            // A null sample means either end of stream or a timeout; only the former is a success,
            // and a failure here also skips the sound loop.
            ok = gst_app_sink_is_eos(GST_APP_SINK(v));
            break;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (auto t = stream_time(sample, buffer); t && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            double sum = 0;
            for (gsize i = 0; i < map.size; ++i) sum += map.data[i];
            flashes.frame(*t, map.size ? sum / static_cast<double>(map.size) : 0.0);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    while (ok) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(a), 60 * GST_SECOND);
        if (!sample) {
            ok = gst_app_sink_is_eos(GST_APP_SINK(a));
            break;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (auto t = stream_time(sample, buffer); t && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto* s = reinterpret_cast<const float*>(map.data);
            const std::size_t n = map.size / sizeof(float);
            // Timed from each buffer's own timestamp, so a gap between buffers shifts the later
            // onsets.
            for (std::size_t i = 0; i < n; ++i) onsets.sample(*t + static_cast<double>(i) / kRate, s[i]);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(v);
    gst_object_unref(a);
    gst_object_unref(pipeline);
    if (!ok) return std::nullopt;
    return marks;
}

// Gives 0 when there are no pairs, so a caller must also check the lone marks before reading it as
// perfect sync.
double Pairing::max_abs_offset() const {
    double m = 0.0;
    for (const auto& p : pairs) m = std::max(m, std::fabs(p.offset));
    return m;
}

// Needs beeps in ascending order for the binary search. Flashes choose in turn and a beep is used
// once. With a flash at 0.50, beeps at 0.48 and 0.51 and a window of 0.1, the pair gets offset
// +0.01 and 0.48 stays lone.
Pairing pair_marks(const Marks& marks, double window) {
    Pairing out;
    std::vector<bool> used(marks.beeps.size(), false);
    for (double f : marks.flashes) {
        auto it = std::lower_bound(marks.beeps.begin(), marks.beeps.end(), f);
        std::optional<std::size_t> best;
        // The nearest beep is either the first at or after the flash or the one before it. At the
        // beginning both candidates are the same, which does no harm.
        for (auto c : {it, it == marks.beeps.begin() ? it : it - 1}) {
            if (c == marks.beeps.end()) continue;
            const auto i = static_cast<std::size_t>(c - marks.beeps.begin());
            if (used[i] || std::fabs(*c - f) > window) continue;
            if (!best || std::fabs(*c - f) < std::fabs(marks.beeps[*best] - f)) best = i;
        }
        if (best) {
            used[*best] = true;
            // Beep minus flash: positive when the sound comes late.
            out.pairs.push_back({f, marks.beeps[*best] - f});
        } else {
            out.lone_flashes.push_back(f);
        }
    }
    for (std::size_t i = 0; i < used.size(); ++i)
        if (!used[i]) out.lone_beeps.push_back(marks.beeps[i]);
    return out;
}

}  // namespace kelvra::testing::av
