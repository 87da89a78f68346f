/*
 * Keeps the event lists and answers lookups, searches and edits on them. Each list owns its events
 * in order, and lists and events are found by id through a linear scan. The pointers handed out
 * point into these vectors, so they hold only until a list or event is added, moved or removed.
 * `active` names one list by id; adding a list switches to it, and removing the active one falls
 * back to the first list left.
 */
#include "events/library.hpp"

#include <algorithm>
#include <cmath>

#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_3::events {

namespace {

// Folds only A to Z, so `Goal` equals `GOAL` while accented letters must match exactly. The sizes
// are compared first because `std::equal` would otherwise read past the end of a shorter `b`.
bool equal_ascii_fold(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return fold(x) == fold(y);
           });
}

// Trims the ends and leaves one space between words: `  near   post ` becomes `near post`. A piece
// of white space alone becomes empty, which `parse_tags` skips.
std::string collapse_white(std::string_view piece) {
    std::string out;
    for (auto word : kelvra::unicode::words(piece)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace

store::Bytes clip_record(const Event& event, std::uint64_t camera, std::uint64_t index, std::uint8_t track) {
    if (event.angles.empty()) return nullptr;
    auto it = std::ranges::find(event.angles, camera, &Angle::camera);
    // A camera the event has no angle for falls back to the first angle, so the caller still gets
    // a picture or sound.
    const Angle& angle = it != event.angles.end() ? *it : event.angles.front();
    const auto& records = track == 0 ? angle.video : angle.audio;
    // An index past the last record gives null, which lets a caller read upwards until nothing
    // comes back.
    return index < records.size() ? records[index] : nullptr;
}

// Splits at `#`, `,` and `;`, so a tag may contain spaces. `#goal, Corner;GOAL` gives `goal` and
// `Corner`: the piece before `#` is empty, and the last repeats the first, whose spelling is kept.
std::vector<std::string> parse_tags(std::string_view text) {
    std::vector<std::string> tags;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find_first_of("#,;", begin);
        if (end == std::string_view::npos) end = text.size();
        std::string tag = collapse_white(text.substr(begin, end - begin));
        // Steps past the separator. After the last piece this is beyond the text's size, which
        // ends the loop.
        begin = end + 1;
        if (tag.empty()) continue;
        if (std::ranges::any_of(tags, [&](const std::string& kept) { return equal_ascii_fold(kept, tag); })) continue;
        if (tags.size() >= kMaxTags) continue;
        tags.push_back(std::move(tag));
    }
    return tags;
}

// Every word of the query must occur somewhere in the name or in a tag, as part of a word and in
// any case. An empty query leaves only the rating to decide.
bool Event::matches(std::string_view query, std::uint8_t min_rating) const {
    if (rating < min_rating) return false;
    auto words = kelvra::unicode::words(query);
    if (words.empty()) return true;
    std::string lower_name = kelvra::unicode::to_lower(name);
    std::vector<std::string> lower_tags;
    lower_tags.reserve(tags.size());
    for (const auto& tag : tags) lower_tags.push_back(kelvra::unicode::to_lower(tag));
    for (auto word : words) {
        // Lets `#goal` find the tag `goal`, which is stored without its sign. For a word of only
        // `#` the search finds nothing, the minimum takes the whole word away, and it is then
        // skipped.
        word.remove_prefix(std::min(word.find_first_not_of('#'), word.size()));
        if (word.empty()) continue;
        std::string needle = kelvra::unicode::to_lower(word);
        bool found = lower_name.find(needle) != std::string::npos ||
                     std::ranges::any_of(lower_tags, [&](const std::string& t) { return t.find(needle) != std::string::npos; });
        if (!found) return false;
    }
    return true;
}

std::optional<std::uint64_t> Library::add_list() {
    if (lists.size() >= kMaxLists) return std::nullopt;
    std::uint64_t id = next_id();
    // The number in the name is the count, not the id: after one of two lists is removed, the next
    // is numbered 2 again. Only the id tells lists apart.
    lists.push_back(EventList{kelvra_i18n::tf("replay.list_n", {{"n", lists.size() + 1}}), {}, id});
    active = id;
    return id;
}

// `to` is the place after the event has been taken out. In A B C D, moving 0 to 2 leaves B C D and
// then gives B C A D.
void Library::move_within(std::size_t list, std::size_t from, std::size_t to) {
    if (list >= lists.size() || from == to) return;
    auto& events = lists[list].events;
    if (from >= events.size()) return;
    Event moved = std::move(events[from]);
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(from));
    // A target past the end puts the event last.
    to = std::min(to, events.size());
    events.insert(events.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

// Returns the ids of the events that went with the list; the result is also empty when nothing was
// removed or the list had no events.
std::vector<std::uint64_t> Library::remove_list(std::uint64_t id) {
    std::vector<std::uint64_t> removed;
    if (lists.size() < 2) return removed;
    // Removing every list would leave the library without one; the last is kept whatever its id.
    auto keep = [&](const EventList& l) { return l.id != id; };
    if (std::ranges::none_of(lists, keep)) return removed;
    std::vector<EventList> kept;
    kept.reserve(lists.size());
    for (auto& l : lists) {
        if (keep(l)) {
            kept.push_back(std::move(l));
        } else {
            for (const auto& e : l.events) removed.push_back(e.id);
        }
    }
    lists = std::move(kept);
    // Looked up after the swap, so `active` changes only when its own list is gone.
    if (!list(active)) active = lists.front().id;
    return removed;
}

// The pointers refer to the library's own events and keep list order. An unknown list id gives an
// empty result.
std::vector<const Event*> Library::filtered(std::uint64_t id, std::string_view query, std::uint8_t min_rating) const {
    std::vector<const Event*> out;
    if (const auto* l = list(id)) {
        for (const auto& e : l->events)
            if (e.matches(query, min_rating)) out.push_back(&e);
    }
    return out;
}

std::optional<Place> Library::find_event(std::uint64_t id) const {
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const auto& events = lists[i].events;
        for (std::size_t j = 0; j < events.size(); ++j)
            if (events[j].id == id) return Place{i, j};
    }
    return std::nullopt;
}

Event* Library::event(std::uint64_t id) {
    auto place = find_event(id);
    return place ? &lists[place->list].events[place->index] : nullptr;
}

const Event* Library::event(std::uint64_t id) const {
    auto place = find_event(id);
    return place ? &lists[place->list].events[place->index] : nullptr;
}

EventList* Library::list(std::uint64_t id) {
    auto it = std::ranges::find(lists, id, &EventList::id);
    return it == lists.end() ? nullptr : &*it;
}

const EventList* Library::list(std::uint64_t id) const {
    auto it = std::ranges::find(lists, id, &EventList::id);
    return it == lists.end() ? nullptr : &*it;
}

ListInfo list_info(const EventList& list) { return ListInfo{list.name, list.id, list.events.size()}; }

EventInfo event_info(const Event& e, std::uint32_t fps, const exports::ExportMap& exports) {
    EventInfo info;
    info.name = e.name;
    info.tags = e.tags;
    for (const auto& a : e.angles) info.angles.emplace_back(a.camera, a.name);
    // A rate of 0 counts as 1 to avoid dividing by zero. At 50 frames per second, 150 frames give
    // 3e9 nanoseconds, which is three seconds.
    double ns = static_cast<double>(e.frames) / std::max<std::uint32_t>(fps, 1) * 1e9;
    // Saturates rather than wrapping for lengths no recording reaches (about 292 years).
    info.duration = ns < 9.2e18 ? std::chrono::nanoseconds(std::llround(ns)) : std::chrono::nanoseconds::max();
    info.time = clock_text(e.time);
    info.id = e.id;
    info.camera = e.camera;
    info.start = e.start;
    info.frames = e.frames;
    info.rating = e.rating;
    // Without an entry for this event the export state keeps its default.
    if (auto it = exports.find(exports::key::Event{e.id}); it != exports.end()) info.export_state = it->second;
    return info;
}

}  // namespace kelvra_3::events
