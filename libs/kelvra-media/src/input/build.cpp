// Building a running source from a kind: pipelines, pictures and list loops.
#include <fmt/format.h>

#include "internal.hpp"
#include "title_inputs.hpp"
#include "kind_builds.hpp"
#include "kelvra/core/try.hpp"
#include "kelvra/media/input/picture.hpp"
#include "kelvra/media/sinks/handlers.hpp"
#include "kelvra/media/sinks/sink_bins.hpp"

namespace kelvra_media::input {

namespace {

using kelvra::Error;

// The factory returns a floating reference, or null when the plugin that provides the element is
// not installed.
kelvra::Result<GstPtr<GstElement>> make_element(const char* factory) {
    auto e = GstPtr<GstElement>::sink(gst_element_factory_make(factory, nullptr));
    if (!e) return kelvra::failf("Failed to find element factory with name '{}' for creating element", factory);
    return e;
}

// Adds an element to a bin, which takes a reference of its own.
bool add(GstElement* bin, const GstPtr<GstElement>& element) { return gst_bin_add(GST_BIN(bin), element.get()); }

// GStreamer returns a copy of the name that the caller must free, so it is moved into a string
// first; a null name becomes an empty one.
std::string element_name(GstElement* e) {
    gchar* name = gst_element_get_name(e);
    std::string out = name != nullptr ? name : "";
    g_free(name);
    return out;
}

// Both elements must already sit in the same pipeline, so callers add before they link.
kelvra::Result<void> link(GstElement* source, GstElement* sink) {
    if (!gst_element_link(source, sink))
        return kelvra::failf("Failed to link elements '{}' and '{}'", element_name(source), element_name(sink));
    return {};
}

// Takes over the floating reference at once, so the bin is released even when adding it fails.
// After a successful add the pipeline holds its own reference, and ours can go at the end.
kelvra::Result<void> add_and_attach(GstElement* pipeline, GstElement* floating_bin, GstElement* source) {
    auto bin = GstPtr<GstElement>::sink(floating_bin);
    if (!add(pipeline, bin)) return kelvra::fail(std::string(kAddFailed));
    return link(source, bin.get());
}

// The callback ends up inside a pipeline that the runtime itself stores. A weak pointer avoids a
// cycle in which each keeps the other alive; it needs a runtime owned by a shared_ptr.
sinks::FrameCallback frame_handler(InputRuntime& self) {
    return sinks::input_frame_handler(self.weak_from_this(), &InputRuntime::frame);
}

// Works as frame_handler does, with one more member so that the handler can reach has_audio
// besides the samples.
sinks::SamplesCallback sound_handler(InputRuntime& self) {
    return sinks::input_sound_handler(self.weak_from_this(), &InputRuntime::audio, &InputRuntime::has_audio);
}

kelvra::Result<void> build_test_pattern(InputRuntime& self) {
    NewPipeline pipeline;
    auto video = KELVRA_TRY(make_element("videotestsrc"));
    auto audio = KELVRA_TRY(make_element("audiotestsrc"));
    // Live sources produce data at the pace of the clock instead of as fast as it is taken.
    g_object_set(video.get(), "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(video.get()), "pattern", "smpte");
    // These values pass through C varargs with no conversion, so freq and volume must be written
    // as doubles; a plain 1000 would be read wrongly.
    g_object_set(audio.get(), "is-live", TRUE, "freq", 1000.0, "volume", 0.15, nullptr);
    // Enum properties are set by their text names here, which spares the code the plugin's own
    // enum numbers.
    gst_util_set_object_arg(G_OBJECT(audio.get()), "wave", "sine");
    if (!add(pipeline.p.get(), video) || !add(pipeline.p.get(), audio))
        return kelvra::fail(std::string(kAddManyFailed));
    KELVRA_TRY(attach_video(self, pipeline.p.get(), video.get()));
    KELVRA_TRY(attach_audio(self, pipeline.p.get(), audio.get()));
    return run(self, pipeline.release());
}

// A capture pipeline of one source element.
kelvra::Result<void> build_single(InputRuntime& self, GstPtr<GstElement> source, bool video) {
    // The source has to be in the pipeline before attach_video or attach_audio links a sink bin to
    // it.
    NewPipeline pipeline;
    if (!add(pipeline.p.get(), source)) return kelvra::fail(std::string(kAddFailed));
    auto attached = video ? attach_video(self, pipeline.p.get(), source.get())
                          : attach_audio(self, pipeline.p.get(), source.get());
    if (!attached) return attached;
    return run(self, pipeline.release());
}

kelvra::Result<void> build_screen(InputRuntime& self) {
    // Made directly and not through make_element, so that the user reads a plain message instead
    // of a factory name.
    auto src = GstPtr<GstElement>::sink(gst_element_factory_make("ximagesrc", nullptr));
    if (!src) return kelvra::fail("no screen capture element available");
    // Damage events would deliver only changed parts of the screen; every picture must be whole.
    g_object_set(src.get(), "use-damage", FALSE, nullptr);
    return build_single(self, std::move(src), true);
}

kelvra::Result<void> build_system_audio(InputRuntime& self) {
    auto src = GstPtr<GstElement>::sink(gst_element_factory_make("pulsesrc", nullptr));
    if (!src)
        return kelvra::fail(
            "system audio capture is not available on this computer (no monitor source of the sound output was found)");
    // The monitor of the default output is what the computer itself plays.
    g_object_set(src.get(), "device", "@DEFAULT_MONITOR@", nullptr);
    return build_single(self, std::move(src), false);
}

}  // namespace

// Tells which kinds should not be built on the calling thread. Camera and Microphone, for one, can
// wait up to ten seconds for the device monitor in create_element. A new kind left out of this
// list quietly gives false, whereas build refuses to compile without a branch for it.
bool builds_on_thread(const SourceKind& kind) {
    return std::visit(
        [](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            return std::is_same_v<K, SourceKind::Camera> || std::is_same_v<K, SourceKind::Microphone> ||
                   std::is_same_v<K, SourceKind::Stream> || std::is_same_v<K, SourceKind::Screen> ||
                   std::is_same_v<K, SourceKind::SystemAudio> || std::is_same_v<K, SourceKind::Playlist> ||
                   std::is_same_v<K, SourceKind::Presentation> || std::is_same_v<K, SourceKind::Browser>;
        },
        kind.variant());
}

// The sink bin is made for the runtime's width and height and comes back as a raw pointer, which
// add_and_attach takes over.
kelvra::Result<void> attach_video(InputRuntime& self, GstElement* pipeline, GstElement* source) {
    auto* bin = KELVRA_TRY(sinks::video_sink_bin(self.width, self.height, frame_handler(self)));
    return add_and_attach(pipeline, bin, source);
}

kelvra::Result<void> attach_audio(InputRuntime& self, GstElement* pipeline, GstElement* source) {
    auto* bin = KELVRA_TRY(sinks::audio_sink_bin(sound_handler(self)));
    return add_and_attach(pipeline, bin, source);
}

// Last step of the pipeline builds that start playing at once. Only an outright failure counts as
// an error: live sources and state changes still in progress return other values, and their later
// errors are not seen here.
kelvra::Result<void> run(InputRuntime& self, GstPtr<GstElement> pipeline) {
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // GStreamer wants an element back in the NULL state before its last reference goes, even
        // after a failed start.
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return std::unexpected(Error(std::string(kStateChangeFailed)).context("start input"));
    }
    // Must come before the put, which moves the pointer away.
    watch(self, pipeline.get());
    // The stop check has to follow this put. If it came first, a stop raised between the two would
    // go unnoticed and the pipeline would keep playing.
    self.pipeline.put(std::move(pipeline));
    // A shutdown that came while this was being built has found no pipeline to take down.
    if (self.stop->raised())
        if (auto p = self.pipeline.take()) gst_element_set_state(p.get(), GST_STATE_NULL);
    // An input stopped during its build also ends here as a success, since nothing failed.
    return {};
}

// Only prepares the player and leaves its state to the caller. playbin finds the decoders itself
// and connects whatever streams it finds to the two sinks, so nothing is linked by hand.
kelvra::Result<GstPtr<GstElement>> make_playbin(InputRuntime& self, const std::string& uri) {
    auto playbin = make_element("playbin");
    if (!playbin) return playbin;
    g_object_set(playbin->get(), "uri", uri.c_str(), nullptr);
    auto video_bin =
        GstPtr<GstElement>::sink(KELVRA_TRY(sinks::video_sink_bin(self.width, self.height, frame_handler(self))));
    // Each bin gets an owner as soon as it exists, so a failure here also releases the video bin
    // and the player.
    auto audio_bin = GstPtr<GstElement>::sink(KELVRA_TRY(sinks::audio_sink_bin(sound_handler(self))));
    g_object_set(playbin->get(), "video-sink", video_bin.get(), "audio-sink", audio_bin.get(), nullptr);
    if (!GST_IS_PIPELINE(playbin->get())) return kelvra::fail("playbin");
    return playbin;
}

// With paused set, the player opens the media and prepares the first picture without running on.
// That change usually finishes later, so success here does not prove that the media can be
// decoded.
kelvra::Result<void> build_playbin(InputRuntime& self, const std::string& uri, bool paused) {
    auto playbin = KELVRA_TRY(make_playbin(self, uri));
    if (!paused) return run(self, std::move(playbin));
    if (gst_element_set_state(playbin.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(playbin.get(), GST_STATE_NULL);
        return kelvra::fail(std::string(kStateChangeFailed));
    }
    watch(self, playbin.get());
    self.pipeline.put(std::move(playbin));
    return {};
}

kelvra::Result<std::string> file_uri(const std::filesystem::path& path) {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (uri == nullptr) {
        // The message is copied before the error that owns it is freed.
        std::string msg = err != nullptr && err->message != nullptr ? err->message : "not a valid file name";
        if (err != nullptr) g_error_free(err);
        return kelvra::fail(std::move(msg));
    }
    std::string out = uri;
    g_free(uri);
    return out;
}

kelvra::Result<void> build(std::shared_ptr<InputRuntime> self, const SourceKind& kind) {
    // Valid only while self still holds the runtime, so branches that reset or move self must not
    // use rt afterwards.
    InputRuntime& rt = *self;
    return std::visit(
        [&](const auto& k) -> kelvra::Result<void> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, SourceKind::File>) {
                // A file is left paused at its start, while a stream, whose address is already a
                // URI, plays at once.
                return build_playbin(rt, KELVRA_TRY(file_uri(k.path)), true);
            } else if constexpr (std::is_same_v<K, SourceKind::Stream>) {
                return build_playbin(rt, k.url, false);
            } else if constexpr (std::is_same_v<K, SourceKind::Image>) {
                // Pictures and colours need no pipeline: one finished frame is stored and stays
                // until something replaces it.
                auto picture = KELVRA_TRY(load_picture(k.path, rt.width, rt.height));
                rt.frame.put(std::make_shared<const frame::Frame>(std::move(picture)));
                return {};
            } else if constexpr (std::is_same_v<K, SourceKind::Color>) {
                // Red goes into the lowest byte: 255, 128, 0, 255 packs to 0xFF0080FF, which
                // little-endian memory holds in RGBA order. Each byte is widened first, because
                // shifting a promoted int by 24 could reach its sign bit.
                const std::uint32_t pixel = std::uint32_t{k.rgba[0]} | std::uint32_t{k.rgba[1]} << 8 |
                                            std::uint32_t{k.rgba[2]} << 16 | std::uint32_t{k.rgba[3]} << 24;
                rt.frame.put(std::make_shared<const frame::Frame>(frame::Frame::solid(rt.width, rt.height, pixel)));
                return {};
            } else if constexpr (std::is_same_v<K, SourceKind::Title>) {
                return build_title(rt, k);
            } else if constexpr (std::is_same_v<K, SourceKind::DataTitle>) {
                return build_data_title(rt, k);
            } else if constexpr (std::is_same_v<K, SourceKind::Template>) {
                return build_template(rt, k);
            } else if constexpr (std::is_same_v<K, SourceKind::TemplateLive>) {
                return build_template_live(rt, k);
            } else if constexpr (std::is_same_v<K, SourceKind::TestPattern>) {
                return build_test_pattern(rt);
            } else if constexpr (std::is_same_v<K, SourceKind::Screen>) {
                return build_screen(rt);
            } else if constexpr (std::is_same_v<K, SourceKind::SystemAudio>) {
                return build_system_audio(rt);
            } else if constexpr (std::is_same_v<K, SourceKind::Playlist>) {
                // The loop holds the input weakly, so dropping the owner ends it as shutdown does.
                std::weak_ptr<InputRuntime> weak = self;
                // The weak pointer must be taken before this reset. From here on the runtime may
                // be gone at any time unless someone else owns it.
                self.reset();
                return run_playlist(std::move(weak), k.items, k.image_secs, k.looping);
            } else if constexpr (std::is_same_v<K, SourceKind::Camera>) {
                return build_camera(rt, k);
            } else if constexpr (std::is_same_v<K, SourceKind::Microphone>) {
                return build_microphone(rt, k);
            } else if constexpr (std::is_same_v<K, SourceKind::Presentation>) {
                return build_presentation(std::move(self), k);
            } else if constexpr (std::is_same_v<K, SourceKind::Browser>) {
                return build_browser(std::move(self), k);
            } else {
                // The condition depends on K, so it fails only when this branch is compiled for a
                // kind that none of the others handles.
                static_assert(sizeof(K) == 0, "every source kind has a build");
            }
        },
        kind.variant());
}

}  // namespace kelvra_media::input
