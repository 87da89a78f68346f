// Playlists on a channel. The library lock is held only while the items are built and the channel's
// only inside `start_playlist`; the two are never held together.

#include <algorithm>

#include "replay/engine.hpp"

namespace kelvra_3::replay {

// The caller must hold the library lock during the call. Items keep the order of the ids, a
// repeated id gives a repeated item, and unknown ids are left out.
std::vector<playlist::PlayItem> ReplayEngine::event_items(const events::Library& library,
                                                          std::span<const std::uint64_t> ids) {
    std::vector<playlist::PlayItem> items;
    items.reserve(ids.size());
    for (auto id : ids) {
        if (const auto* e = library.event(id)) items.push_back(playlist::PlayItem{id, e->camera, e->frames});
    }
    return items;
}

void ReplayEngine::play_playlist(std::size_t channel, std::span<const std::uint64_t> ids, bool fade) {
    std::vector<playlist::PlayItem> items = event_items(*shared_->library.lock(), ids);
    // Events without frames have nothing to show, so they never reach the cursor.
    std::erase_if(items, [](const playlist::PlayItem& it) { return it.frames == 0; });
    playlist::Cursor cursor;
    cursor.items = std::move(items);
    cursor.transition = fade ? playlist::fade_length(shared_->capture.fps) : 0;
    start_playlist(channel, std::move(cursor));
}

void ReplayEngine::start_playlist(std::size_t channel, playlist::Cursor cursor) {
    // Also covers an empty playlist, where index 0 is not below size 0. The channel then goes on
    // with what it was doing.
    if (cursor.index >= cursor.items.size()) return;
    const playlist::PlayItem it = cursor.items[cursor.index];
    // One lock spans all the fields, so source, camera, length and playlist change together for
    // anyone else who locks the channel.
    auto state = shared_->channel(channel).lock();
    state->live = false;
    state->playing = true;
    state->source = Clip{it.event};
    state->camera = it.camera;
    state->clip_frames = it.frames;
    state->position = 0.0;
    state->playlist = std::move(cursor);
}

}  // namespace kelvra_3::replay
