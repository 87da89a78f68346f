#include "engine/take.hpp"

#include <algorithm>

#include "kelvra/media/input/runtime.hpp"

namespace kelvra_1::engine {

void finish(Shared& shared, MixState& mix, std::optional<std::uint64_t> from, std::uint64_t to) {
    mix.program = to;
    mix.preview = from ? *from : to;
    mix.transition.reset();
    mix.tbar.reset();
    if (!from || *from == to) return;
    bool on_overlay = std::ranges::any_of(mix.overlays, [&](const OverlaySlot& s) { return s.active && s.input == from; });
    if (on_overlay) return;
    // A clip that leaves the air stops where it is, so it can be taken again from there.
    auto inputs = shared.inputs.lock();
    for (const auto& input : *inputs) {
        if (input.id != *from) continue;
        if (std::holds_alternative<SourceKind::File>(input.config.kind.variant()) && input.runtime) input.runtime->pause();
        break;
    }
}

}  // namespace kelvra_1::engine
