// Adding, removing and picking cameras. The camera list and a channel are never locked together.

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "kelvra/i18n/i18n.hpp"
#include "replay/engine.hpp"

namespace kelvra_3::replay {

namespace {

// Numbers camera folders across the process: taken whether or not the folder can be made.
std::atomic<std::uint64_t> g_camera_folders{0};

}  // namespace

std::optional<std::uint64_t> ReplayEngine::add_camera(std::string name, kelvra_media::input::SourceKind kind) {
    // The list lock lasts for this line only, so the slow start of the source below does not hold
    // up other users of the list. At the limit the call returns before an id is used or a pipeline
    // started.
    if (shared_->cameras.lock()->size() >= kMaxCameras) return std::nullopt;
    // start_output draws from the same counter, so a camera and an output of one engine never
    // share an id.
    const std::uint64_t id = ++next_id_;
    const Capture& c = shared_->capture;
    auto input = kelvra_media::input::InputRuntime::start(kind, c.width, c.height);

    std::shared_ptr<store::CameraStore> camera_store;
    if (shared_->session_dir) {
        // The process-wide number keeps folders apart when two engines share a session folder and
        // reach the same id: n = 3 and id = 5 give cam-3-5.
        const std::uint64_t n = g_camera_folders.fetch_add(1);
        auto folder = *shared_->session_dir / fmt::format("cam-{}-{}", n, id);
        store::DiskOptions options;
        // A full disk, say, shows on the camera once; recording goes on in memory.
        options.on_failure = [weak = std::weak_ptr(input)](const std::string& text) {
            // The weak pointer means the callback does not keep the input alive; once the input is
            // gone, the text is dropped.
            if (auto in = weak.lock()) in->set_error(kelvra_i18n::tf("replay.disk_failed", {{"error", text}}));
        };
        auto made = store::CameraStore::with_disk(folder, c.memory_slots, c.retention_frames, c.segment_frames,
                                                  std::move(options));
        if (made) {
            camera_store = *made;
        } else {
            input->set_error(kelvra_i18n::tf("replay.disk_failed", {{"error", made.error().text()}}));
        }
    }
    // Reached without a session folder and also after a failed disk store, so the encoder below
    // has a store to write to in either case.
    if (!camera_store) camera_store = store::CameraStore::memory(c.memory_slots);

    std::optional<jpeg::Encoder> encoder;
    // A failed encoder does not undo the add: the camera joins the list with an empty encoder and
    // the error on its input.
    auto started = jpeg::Encoder::start({c.width, c.height, c.fps, c.jpeg_quality}, camera_store);
    if (started) encoder.emplace(std::move(*started));
    else input->set_error(fmt::format("JPEG: {}", started.error().text()));

    Camera camera{id, std::move(name), std::move(camera_store)};
    camera.kind = std::move(kind);
    camera.input = std::move(input);
    camera.encoder = std::move(encoder);
    camera.frame_duration = c.frame_duration_ns;
    camera.audio = AudioCapture(c.fps);
    // The camera is pushed only when complete, so readers of the list never meet a half-filled
    // one. The lock ends with this statement, before the channels are locked.
    shared_->cameras.lock()->push_back(std::move(camera));

    // Only a channel without a camera takes the new one. The first camera therefore lands on both
    // empty channels, and later ones leave the operator's choice alone.
    for (std::size_t ch : {0, 1}) {
        auto state = shared_->channel(ch).lock();
        if (!state->camera) state->camera = id;
    }
    return id;
}

void ReplayEngine::remove_camera(std::uint64_t id) {
    std::optional<Camera> gone;
    std::optional<std::uint64_t> replacement;
    {
        auto cameras = shared_->cameras.lock();
        auto it = std::ranges::find(*cameras, id, &Camera::id);
        if (it != cameras->end()) {
            // Moved out, not just erased, so that the camera is not torn down while the list is
            // locked.
            gone = std::move(*it);
            cameras->erase(it);
        }
        // Read after the erase, so it cannot name the removed camera. It stays empty when the last
        // camera goes; the channels then have none until add_camera fills them.
        if (!cameras->empty()) replacement = cameras->front().id;
    }
    // Its pipelines stop outside the list lock; its store's disk writer finishes on its own.
    if (gone && gone->input) gone->input->shutdown();
    gone.reset();
    for (std::size_t ch : {0, 1}) {
        auto state = shared_->channel(ch).lock();
        if (state->camera == id) state->camera = replacement;
    }
}

void ReplayEngine::select_camera(std::size_t channel, std::uint64_t id) {
    auto state = shared_->channel(channel).lock();
    state->camera = id;
    // The current playlist item takes the camera too, so item and channel agree on the angle; the
    // other items keep theirs.
    if (state->playlist && state->playlist->index < state->playlist->items.size())
        state->playlist->items[state->playlist->index].camera = id;
}

std::vector<CameraInfo> ReplayEngine::cameras() const {
    auto cameras = shared_->cameras.lock();
    std::vector<CameraInfo> out;
    for (const auto& c : *cameras)
        out.push_back(CameraInfo{c.name, c.input ? c.input->error_text() : std::nullopt, c.id, c.sound});
    return out;
}

// Gives, in list order, the two arguments add_camera takes, so the pairs can be fed back to it;
// the cameras then get new ids.
std::vector<std::pair<std::string, kelvra_media::input::SourceKind>> ReplayEngine::camera_configs() const {
    auto cameras = shared_->cameras.lock();
    std::vector<std::pair<std::string, kelvra_media::input::SourceKind>> out;
    for (const auto& c : *cameras) out.emplace_back(c.name, c.kind);
    return out;
}

std::vector<CameraSnapshot> ReplayEngine::camera_snapshot() const {
    auto cameras = shared_->cameras.lock();
    std::vector<CameraSnapshot> out;
    for (const auto& c : *cameras) out.push_back(CameraSnapshot{c.id, c.name, c.store});
    return out;
}

}  // namespace kelvra_3::replay
