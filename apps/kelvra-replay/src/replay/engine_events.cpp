// The engine's list and event operations. Each takes the library lock for its work; the channels are
// touched only after that lock is let go, one at a time.

#include <algorithm>
#include <limits>

#include "replay/engine.hpp"

namespace kelvra_3::replay {

std::optional<std::uint64_t> ReplayEngine::add_list() { return shared_->library.lock()->add_list(); }

void ReplayEngine::remove_list(std::uint64_t id) {
    // The lock must end with this statement, because delete_event locks the library again for each
    // id.
    auto removed = shared_->library.lock()->remove_list(id);
    // Their events left with the list; this only sends channels that played them back to live.
    for (auto event : removed) delete_event(event);
}

void ReplayEngine::rename_list(std::uint64_t id, std::string name) {
    auto library = shared_->library.lock();
    if (auto* l = library->list(id)) l->name = std::move(name);
}

void ReplayEngine::set_active_list(std::uint64_t id) {
    auto library = shared_->library.lock();
    // An unknown id leaves the active list as it was.
    if (library->list(id)) library->active = id;
}

std::uint64_t ReplayEngine::active_list() const { return shared_->library.lock()->active; }

std::vector<events::ListInfo> ReplayEngine::lists() const {
    auto library = shared_->library.lock();
    std::vector<events::ListInfo> out;
    out.reserve(library->lists.size());
    for (const auto& l : library->lists) out.push_back(events::list_info(l));
    return out;
}

void ReplayEngine::rename_event(std::uint64_t id, std::string name) {
    auto library = shared_->library.lock();
    if (auto* e = library->event(id)) e->name = std::move(name);
}

void ReplayEngine::set_tags(std::uint64_t id, std::string_view text) {
    // Parsing needs nothing from the library, so it is done before the lock is taken.
    auto tags = events::parse_tags(text);
    auto library = shared_->library.lock();
    if (auto* e = library->event(id)) e->tags = std::move(tags);
}

void ReplayEngine::set_rating(std::uint64_t id, std::uint8_t rating) {
    auto library = shared_->library.lock();
    // Too high a rating is lowered to kMaxRating, not refused.
    if (auto* e = library->event(id)) e->rating = std::min(rating, events::kMaxRating);
}

void ReplayEngine::set_event_camera(std::uint64_t id, std::uint64_t camera) {
    auto library = shared_->library.lock();
    auto* e = library->event(id);
    // The camera must be one the event has an angle from; otherwise the event keeps its present
    // camera.
    if (e && std::ranges::any_of(e->angles, [&](const events::Angle& a) { return a.camera == camera; }))
        e->camera = camera;
}

// Takes the event out of its list, then resets the channels that use it. The second step runs even
// when the event is not found, which remove_list relies on: its events are already gone by then.
void ReplayEngine::delete_event(std::uint64_t id) {
    {
        // The clips are freed when the last holder (a playout, an export) lets go, outside this lock.
        std::optional<events::Event> gone;
        {
            auto library = shared_->library.lock();
            if (auto place = library->find_event(id)) {
                auto& list = library->lists[place->list].events;
                gone = std::move(list[place->index]);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(place->index));
            }
        }
    }
    for (std::size_t channel : {0, 1}) {
        auto state = shared_->channel(channel).lock();
        auto* clip = std::get_if<Clip>(&state->source);
        bool plays = clip && clip->event == id;
        // Looks at the whole playlist, not just the current item, so a channel is also reset when
        // the event is still to come or has already played. The playlist is then dropped as a
        // whole.
        bool listed = state->playlist &&
                      std::ranges::any_of(state->playlist->items, [&](const auto& item) { return item.event == id; });
        if (plays || listed) {
            // These fields change under one channel lock, so whoever locks the channel next sees
            // either the old playback or the finished return to live.
            state->source = Buffer{};
            state->live = true;
            state->playing = false;
            state->playlist.reset();
        }
    }
}

void ReplayEngine::shift_event(std::uint64_t id, std::int64_t delta) {
    auto library = shared_->library.lock();
    auto place = library->find_event(id);
    if (!place) return;
    // Signed, because delta may be negative. With n = 5 and from = 3 the clamp allows -3 to 1, so
    // a delta of 10 gives to = 4 and a delta of -10 gives to = 0.
    auto n = static_cast<std::int64_t>(library->lists[place->list].events.size());
    auto from = static_cast<std::int64_t>(place->index);
    // Clamped before adding, so no delta can overflow.
    std::int64_t to = from + std::clamp(delta, -from, n - 1 - from);
    library->move_within(place->list, place->index, static_cast<std::size_t>(to));
}

void ReplayEngine::move_event_onto(std::uint64_t id, std::uint64_t target) {
    auto library = shared_->library.lock();
    auto from = library->find_event(id);
    auto to = library->find_event(target);
    // Does nothing when either event is unknown or the two are in different lists; move_event_to
    // is the way across lists.
    if (from && to && from->list == to->list) library->move_within(from->list, from->index, to->index);
}

void ReplayEngine::move_event_to(std::uint64_t id, std::uint64_t list) {
    auto library = shared_->library.lock();
    // Checked before the event is taken out of its list, so an unknown target cannot lose it.
    if (!library->list(list)) return;
    auto place = library->find_event(id);
    if (!place) return;
    auto& from = library->lists[place->list].events;
    events::Event moved = std::move(from[place->index]);
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(place->index));
    // The target may be the list the event came from; the event then just moves to its end.
    library->list(list)->events.push_back(std::move(moved));
}

void ReplayEngine::copy_event_to(std::uint64_t id, std::uint64_t list) {
    auto library = shared_->library.lock();
    const auto* e = library->event(id);
    if (!e || !library->list(list)) return;
    // Copied before the push, since e points into the library and appending to the same list may
    // move the events it holds.
    events::Event copy = *e;
    // Events are looked up by id, so the copy needs its own to be renamed, rated or deleted apart
    // from the original.
    copy.id = library->next_id();
    library->list(list)->events.push_back(std::move(copy));
}

std::vector<events::EventInfo> ReplayEngine::events(std::uint64_t list, std::string_view query,
                                                    std::uint8_t min_rating) const {
    // The export map is copied before the library is locked: the two locks are never held together.
    exports::ExportMap exports = *shared_->exports.lock();
    std::uint32_t fps = shared_->capture.fps;
    auto library = shared_->library.lock();
    std::vector<events::EventInfo> out;
    // The filter hands out pointers to events in the library, so the infos must be built while the
    // lock is still held.
    for (const auto* e : library->filtered(list, query, min_rating)) out.push_back(events::event_info(*e, fps, exports));
    return out;
}

}  // namespace kelvra_3::replay
