#pragma once
// The replay engine's shared state: one record held by the engine handle, the clock thread and the
// short-lived save, still and export threads, which lives until the last of them lets go. Each field
// that changes has its own lock or is atomic, and is held only to copy or change a few values.
//
// Lock order, outer first: channel B before channel A (only while B follows A); a channel before
// `outputs`, `listener`, `program` or `monitor`; `outputs` and `listener` are never held together. `library` and `exports` are never held together, nor with any
// other lock here. Engine operations take one lock at a time.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/library.hpp"
#include "export/export_state.hpp"
#include "export/mp4_writer.hpp"
#include "kelvra/core/locked.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/output/output.hpp"
#include "replay/play_state.hpp"
#include "replay/settings.hpp"
#include "jpeg/encoder.hpp"
#include "listen/listener.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/media/input/source_kind.hpp"
#include "replay/sound.hpp"
#include "store/camera_store.hpp"

namespace kelvra_3::replay {

using kelvra::Locked;
using FrameRef = std::shared_ptr<const kelvra_media::frame::Frame>;

// Preview pictures and levels for the views, replaced piece by piece every tick.
struct Monitor {
    std::map<std::uint64_t, FrameRef> cameras;  // each camera's newest picture, 320 pixels wide
    std::map<std::uint64_t, float> levels;  // peak of each camera's sound block of the last tick
    std::uint64_t seq = 0;  // raised once per tick
    std::array<FrameRef, 2> channels;  // channel A and B, at most 960 pixels wide
    std::array<float, 2> channel_levels{};
};

// One recording camera: its running input, its store and the encoder that files its pictures.
struct Camera {
    std::uint64_t id = 0;
    std::string name;
    std::shared_ptr<store::CameraStore> store;
    kelvra_media::input::SourceKind kind;
    std::shared_ptr<kelvra_media::input::InputRuntime> input;
    std::optional<jpeg::Encoder> encoder;  // none when it could not be built: no pictures are stored
    std::uint64_t frame_duration = 0;  // ns; tick t is stamped t × frame_duration
    AudioCapture audio{30};
    bool sound = false;  // the camera delivers sound
};

// A running channel output.
struct OutputEntry {
    std::uint64_t id = 0;
    std::size_t channel = 0;  // 0 or 1
    kelvra_media::output::Output output;
};

// The audio monitor and the channel it plays (0 or 1).
struct ListenSlot {
    std::size_t channel = 0;
    listen::Listener listener;
};

struct Shared {
    Shared(ReplaySettings settings, std::optional<std::filesystem::path> session_dir)
        : settings(std::move(settings)), capture(derive(this->settings)), session_dir(std::move(session_dir)) {}

    const ReplaySettings settings;  // as given; never changes
    const Capture capture;  // what the engine runs with
    // With the disk cache: the cache root's "session-<pid>". The cameras' caches create it.
    const std::optional<std::filesystem::path> session_dir;

    Locked<std::vector<Camera>> cameras;  // in the order they were added
    // Ticks begun; only the clock thread advances it.
    std::atomic<std::uint64_t> head{0};
    std::array<Locked<PlayState>, 2> channels;  // A, B
    Locked<std::vector<OutputEntry>> outputs;  // start order
    Locked<std::optional<ListenSlot>> listener;
    Locked<events::Library> library;
    Locked<Monitor> monitor;
    Locked<std::array<FrameRef, 2>> program;  // the last full-size picture of A and of B
    Locked<exports::ExportMap> exports;
    exports::Seams export_seams;  // set before any export starts; never changes after
    std::atomic<bool> running{true};  // the clock runs while it is set
    std::atomic<bool> two_channels{true};  // channel B is stepped, composed and output
    std::atomic<bool> sync_b{false};  // channel B follows channel A

    // Channel A for 0, B for anything else.
    Locked<PlayState>& channel(std::size_t channel) { return channels[channel_slot(channel)]; }

    // Stored records as playout finds them: a clip's from the first event with its id (the angle of
    // that camera, else the event's first), the buffer's from the first camera with that id. Each takes
    // the library or camera lock only for the lookup; stores are read outside it. Null for nothing.
    store::Bytes video(const Source& source, std::uint64_t camera, std::uint64_t index);
    store::Bytes audio(const Source& source, std::uint64_t camera, std::uint64_t index);
    // The camera ids a source offers: a clip's angles in angle order, or every camera in camera order.
    std::vector<std::uint64_t> angles(const Source& source);
};

}  // namespace kelvra_3::replay
