#include "kelvra/media/output/output.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <thread>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "kelvra/core/log.hpp"
#include "kelvra/core/percent.hpp"
#include "kelvra/core/redact.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/gst/frame_bytes.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"
#include "kelvra/media/gst/init.hpp"
#include "kelvra/media/threads/threads.hpp"

namespace kelvra_media::output {

namespace {

constexpr std::string_view log_target = "kelvra_media::output";
constexpr std::uint64_t second_ns = 1000000000;
constexpr std::uint32_t audio_rate = 48000;
constexpr std::uint64_t audio_queue_bytes = 768000;  // two seconds of 48 kHz stereo f32
constexpr std::uint64_t mux_latency_ns = 300000000;

std::shared_ptr<spdlog::logger> logger() { return kelvra::log::get(log_target); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string path_text(const std::filesystem::path& p) { return kelvra::unicode::lossy(p.native()); }

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        pos += with.size();
    }
    return s;
}

// The debug text shows values in double quotes with quotes and backslashes escaped.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A pipeline description is text, so a path that is not valid UTF-8 could only go into it changed, and
// the output would write somewhere else. Such a path is refused instead.
kelvra::Result<void> check_path_text(const OutputTarget& target) {
    const std::filesystem::path* path = nullptr;
    if (const auto* r = std::get_if<Record>(&target)) path = &r->path;
    if (const auto* h = std::get_if<Hls>(&target)) path = &h->dir;
    if (path && !kelvra::unicode::valid_utf8(path->native()))
        return kelvra::failf("the path {} is not valid UTF-8 text, so it cannot be written to; choose another name",
                             debug_quoted(path_text(*path)));
    return {};
}

std::string video_source(const OutputSettings& s) {
    return fmt::format(
        "appsrc name=vsrc is-live=true format=time do-timestamp=false "
        "caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1,pixel-aspect-ratio=1/1 "
        "! queue max-size-time=2000000000 max-size-bytes=0 max-size-buffers=0 ! videoconvert",
        s.width, s.height, s.fps);
}

std::string audio_source() {
    return fmt::format(
        "appsrc name=asrc is-live=true format=time do-timestamp=false "
        "caps=audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved ! "
        "queue max-size-time=2000000000 max-size-bytes=0 max-size-buffers=0 ! audioconvert ! "
        "audioresample",
        audio_rate, 2);
}

std::string encoded(const std::string& v, const std::string& ve, const std::string& a, const std::string& ae,
                    const std::string& sink) {
    return fmt::format(
        "{} ! video/x-raw,format=I420 ! {} ! video/x-h264,profile=main ! h264parse config-interval=-1 ! queue ! "
        "mux. {} ! {} ! aacparse ! queue ! mux. {}",
        v, ve, a, ae, sink);
}

// The query value of `name` in a URL, as written (still percent-encoded).
std::optional<std::string> query_value(std::string_view url, std::string_view name) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    auto query = url.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        auto item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
    }
    return std::nullopt;
}

// The URL with the value of query item `name` shown as "***".
std::string mask_query_value(std::string url, std::string_view name) {
    auto q = url.find('?');
    if (q == std::string::npos) return url;
    std::size_t pos = q + 1;
    while (pos <= url.size()) {
        const std::size_t end = std::min(url.find_first_of("&#", pos), url.size());
        const std::size_t eq = url.find('=', pos);
        if (eq != std::string::npos && eq < end && std::string_view(url).substr(pos, eq - pos) == name &&
            end > eq + 1) {
            url.replace(eq + 1, end - eq - 1, "***");
            pos = eq + 4;
        } else {
            pos = end + 1;
        }
        if (end < url.size() && url[end] == '#') break;
    }
    return url;
}

// `masked`: the form that is logged, with "***" where the key and the passphrase are placed, so nothing
// else of the description has to be searched for secrets afterwards.
kelvra::Result<std::string> stream_sink(const Stream& target, const OutputSettings& settings,
                                        const FactoryExists& exists, bool masked) {
    std::string lower = ascii_lower(target.url);
    std::string sink;
    if (lower.size() >= 6 && lower.starts_with("srt://")) {
        std::string url = masked ? mask_query_value(target.url, "passphrase") : target.url;
        if (!target.key.empty()) {
            // Encoded, so a key can neither add srtsink options (&mode=...) nor cut the URI (#).
            url += target.url.find('?') == std::string::npos ? "?" : "&";
            url += "streamid=" + (masked ? std::string("***") : kelvra::percent_encode(target.key));
        }
        sink = fmt::format("mpegtsmux name=mux alignment=7 latency={} ! srtsink uri=\"{}\" wait-for-connection=false",
                           mux_latency_ns, quote(url));
    } else if (lower.starts_with("rtmp")) {
        std::string url = target.url;
        if (!target.key.empty()) {
            // The key is the last path segment and the server receives it as written.
            while (!url.empty() && url.back() == '/') url.pop_back();
            url += "/" + (masked ? std::string("***") : target.key);
        }
        std::string rtmp = exists("rtmp2sink") ? fmt::format("rtmp2sink location=\"{}\"", quote(url))
                                               : fmt::format("rtmpsink location=\"{} live=1\"", quote(url));
        sink = fmt::format("flvmux name=mux streamable=true latency={} ! queue ! {}", mux_latency_ns, rtmp);
    } else {
        return kelvra::fail("URL must start with rtmp://, rtmps:// or srt://");
    }
    if (settings.delay_secs > 0) {
        auto cut = sink.find(" ! ");
        if (cut != std::string::npos) {
            sink = fmt::format(
                "{} ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 min-threshold-time={} ! {}",
                sink.substr(0, cut), std::uint64_t{settings.delay_secs} * second_ns, sink.substr(cut + 3));
        }
    }
    return sink;
}

// MP4 in the muxer's robust mode: room for the index is reserved at the front of the file and the
// index is rewritten there every two seconds, so a recording cut off by a crash, a kill or a power cut
// plays up to its last update, and no temporary file is written. The room is sized for twelve hours
// from what the index really takes per second at these rates, plus a tenth: the muxer's own default of
// 550 bytes per second and track, kept twice (it alternates between two copies), would put about
// 100 MB of empty room in every file.
std::string mp4_muxer(const OutputSettings& s, std::string_view video_encoder) {
    constexpr std::uint64_t kReservedSecs = 12 * 3600;
    // Per picture 4 bytes of sample size, and 8 of composition offset where the encoder may reorder
    // pictures (ours are told not to); per AAC frame (1024 pairs) 4; per track and second four chunks
    // of 8-byte offsets, and a key-frame entry.
    const bool reorders = !video_encoder.starts_with("x264enc") && !video_encoder.starts_with("openh264enc");
    const std::uint64_t video = std::uint64_t{s.fps} * (reorders ? 12 : 4) + 34;
    const std::uint64_t audio = (audio_rate + 1023) / 1024 * 4 + 32;
    // The muxer takes one figure per track for all tracks.
    const std::uint64_t per_track = ((video + audio) * 11 / 10 + 1) / 2;
    return fmt::format("mp4mux reserved-max-duration={} reserved-moov-update-period={} reserved-bytes-per-sec={}",
                       kReservedSecs * second_ns, 2 * second_ns, per_track);
}

kelvra::Result<void> check_settings(const OutputSettings& s) {
    if (s.fps == 0) return kelvra::fail("output frame rate must be at least 1");
    if (s.width == 0 || s.height == 0 || s.width > max_side || s.height > max_side ||
        std::uint64_t{s.width} * s.height > max_pixels)
        return kelvra::failf("output size {}x{} is not between 1x1 and 8K", s.width, s.height);
    return {};
}

// The text of an error message: "message (details)" when GStreamer gives details.
std::string error_text(GstMessage* msg) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    std::string text = err && err->message ? err->message : "unknown error";
    if (debug && *debug) text = fmt::format("{} ({})", text, debug);
    if (err) g_error_free(err);
    g_free(debug);
    return text;
}

void watch(GstPtr<GstBus> bus, std::shared_ptr<std::atomic<bool>> stop_flag, std::unique_ptr<GWeakRef> weak,
           const void* pipeline_id, std::shared_ptr<SharedStatus> status, std::vector<std::string> secrets) {
    auto pipeline = [&] { return GstPtr<GstElement>(static_cast<GstElement*>(g_weak_ref_get(weak.get()))); };
    auto set_null = [&] {
        if (auto p = pipeline()) gst_element_set_state(p.get(), GST_STATE_NULL);
    };
    for (;;) {
        GstPtr<GstMessage> msg(gst_bus_timed_pop(bus.get(), 250 * GST_MSECOND));
        if (!msg) {
            if (stop_flag->load() && !pipeline()) break;
            continue;
        }
        bool done = false;
        switch (GST_MESSAGE_TYPE(msg.get())) {
            case GST_MESSAGE_STATE_CHANGED:
                if (static_cast<const void*>(GST_MESSAGE_SRC(msg.get())) == pipeline_id) {
                    GstState state;
                    gst_message_parse_state_changed(msg.get(), nullptr, &state, nullptr);
                    if (state == GST_STATE_PLAYING) status->set_if<Starting>(Running{});
                }
                break;
            case GST_MESSAGE_ERROR: {
                // Classified on the raw text: a key that is also part of a word ("used" in "refused") must
                // not hide the advice. Only what is shown or logged is redacted.
                const std::string raw = error_text(msg.get());
                std::string text = kelvra::redact(raw, secrets);
                logger()->error("output error: {}", text);
                status->set(Failed{error_key(raw) ? friendly_error(raw) : friendly_error(text)});
                set_null();
                done = true;
                break;
            }
            case GST_MESSAGE_EOS:
                set_null();
                status->set(Stopped{});
                done = true;
                break;
            default: break;
        }
        if (done) break;
    }
    g_weak_ref_clear(weak.get());
}

// Gives the pipeline five seconds to drain, then forces it down. Woken by the status itself, so the
// thread and its pipeline reference are gone as soon as the output is finished: a program that ends
// right after a drop finds no pipeline being torn down behind its exit.
void stop_later(GstPtr<GstElement> pipeline, std::shared_ptr<SharedStatus> status) {
    if (status->wait_finished(kelvra::steady_now() + std::chrono::seconds(5))) return;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    status->set(Stopped{});
}

}  // namespace

std::string_view container_name(Container container) {
    auto i = static_cast<std::size_t>(container);
    return i < container_names.size() ? container_names[i] : "Mp4";
}

std::optional<Container> container_from_name(std::string_view name) {
    for (std::size_t i = 0; i < container_names.size(); ++i)
        if (container_names[i] == name) return static_cast<Container>(i);
    return std::nullopt;
}

std::string_view status_name(const OutputStatus& status) {
    static constexpr std::array<std::string_view, 5> names{"Starting", "Running", "Stopping", "Stopped", "Failed"};
    return names[status.index()];
}

bool is_finished(const OutputStatus& status) {
    return std::holds_alternative<Stopped>(status) || std::holds_alternative<Failed>(status);
}

bool wait_finished(std::span<const std::shared_ptr<SharedStatus>> statuses, std::chrono::milliseconds limit) {
    const auto deadline = kelvra::steady_now() + limit;
    bool all = true;
    for (const auto& status : statuses)
        if (status && !status->wait_finished(deadline)) all = false;
    return all;
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

std::vector<std::string> secrets_of(const OutputTarget& target) {
    std::vector<std::string> secrets;
    if (const auto* s = std::get_if<Stream>(&target)) {
        if (!s->key.empty()) secrets.push_back(s->key);
        if (auto pass = query_value(s->url, "passphrase"); pass && !pass->empty()) {
            secrets.push_back(*pass);
            if (auto plain = kelvra::percent_decode(*pass); plain && *plain != *pass) secrets.push_back(*plain);
        }
    }
    return secrets;
}

std::string debug_text(const OutputTarget& target) {
    return std::visit(
        [&](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, Record>) {
                return fmt::format("Record {{ path: {}, container: {} }}", debug_quoted(path_text(t.path)),
                                   t.container);
            } else if constexpr (std::is_same_v<T, Stream>) {
                return fmt::format("Stream {{ url: {}, key: {} }}",
                                   debug_quoted(kelvra::redact(t.url, secrets_of(target))),
                                   t.key.empty() ? "\"\"" : "***");
            } else if constexpr (std::is_same_v<T, Hls>) {
                return fmt::format("Hls {{ dir: {} }}", debug_quoted(path_text(t.dir)));
            } else if constexpr (std::is_same_v<T, VirtualCamera>) {
                return fmt::format("VirtualCamera {{ device: {} }}", debug_quoted(t.device));
            } else {
                return fmt::format("Ndi {{ name: {} }}", debug_quoted(t.name));
            }
        },
        target);
}

namespace {

kelvra::Result<std::string> describe_as(const OutputTarget& target, const OutputSettings& settings,
                                        const FactoryExists& exists, bool masked) {
    std::string v = video_source(settings);
    std::string a = audio_source();
    if (auto ok = check_path_text(target); !ok) return std::unexpected(ok.error());
    return std::visit(
        [&](const auto& t) -> kelvra::Result<std::string> {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, Record> || std::is_same_v<T, Stream> || std::is_same_v<T, Hls>) {
                auto ve = video_encoder(settings.encoder, settings.fps, settings.bitrate_kbps, exists);
                if (!ve) return std::unexpected(ve.error());
                auto ae = audio_encoder(exists);
                if (!ae) return std::unexpected(ae.error());
                if constexpr (std::is_same_v<T, Record>) {
                    std::string mux = t.container == Container::Mkv ? "matroskamux" : mp4_muxer(settings, *ve);
                    std::string sink =
                        fmt::format("{} name=mux ! filesink location=\"{}\"", mux, quote(path_text(t.path)));
                    return encoded(v, *ve, a, *ae, sink);
                } else if constexpr (std::is_same_v<T, Stream>) {
                    auto sink = stream_sink(t, settings, exists, masked);
                    if (!sink) return std::unexpected(sink.error());
                    return encoded(v, *ve, a, *ae, *sink);
                } else {
                    std::string dir = path_text(t.dir);
                    // hlssink2 reads its location as a format, so a % of the folder must be doubled there.
                    std::string segments = replace_all(dir, "%", "%%") + "/segment%05d.ts";
                    std::string playlist = dir + "/live.m3u8";
                    return fmt::format(
                        "hlssink2 name=hls location=\"{}\" playlist-location=\"{}\" target-duration=2 max-files=10 "
                        "playlist-length=6 {} ! video/x-raw,format=I420 ! {} ! video/x-h264,profile=main ! "
                        "h264parse ! hls.video {} ! {} ! aacparse ! hls.audio",
                        quote(segments), quote(playlist), v, *ve, a, *ae);
                }
            } else if constexpr (std::is_same_v<T, VirtualCamera>) {
                return fmt::format(
                    "{} ! video/x-raw,format=YUY2 ! v4l2sink device=\"{}\" sync=false {} ! fakesink sync=false", v,
                    quote(t.device), a);
            } else {
                if (!exists("ndisink"))
                    return kelvra::fail("NDI is not installed (install the NDI runtime and the GStreamer NDI plugin)");
                return fmt::format(
                    "ndisinkcombiner name=c ! ndisink ndi-name=\"{}\" {} ! video/x-raw,format=UYVY ! c.video {} ! "
                    "audio/x-raw,format=F32LE ! c.audio",
                    quote(t.name), v, a);
            }
        },
        target);
}

}  // namespace

kelvra::Result<std::string> describe(const OutputTarget& target, const OutputSettings& settings,
                                     const FactoryExists& exists) {
    return describe_as(target, settings, exists, false);
}

struct Output::Inner {
    OutputTarget target;
    kelvra::SteadyClock::time_point started;
    std::shared_ptr<SharedStatus> status;
    GstPtr<GstElement> pipeline;
    GstPtr<GstElement> vsrc;
    GstPtr<GstElement> asrc;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::uint64_t frames = 0;
    std::uint64_t audio_frames = 0;
    std::uint32_t fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Added to every picture's time: the audio encoder's start-up silence, so neither stream leads.
    std::uint64_t video_offset_ns = 0;
    bool warned_size = false;
};

kelvra::Result<Output> Output::start_with(OutputTarget target, OutputSettings settings, const FactoryExists& exists) {
    if (auto gst = ensure_gst(); !gst) return std::unexpected(std::move(gst.error()).context("GStreamer"));
    if (auto ok = check_settings(settings); !ok) return std::unexpected(ok.error());
    // Before the HLS folder is made: nothing is created for a path that is refused.
    if (auto ok = check_path_text(target); !ok) return std::unexpected(ok.error());

    if (const auto* hls = std::get_if<Hls>(&target)) {
        std::error_code ec;
        std::filesystem::create_directories(hls->dir, ec);
        if (ec) return kelvra::fail(ec.message());
    }
    if (const auto* cam = std::get_if<VirtualCamera>(&target)) {
        struct stat st {};
        if (::stat(cam->device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            return kelvra::failf("virtual camera device {} not found", cam->device);
    }

    auto description = describe(target, settings, exists);
    if (!description) return std::unexpected(description.error());
    auto secrets = secrets_of(target);
    logger()->debug("starting output {}", debug_text(target));
    if (auto shown = describe_as(target, settings, exists, true)) logger()->info("output pipeline: {}", *shown);

    GError* perr = nullptr;
    auto pipeline = GstPtr<GstElement>::sink(
        gst_parse_launch_full(description->c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &perr));
    if (perr) {
        std::string why = kelvra::redact(perr->message ? perr->message : "unknown error", secrets);
        g_error_free(perr);
        return std::unexpected(kelvra::Error(why).context("output pipeline"));
    }
    if (!pipeline) return kelvra::fail("output pipeline");
    if (!GST_IS_PIPELINE(pipeline.get())) return kelvra::fail("not a pipeline");

    auto app_source = [&](const char* name) -> GstPtr<GstElement> {
        GstPtr<GstElement> e(gst_bin_get_by_name(GST_BIN(pipeline.get()), name));
        if (e && !GST_IS_APP_SRC(e.get())) e.reset();
        return e;
    };
    auto vsrc = app_source("vsrc");
    auto asrc = app_source("asrc");
    if (!vsrc || !asrc) return kelvra::fail("output pipeline: no application sources");

    // One second of raw frames; 64-bit so 4K at 60 fps does not wrap.
    std::uint64_t video_bytes = std::uint64_t{settings.width} * settings.height * 4 * settings.fps;
    gst_app_src_set_max_bytes(GST_APP_SRC(vsrc.get()), video_bytes);
    gst_app_src_set_max_bytes(GST_APP_SRC(asrc.get()), audio_queue_bytes);
    for (GstElement* src : {vsrc.get(), asrc.get()}) {
        // The producer must never wait on a stalled disk or network: drop the oldest instead.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(src), "leaky-type"))
            gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    }

    auto status = std::make_shared<SharedStatus>(Starting{});
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);

    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The bus usually holds the reason (a file that cannot be opened, a device that is busy).
        std::string why = "failed to change the pipeline to PLAYING";
        GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
        if (GstPtr<GstMessage> m(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)); m)
            why = kelvra::redact(error_text(m.get()), secrets);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return std::unexpected(kelvra::Error(why).context("start output"));
    }

    auto weak = std::make_unique<GWeakRef>();
    g_weak_ref_init(weak.get(), pipeline.get());
    auto watcher = threads::spawn(
        "output-watch", [bus = GstPtr<GstBus>(gst_element_get_bus(pipeline.get())), stop_flag, weak = std::move(weak),
                         id = static_cast<const void*>(pipeline.get()), status, secrets = std::move(secrets)]() mutable {
            watch(std::move(bus), std::move(stop_flag), std::move(weak), id, std::move(status), std::move(secrets));
        });
    if (!watcher) {
        // Nobody would ever see the pipeline end or fail.
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return std::unexpected(std::move(watcher.error()).context("start output"));
    }

    auto inner = std::make_unique<Inner>();
    inner->target = std::move(target);
    inner->status = std::move(status);
    inner->pipeline = std::move(pipeline);
    inner->vsrc = std::move(vsrc);
    inner->asrc = std::move(asrc);
    inner->stop_flag = std::move(stop_flag);
    inner->fps = settings.fps;
    inner->width = settings.width;
    inner->height = settings.height;
    if (std::holds_alternative<Record>(inner->target) || std::holds_alternative<Stream>(inner->target) ||
        std::holds_alternative<Hls>(inner->target)) {
        if (auto ae = audio_encoder(exists)) inner->video_offset_ns = audio_priming(*ae) * second_ns / audio_rate;
    }
    inner->started = kelvra::steady_now();
    return Output(std::move(inner));
}

Output::Output(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
Output::Output(Output&&) noexcept = default;

Output& Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        release();
        inner_ = std::move(other.inner_);
    }
    return *this;
}

Output::~Output() { release(); }

void Output::release() {
    if (!inner_) return;
    // A running output is finished properly, so a forgotten stop still leaves a playable recording; the
    // drop returns once the file is whole, so a program may end right after it. The stop itself gives
    // up on the end of stream after five seconds, which bounds this wait.
    stop();
    inner_->stop_flag->store(true);
    (void)inner_->status->wait_finished(kelvra::steady_now() + std::chrono::seconds(6));
    inner_.reset();
}

void Output::push(const std::shared_ptr<const frame::Frame>& frame, std::span<const float> samples) {
    if (!inner_) return;
    auto& in = *inner_;
    auto now = in.status->get();
    if (!std::holds_alternative<Starting>(now) && !std::holds_alternative<Running>(now)) return;

    std::uint32_t d = 1000000000u / in.fps;
    if (frame) {
        if (frame->width != in.width || frame->height != in.height || frame->empty()) {
            if (!in.warned_size) {
                in.warned_size = true;
                logger()->warn("dropping frames of {}x{}: the output takes {}x{}", frame->width, frame->height,
                               in.width, in.height);
            }
        } else {
            GstBuffer* buf = FrameBytes::lend(frame).release();
            GST_BUFFER_PTS(buf) = in.video_offset_ns + in.frames * d;
            GST_BUFFER_DURATION(buf) = d;
            in.frames += 1;
            gst_app_src_push_buffer(GST_APP_SRC(in.vsrc.get()), buf);
        }
    }

    // Whole left/right pairs only: a stray sample would swap the channels of everything after it.
    std::size_t pairs = samples.size() / 2;
    if (pairs > 0) {
        std::size_t bytes = pairs * 2 * sizeof(float);
        GstBuffer* buf = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buf, 0, samples.data(), bytes);
        GST_BUFFER_PTS(buf) = in.audio_frames * second_ns / audio_rate;
        GST_BUFFER_DURATION(buf) = std::uint64_t{pairs} * second_ns / audio_rate;
        in.audio_frames += pairs;
        gst_app_src_push_buffer(GST_APP_SRC(in.asrc.get()), buf);
    }
}

void Output::delay_pictures(std::chrono::nanoseconds delay) {
    if (inner_ && delay.count() > 0) inner_->video_offset_ns += static_cast<std::uint64_t>(delay.count());
}

void Output::stop() {
    if (!inner_) return;
    auto& in = *inner_;
    // Only the first stop of a live output sends end-of-stream.
    if (in.status->set_if<Starting, Running>(Stopping{})) {
        gst_app_src_end_of_stream(GST_APP_SRC(in.vsrc.get()));
        gst_app_src_end_of_stream(GST_APP_SRC(in.asrc.get()));
        auto stopper = threads::spawn("output-stop", [pipeline = in.pipeline.clone(), status = in.status]() mutable {
            stop_later(std::move(pipeline), std::move(status));
        });
        // Without a thread of its own the stop is forced at once rather than never.
        if (!stopper) {
            gst_element_set_state(in.pipeline.get(), GST_STATE_NULL);
            in.status->set(Stopped{});
        }
    }
    in.stop_flag->store(true);
}

const OutputTarget& Output::target() const { return inner_->target; }
kelvra::SteadyClock::time_point Output::started() const { return inner_->started; }
const std::shared_ptr<SharedStatus>& Output::status() const { return inner_->status; }
GstElement* Output::pipeline() const { return inner_ ? inner_->pipeline.get() : nullptr; }

}  // namespace kelvra_media::output
