#pragma once
// The replay engine as the application owns it. Each operation takes one short lock on the part of
// the shared state it touches and returns at once; the clock thread does all timed work.
//
// Channel arguments: 0 is channel A, any other value channel B. Ids that match nothing make an
// operation do nothing. Camera and output ids come from the handle's counter, list and event ids from
// the library's; both counters hand out 2 first and never reuse an id.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "events/library.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/media/output/output.hpp"
#include "replay/play_state.hpp"
#include "replay/settings.hpp"
#include "replay/shared.hpp"

namespace kelvra_3::replay {

// A camera as the views show it.
struct CameraInfo {
    std::string name;
    std::optional<std::string> status;  // the input's error text, where set-up failures go too
    std::uint64_t id = 0;
    bool sound = false;
    bool operator==(const CameraInfo&) const = default;
};

struct CameraSnapshot {
    std::uint64_t id = 0;
    std::string name;
    std::shared_ptr<store::CameraStore> store;
};

inline constexpr std::size_t kMaxCameras = 8;

// An output as the views show it.
struct OutputInfo {
    std::uint64_t id = 0;
    kelvra_media::output::OutputStatus status;
    bool operator==(const OutputInfo&) const = default;
};

struct EngineOptions {
    // Without the clock nothing is recorded or played out until `start_clock`; tests of the state
    // alone use it, and the probe to let its cameras warm up before tick 0.
    bool clock = true;
};

class ReplayEngine {
public:
    // Builds the shared state with one event list; never fails. Settings the engine cannot run as
    // given are replaced in `capture` with one warning each; `settings()` still returns them as given.
    static ReplayEngine new_(ReplaySettings settings, EngineOptions options = {});

    ReplayEngine(ReplayEngine&& other) noexcept;
    ReplayEngine& operator=(ReplayEngine&& other) noexcept;
    ReplayEngine(const ReplayEngine&) = delete;
    ReplayEngine& operator=(const ReplayEngine&) = delete;
    // Stops every output and clears `running`, joins the clock, shuts the cameras down and waits
    // (bounded) for their disk writers, stops the audio monitor, waits up to 5 s in all for the stopped
    // outputs to finish their files, then removes this run's session folder if nothing is left in it.
    // Folders of earlier runs are never touched.
    ~ReplayEngine();

    const std::shared_ptr<Shared>& shared() const { return shared_; }
    // Starts the "replay" thread of an engine made without it; does nothing when it runs.
    void start_clock();
    ReplaySettings settings() const { return shared_->settings; }

    bool two_channels() const { return shared_->two_channels.load(); }
    void set_two_channels(bool on) { shared_->two_channels.store(on); }
    bool sync_b() const { return shared_->sync_b.load(); }
    void set_sync_b(bool on) { shared_->sync_b.store(on); }

    // ---- cameras
    // Starts the input at the capture size, its store (on disk when the cache is on) and its JPEG
    // encoder; none once eight cameras run. Set-up failures show in the camera's status, and the camera
    // is added anyway. A channel without a camera gets this one.
    std::optional<std::uint64_t> add_camera(std::string name, kelvra_media::input::SourceKind kind);
    // Stops the camera's input; a channel showing it moves to the first remaining camera.
    void remove_camera(std::uint64_t id);
    // The id is not checked; during a playlist the playing item's camera changes too.
    void select_camera(std::size_t channel, std::uint64_t id);
    std::vector<CameraInfo> cameras() const;
    std::vector<std::pair<std::string, kelvra_media::input::SourceKind>> camera_configs() const;
    // Every camera's id, name and store, in order, for copying clips out of the stores.
    std::vector<CameraSnapshot> camera_snapshot() const;

    // ---- outputs and the audio monitor
    // Starts an output of the channel at the capture size and rate; the clock feeds it from the next
    // tick on. A start error comes back unchanged and uses no id.
    kelvra::Result<std::uint64_t> start_output(std::size_t channel, kelvra_media::output::OutputTarget target);
    // Asks the output to finish; it stays listed until it has stopped. Unknown ids do nothing.
    void stop_output(std::uint64_t id);
    // Every output in start order; those that have stopped are dropped here, failed ones stay.
    std::vector<OutputInfo> outputs() const;
    // Stops the audio monitor, then, with `on`, plays the channel on this computer. After an error
    // nothing is monitored.
    kelvra::Result<void> listen(bool on, std::size_t channel);
    // The channel the audio monitor plays (0 or 1), none when it is off.
    std::optional<std::size_t> listening() const;
    // The previews, levels and sequence number of the last tick; pictures are shared, not copied.
    Monitor monitor() const { return *shared_->monitor.lock(); }

    // A copy of the channel's state, its playlist included.
    PlayState play_state(std::size_t channel) const;

    // ---- lists
    // None once there are 20 lists; the new list becomes active.
    std::optional<std::uint64_t> add_list();
    // Refused while only one list exists; a channel playing one of its events goes back to live.
    void remove_list(std::uint64_t id);
    void rename_list(std::uint64_t id, std::string name);
    void set_active_list(std::uint64_t id);
    std::uint64_t active_list() const;
    std::vector<events::ListInfo> lists() const;

    // ---- events
    void rename_event(std::uint64_t id, std::string name);
    void set_tags(std::uint64_t id, std::string_view text);
    // Stored as at most 5.
    void set_rating(std::uint64_t id, std::uint8_t rating);
    // Only a camera among the event's angles becomes its default.
    void set_event_camera(std::uint64_t id, std::uint64_t camera);
    // A channel playing the event, or holding it in its playlist, goes back to live; its marks,
    // position, speeds and camera stay.
    void delete_event(std::uint64_t id);
    // Moves the event within its list by `delta` places, held to the list's ends.
    void shift_event(std::uint64_t id, std::int64_t delta);
    // Within one list only: the event takes the target's place.
    void move_event_onto(std::uint64_t id, std::uint64_t target);
    // To the end of that list, keeping its id.
    void move_event_to(std::uint64_t id, std::uint64_t list);
    // A copy with a new id at the end of that list; the clips are shared, not copied.
    void copy_event_to(std::uint64_t id, std::uint64_t list);
    // The list's events passing the filter, in list order.
    std::vector<events::EventInfo> events(std::uint64_t list, std::string_view query, std::uint8_t min_rating) const;

    // ---- playlists
    // One item per id that names an event (the first in list order), in the given order, with the
    // event's default camera and length. The caller holds the library lock.
    static std::vector<playlist::PlayItem> event_items(const events::Library& library,
                                                       std::span<const std::uint64_t> ids);
    // Plays the events one after another on the channel, cross-fading half a second between them when
    // `fade` is set; ids that name nothing and events of no length are left out. With nothing left the
    // channel is not changed.
    void play_playlist(std::size_t channel, std::span<const std::uint64_t> ids, bool fade);
    // Puts the cursor on the channel and plays its current item from its start at once; speeds, marks
    // and switches stay. An index past the items changes nothing.
    void start_playlist(std::size_t channel, playlist::Cursor cursor);

private:
    explicit ReplayEngine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void drop();

    std::shared_ptr<Shared> shared_;
    std::jthread clock_;  // the "replay" thread; not joinable when it could not be started
    std::uint64_t next_id_ = 1;
};

}  // namespace kelvra_3::replay
