#pragma once
// The remote-control server's handle on the engine: it adds telestrator strokes and reads thumbnails
// and the program monitor, and keeps the shared state alive for as long as it is held.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/shared.hpp"

namespace kelvra_1::engine {

class Frames {
public:
    explicit Frames(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Appends a stroke; with 500 already kept the oldest goes, so at most 500 remain.
    void add_stroke(Stroke stroke) const;
    // Removes every stroke.
    void clear_strokes() const;
    // The input's thumbnail, none when it has none.
    FrameRef thumb(std::uint64_t id) const;
    // The program picture at monitor size, none before the mixer's first frame.
    FrameRef program() const;

    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelvra_1::engine
