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

#include <filesystem>

#include "events/library.hpp"
#include "export/mp4_writer.hpp"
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
    // Encoder lookup and time limits of exports.
    exports::Seams exports;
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

    // ---- transport. Each change is picked up by the clock at its next tick.
    // From live, playback starts five seconds before the live point. Starting with a target below
    // 0.01 in size plays at normal speed.
    void toggle_play(std::size_t channel);
    void pause(std::size_t channel);
    // One rung up (direction > 0) or down the speed ladder −4 … 4; crossing zero stops the channel.
    void shuttle(std::size_t channel, std::int32_t direction);
    // The target, held to [−4, 4]; while ramping and playing only the target moves.
    void set_speed(std::size_t channel, float speed);
    // The target plus `delta`, to hundredths.
    void nudge_speed(std::size_t channel, float delta);
    // Pauses `seconds` away from the current position (a playlist's item becomes the clip), clamped.
    void jump(std::size_t channel, float seconds);
    // Keeps the position inside the clip or the replayable buffer.
    void clamp(std::size_t channel);
    // To a fraction of the clip or of the buffer range; 1 reaches the newest frame.
    void scrub(std::size_t channel, float fraction);
    void toggle_quad(std::size_t channel);
    void toggle_ramp(std::size_t channel);
    void toggle_blend(std::size_t channel);
    // The live point (live or on a clip) or the buffer position; a mark past the other clears it.
    void mark_in(std::size_t channel);
    void mark_out(std::size_t channel);
    void clear_marks(std::size_t channel);
    // Back to the newest pictures; position, speeds, marks and switches stay.
    void go_live(std::size_t channel);
    // Plays the event's clip from its start; unknown ids change nothing.
    void play_event(std::size_t channel, std::uint64_t id);
    // A cut playlist of one item per angle of the event.
    void play_all_angles(std::size_t channel, std::uint64_t id);
    // Steps whole frames and pauses: from live at the live point, during a playlist from the current
    // item's position; never below 0, then clamped.
    void step(std::size_t channel, std::int64_t n);

    // ---- saving
    // The buffer indexes that can still be replayed: (oldest, newest); (0, 0) before the first tick.
    std::pair<std::uint64_t, std::uint64_t> buffer_range() const;
    // Saves [max(start, oldest), end] as an event of every camera in the active list; false with no
    // cameras or fewer than two frames. With a disk-cached camera the copy runs on its own thread and
    // the event appears when it is done.
    bool save_range(std::size_t channel, std::uint64_t start, std::uint64_t end);
    // The marked range, or the 8 seconds up to the live point or position; clears the marks when saved.
    bool save_event(std::size_t channel);
    // The last `seconds` up to the live point or position; the marks stay.
    bool save_last(std::size_t channel, std::uint32_t seconds);

    // ---- exports
    // Renders the event's clip to an MP4 file on its own thread at `speed` (held to [0.1, 4]); the
    // export map follows it under the event's key. An event of no length starts nothing.
    void export_event(std::uint64_t id, std::filesystem::path path, float speed, bool smooth);
    // The events one after another as one reel, cross-fading half a second with `fade`; unknown ids
    // and empty events are left out, and with nothing left nothing starts.
    void export_playlist(std::span<const std::uint64_t> ids, bool fade, std::filesystem::path path, float speed,
                         bool smooth);
    // Starts an export of the cursor's items under `key`; nothing for no items.
    void start_export(exports::ExportKey key, playlist::Cursor cursor, std::filesystem::path path, float speed,
                      bool smooth);
    exports::ExportMap exports() const;
    // Writes the channel's last program picture as a PNG on its own thread; false when the channel has
    // none yet. Write failures are only logged.
    bool save_still(std::size_t channel, std::filesystem::path path);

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
    void leave_live(std::size_t channel);
    // Where a mark or a save ends: the live point when live or on a clip, else the position.
    std::uint64_t mark_point(std::size_t channel) const;
    std::uint64_t save_end(std::size_t channel) const;
    void drop();

    std::shared_ptr<Shared> shared_;
    std::jthread clock_;  // the "replay" thread; not joinable when it could not be started
    std::uint64_t next_id_ = 1;
};

}  // namespace kelvra_3::replay
