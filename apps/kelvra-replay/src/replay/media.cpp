/*
 * Finds stored picture and sound records for a source, camera and index, either in an export's own
 * event list or in the engine's shared state. Both paths split on the source: a clip is looked up
 * through its event, while the buffer is read from a camera's store, which only the shared state
 * has. Picture and sound differ just in the track number passed down, 0 or 1. A failed lookup
 * gives a null record or an empty list, not an error.
 */
#include "replay/media.hpp"

#include <algorithm>

#include "replay/shared.hpp"

namespace kelvra_3::replay {

namespace {

// The result points into the vector and is good only while that vector is unchanged. With
// duplicate ids the first event wins.
const events::Event* find(const std::vector<events::Event>& events, std::uint64_t id) {
    auto it = std::ranges::find(events, id, &events::Event::id);
    return it == events.end() ? nullptr : &*it;
}

std::vector<std::uint64_t> angle_ids(const events::Event& e) {
    std::vector<std::uint64_t> ids;
    ids.reserve(e.angles.size());
    for (const auto& a : e.angles) ids.push_back(a.camera);
    return ids;
}

store::Bytes clip_lookup(const std::vector<events::Event>& events, const Source& source, std::uint64_t camera,
                         std::uint64_t index, std::uint8_t track) {
    const auto* clip = std::get_if<Clip>(&source);
    if (!clip) return nullptr;
    const auto* e = find(events, clip->event);
    return e ? events::clip_record(*e, camera, index, track) : nullptr;
}

}  // namespace

store::Bytes Clips::video(const Source& source, std::uint64_t camera, std::uint64_t index) const {
    return clip_lookup(events, source, camera, index, 0);
}

store::Bytes Clips::audio(const Source& source, std::uint64_t camera, std::uint64_t index) const {
    return clip_lookup(events, source, camera, index, 1);
}

std::vector<std::uint64_t> Clips::angles(const Source& source) const {
    const auto* clip = std::get_if<Clip>(&source);
    const auto* e = clip ? find(events, clip->event) : nullptr;
    return e ? angle_ids(*e) : std::vector<std::uint64_t>{};
}

namespace {

store::Bytes shared_lookup(Shared& shared, const Source& source, std::uint64_t camera, std::uint64_t index,
                           std::uint8_t track) {
    if (const auto* clip = std::get_if<Clip>(&source)) {
        // Held until the record has been fetched, because `e` points into the library.
        auto library = shared.library.lock();
        const auto* e = library->event(clip->event);
        return e ? events::clip_record(*e, camera, index, track) : nullptr;
    }
    // Copying the shared pointer keeps the store alive if its camera is removed meanwhile, so the
    // read below needs no camera lock.
    std::shared_ptr<store::CameraStore> store;
    {
        auto cameras = shared.cameras.lock();
        auto it = std::ranges::find(*cameras, camera, &Camera::id);
        if (it == cameras->end() || !it->store) return nullptr;
        store = it->store;
    }
    return store->get(track, index);
}

}  // namespace

store::Bytes Shared::video(const Source& source, std::uint64_t camera, std::uint64_t index) {
    return shared_lookup(*this, source, camera, index, 0);
}

store::Bytes Shared::audio(const Source& source, std::uint64_t camera, std::uint64_t index) {
    return shared_lookup(*this, source, camera, index, 1);
}

std::vector<std::uint64_t> Shared::angles(const Source& source) {
    if (const auto* clip = std::get_if<Clip>(&source)) {
        auto locked = library.lock();
        const auto* e = locked->event(clip->event);
        return e ? angle_ids(*e) : std::vector<std::uint64_t>{};
    }
    // The `this->` is required: the local variable of the same name is already in scope within its
    // own initialiser.
    auto cameras = this->cameras.lock();
    std::vector<std::uint64_t> ids;
    for (const auto& c : *cameras) ids.push_back(c.id);
    return ids;
}

}  // namespace kelvra_3::replay
