/*
 * Works on the shared engine state under the lock of the part it touches; the stroke writers raise
 * the version while still holding theirs.
 */
#include "engine/frames.hpp"

namespace kelvra_1::engine {

void Frames::add_stroke(Stroke stroke) const {
    auto strokes = shared_->strokes.lock();
    // With 500 strokes held this erases 500 - 500 + 1 = 1, leaving room for the new one.
    if (strokes->size() >= kMaxStrokes) strokes->erase(strokes->begin(), strokes->begin() + (strokes->size() - kMaxStrokes + 1));
    strokes->push_back(std::move(stroke));
    shared_->strokes_version.fetch_add(1);
}

void Frames::clear_strokes() const {
    auto strokes = shared_->strokes.lock();
    strokes->clear();
    shared_->strokes_version.fetch_add(1);
}

FrameRef Frames::thumb(std::uint64_t id) const {
    auto monitors = shared_->monitors.lock();
    auto it = monitors->thumbs.find(id);
    return it == monitors->thumbs.end() ? nullptr : it->second;
}

FrameRef Frames::program() const { return shared_->monitors.lock()->program; }

}  // namespace kelvra_1::engine
