#pragma once
// The event library: saved moments ("events") in named lists, one list active for new saves.
//
// Every record here is a plain value. An event's clips are shared byte blocks, so copying an event
// (into another list, into an export) copies references, never pictures. The library lives in memory
// only, behind one mutex of the engine's shared state; the engine's operations do the locking.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events/local_time.hpp"
#include "export/export_state.hpp"
#include "store/bytes.hpp"

namespace kelvra_3::events {

inline constexpr std::size_t kMaxLists = 20;
inline constexpr std::size_t kMaxTags = 12;
inline constexpr std::uint8_t kMaxRating = 5;

// One camera's clip of an event: entry k is what the camera's store held at buffer index start + k
// (null where it held nothing).
struct Angle {
    std::string name;  // the camera's name at save time
    std::vector<store::Bytes> video;  // JPEG pictures
    std::vector<store::Bytes> audio;  // 16-bit sound blocks
    std::uint64_t camera = 0;
    bool operator==(const Angle&) const = default;
};

struct Event {
    std::string name;
    std::vector<std::string> tags;  // at most kMaxTags, no two equal ignoring ASCII case
    std::vector<Angle> angles;  // one per camera at save time, in camera order
    LocalTime time;  // when it was saved
    std::uint64_t id = 0;
    std::uint64_t camera = 0;  // the default angle: always one of `angles`' cameras
    std::uint64_t frames = 0;  // clip length; the length of every angle's lists
    std::uint64_t start = 0;  // buffer index of the clip's first frame
    std::uint8_t rating = 0;  // 0 to 5 stars

    // At least `min_rating`, and every white-space-separated word of `query` (leading '#' removed,
    // lower-cased) found in the lower-cased name or in one lower-cased tag. A blank query passes all.
    bool matches(std::string_view query, std::uint8_t min_rating) const;

    bool operator==(const Event&) const = default;
};

struct EventList {
    std::string name;
    std::vector<Event> events;  // display order
    std::uint64_t id = 0;
    bool operator==(const EventList&) const = default;
};

// What the event's clip holds for a camera at an offset: the angle of that camera, else the event's
// first angle; null outside the clip or where nothing was stored. Track 0 is pictures, 1 sound.
store::Bytes clip_record(const Event& event, std::uint64_t camera, std::uint64_t index, std::uint8_t track);

// Tags from what the operator typed: pieces split at '#', ',' and ';', white space collapsed to one
// blank, empty pieces and repeats (ASCII letters folded) dropped, the first kMaxTags kept as typed.
std::vector<std::string> parse_tags(std::string_view text);

// Where an event sits.
struct Place {
    std::size_t list = 0;
    std::size_t index = 0;
};

struct Library {
    std::vector<EventList> lists;  // never empty once the engine made its first list
    std::uint64_t active = 0;  // the list that receives saved events
    std::uint64_t last_id = 1;  // lists and events draw ids from it: the first is 2
    std::uint64_t saved_count = 0;  // numbers the default event names

    // A new empty list named "List n" (n = lists before it + 1), made active; none at kMaxLists.
    std::optional<std::uint64_t> add_list();
    // Moves the event at `from` so that it ends at `to` (an index counted after the removal).
    void move_within(std::size_t list, std::size_t from, std::size_t to);
    // Removes every list with that id and gives back the ids of the events that went with it; the
    // first remaining list becomes active when the active one went. The last list is never removed.
    std::vector<std::uint64_t> remove_list(std::uint64_t id);
    // The events of that list passing `Event::matches`, in list order; none for an unknown list.
    std::vector<const Event*> filtered(std::uint64_t list, std::string_view query, std::uint8_t min_rating) const;

    // The first event with that id, searching lists in order and each list's events in order.
    std::optional<Place> find_event(std::uint64_t id) const;
    Event* event(std::uint64_t id);
    const Event* event(std::uint64_t id) const;
    EventList* list(std::uint64_t id);
    const EventList* list(std::uint64_t id) const;
    // Raises `last_id` and hands it out.
    std::uint64_t next_id() { return ++last_id; }
};

// Snapshots for the views.
struct ListInfo {
    std::string name;
    std::uint64_t id = 0;
    std::size_t count = 0;
    bool operator==(const ListInfo&) const = default;
};

struct EventInfo {
    std::string name;
    std::vector<std::string> tags;
    std::vector<std::pair<std::uint64_t, std::string>> angles;  // (camera id, camera name)
    std::chrono::nanoseconds duration{0};  // frames ÷ fps
    std::string time;  // "HH:MM:SS" at save time, in its own offset
    std::uint64_t id = 0;
    std::uint64_t camera = 0;
    std::uint64_t start = 0;
    std::uint64_t frames = 0;
    std::uint8_t rating = 0;
    std::optional<exports::ExportState> export_state;  // this event's clip export, when there is one
    bool operator==(const EventInfo&) const = default;
};

ListInfo list_info(const EventList& list);
// `exports` is a copy of the engine's export map.
EventInfo event_info(const Event& event, std::uint32_t fps, const exports::ExportMap& exports);

}  // namespace kelvra_3::events
