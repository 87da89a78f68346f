// The process-wide device monitor, device lists and name matching, and the camera and microphone
// pipelines built from them.
#include "kelvra/media/input/devices.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "internal.hpp"
#include "kind_builds.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/threads/threads.hpp"

namespace kelvra_media::input::devices {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLog = "kelvra_media::input::devices";

// Written once, by the "devices" thread, with a monitor that started; never emptied. Left to the end of
// the process on purpose: the monitor runs as long as the process does.
struct MonitorSlot {
    std::mutex lock;
    GstPtr<GstDeviceMonitor> monitor;
};

MonitorSlot& slot() {
    static auto* s = new MonitorSlot;
    return *s;
}

void run_monitor() {
    // The monitor never starts GStreamer itself: a program that failed to start it runs without devices.
    if (!gst_is_initialized()) return;
    // Rank 0 keeps a provider out of every monitor: PipeWire and libcamera would list the same cameras and
    // microphones a second time next to v4l2 and PulseAudio.
    for (const char* name : {"pipewiredeviceprovider", "libcameraprovider"}) {
        if (GstPtr<GstDeviceProviderFactory> factory(gst_device_provider_factory_find(name)); factory)
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory.get()), GST_RANK_NONE);
    }
    auto monitor = GstPtr<GstDeviceMonitor>::sink(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), std::string(kVideoSource).c_str(), nullptr);
    gst_device_monitor_add_filter(monitor.get(), std::string(kAudioSource).c_str(), nullptr);
    if (!gst_device_monitor_start(monitor.get())) {
        kelvra::log::get(kLog)->warn("device monitor could not start");
        return;
    }
    std::lock_guard guard(slot().lock);
    slot().monitor = std::move(monitor);
}

std::string display_name(GstDevice* device) {
    gchar* name = gst_device_get_display_name(device);
    std::string out = name != nullptr ? name : "";
    g_free(name);
    return out;
}

// PulseAudio marks the monitor of each sound output this way: what the computer plays, not a microphone.
bool is_output_monitor(GstDevice* device) {
    GstStructure* props = gst_device_get_properties(device);
    if (props == nullptr) return false;
    const gchar* value = gst_structure_has_field_typed(props, "device.class", G_TYPE_STRING)
                             ? gst_structure_get_string(props, "device.class")
                             : nullptr;
    const bool monitor = value != nullptr && std::string_view(value) == "monitor";
    gst_structure_free(props);
    return monitor;
}

// One code point of UTF-8 at `at`, with its length; a byte that starts no valid sequence comes back as
// U+FFFD of length 1.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = b0 >= 0xF5 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (len == 0 || at + len > s.size()) return {0xFFFD, 1};
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
    return {c, len};
}

constexpr std::array<std::string_view, 7> kStopWords = {"usb", "the", "v4l2", "video", "audio", "camera", "webcam"};

}  // namespace

void init() {
    static std::once_flag once;
    // Without a thread there is no monitor: lists stay empty and lookups report the device as not found.
    std::call_once(once, [] { (void)threads::spawn("devices", run_monitor); });
}

bool ready() {
    std::lock_guard guard(slot().lock);
    return static_cast<bool>(slot().monitor);
}

bool wait_ready(std::chrono::milliseconds timeout, const std::atomic<bool>* stop) {
    init();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready() && std::chrono::steady_clock::now() < deadline && !(stop && stop->load()))
        std::this_thread::sleep_for(50ms);
    return ready();
}

std::vector<DevicePtr> devices(std::string_view device_class) {
    init();
    const std::string cls(device_class);
    std::vector<DevicePtr> out;
    std::lock_guard guard(slot().lock);
    if (!slot().monitor) return out;
    GList* all = gst_device_monitor_get_devices(slot().monitor.get());
    for (GList* l = all; l != nullptr; l = l->next) {
        auto* device = GST_DEVICE(l->data);
        if (gst_device_has_classes(device, cls.c_str())) out.push_back(DevicePtr::ref(device));
    }
    g_list_free_full(all, gst_object_unref);
    return out;
}

std::vector<std::string> list(std::string_view device_class) {
    std::vector<std::string> names;
    for (const auto& device : devices(device_class)) {
        if (is_output_monitor(device.get())) continue;
        std::string name = display_name(device.get());
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

kelvra::Result<ElementPtr> create_element(std::string_view name, std::string_view device_class,
                                          const std::atomic<bool>* stop) {
    (void)wait_ready(10s, stop);
    for (const auto& device : devices(device_class)) {
        if (display_name(device.get()) != name) continue;
        auto element = ElementPtr::sink(gst_device_create_element(device.get(), nullptr));
        if (!element) return kelvra::fail("Failed to create element for device");
        return element;
    }
    return kelvra::failf("device not found: {}", name);
}

std::optional<std::string> matching_microphone(std::string_view camera) {
    return best_match(camera, list(kAudioSource));
}

std::vector<std::string> words(std::string_view name) {
    const std::string lower = kelvra::unicode::to_lower(name);
    std::vector<std::string> out;
    std::string piece;
    auto finish = [&] {
        if (piece.size() >= 3 && std::find(kStopWords.begin(), kStopWords.end(), piece) == kStopWords.end())
            out.push_back(piece);
        piece.clear();
    };
    for (std::size_t at = 0; at < lower.size();) {
        auto [c, len] = decode(lower, at);
        if (kelvra::unicode::is_alnum(c)) piece.append(lower, at, len);
        else finish();
        at += len;
    }
    finish();
    return out;
}

std::optional<std::string> best_match(std::string_view camera, const std::vector<std::string>& candidates) {
    const auto camera_words = words(camera);
    const std::string* best = nullptr;
    std::size_t best_score = 0;
    for (const auto& candidate : candidates) {
        std::size_t score = 0;
        for (const auto& w : words(candidate))
            if (std::find(camera_words.begin(), camera_words.end(), w) != camera_words.end()) ++score;
        if (best == nullptr || score >= best_score) {
            best = &candidate;
            best_score = score;
        }
    }
    if (best == nullptr || best_score == 0) return std::nullopt;
    return *best;
}

}  // namespace kelvra_media::input::devices

namespace kelvra_media::input {

namespace {

// The bin takes a reference of its own; ours goes when `element` does.
kelvra::Result<void> add(GstElement* pipeline, const devices::ElementPtr& element) {
    if (!gst_bin_add(GST_BIN(pipeline), element.get())) return kelvra::fail(std::string(kAddFailed));
    return {};
}

}  // namespace

kelvra::Result<void> build_camera(InputRuntime& self, const SourceKind::Camera& kind) {
    auto video = devices::create_element(kind.device, devices::kVideoSource, &self.stop->flag());
    if (!video) return std::unexpected(video.error());
    NewPipeline pipeline;
    if (auto r = add(pipeline.p.get(), *video); !r) return r;
    if (auto r = attach_video(self, pipeline.p.get(), video->get()); !r) return r;
    if (kind.audio && !kind.audio->empty()) {
        // A camera whose microphone is missing still runs, without sound.
        if (auto audio = devices::create_element(*kind.audio, devices::kAudioSource, &self.stop->flag()); !audio) {
            kelvra::log::get(kLogTarget)->warn("camera audio {}: {:#}", *kind.audio, audio.error());
        } else {
            if (auto r = add(pipeline.p.get(), *audio); !r) return r;
            if (auto r = attach_audio(self, pipeline.p.get(), audio->get()); !r) return r;
        }
    }
    return run(self, pipeline.release());
}

kelvra::Result<void> build_microphone(InputRuntime& self, const SourceKind::Microphone& kind) {
    auto audio = devices::create_element(kind.device, devices::kAudioSource, &self.stop->flag());
    if (!audio) return std::unexpected(audio.error());
    NewPipeline pipeline;
    if (auto r = add(pipeline.p.get(), *audio); !r) return r;
    if (auto r = attach_audio(self, pipeline.p.get(), audio->get()); !r) return r;
    return run(self, pipeline.release());
}

}  // namespace kelvra_media::input
