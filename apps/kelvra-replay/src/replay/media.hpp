#pragma once
// The two places composition and sound read stored records from: the engine's shared state for
// playout (`Shared::video`, `audio`, `angles`) and an export's own copies of its events (`Clips`).
// Composition is written once over either, as a template.

#include <concepts>
#include <cstdint>
#include <vector>

#include "events/library.hpp"
#include "replay/play_state.hpp"
#include "store/bytes.hpp"

namespace kelvra_3::replay {

template <class M>
concept Media = requires(M& m, const Source& source, std::uint64_t camera, std::uint64_t index) {
    { m.video(source, camera, index) } -> std::same_as<store::Bytes>;
    { m.audio(source, camera, index) } -> std::same_as<store::Bytes>;
    { m.angles(source) } -> std::same_as<std::vector<std::uint64_t>>;
};

// An export's media: copies of its events, which share their clips with the library.
struct Clips {
    std::vector<events::Event> events;

    // A clip's records as the library would give them; the buffer gives nothing.
    store::Bytes video(const Source& source, std::uint64_t camera, std::uint64_t index) const;
    store::Bytes audio(const Source& source, std::uint64_t camera, std::uint64_t index) const;
    // A clip's angle cameras; none for the buffer.
    std::vector<std::uint64_t> angles(const Source& source) const;
};

}  // namespace kelvra_3::replay
