/*
 * Decides which outputs stay listed and describes them for display. Pruning splits the slots by
 * status and age and hands the finished ones back to the caller, while listing only reads them.
 */
#include "engine/outputs.hpp"

#include <utility>

namespace kelvra_1::engine {

// Only a stopped output ages out; a failed one is kept however old it is, and exactly one second
// still counts as kept.
bool keep_output(const output::OutputStatus& status, std::chrono::nanoseconds since_change) {
    return !(std::holds_alternative<output::Stopped>(status) && since_change > std::chrono::seconds(1));
}

std::vector<OutputSlot> prune_outputs(std::vector<OutputSlot>& slots, kelvra::SteadyClock::time_point now) {
    std::vector<OutputSlot> gone;
    std::vector<OutputSlot> kept;
    kept.reserve(slots.size());
    for (auto& slot : slots) {
        const auto stamped = slot.output.status()->stamped();
        if (keep_output(stamped.status, now - stamped.since))
            kept.push_back(std::move(slot));
        else
            gone.push_back(std::move(slot));
    }
    // The kept slots retain their order, and the removed ones live on in the returned vector until
    // the caller drops it.
    slots = std::move(kept);
    return gone;
}

std::vector<OutputInfo> output_infos(const std::vector<OutputSlot>& slots, kelvra::SteadyClock::time_point now) {
    std::vector<OutputInfo> infos;
    infos.reserve(slots.size());
    for (const auto& slot : slots) {
        auto started = slot.output.started();
        std::chrono::nanoseconds elapsed{0};
        if (now > started) elapsed = now - started;
        infos.push_back(OutputInfo{slot.feed, slot.output.status()->get(), slot.output.target(), elapsed, slot.id});
    }
    return infos;
}

bool is_active(const output::OutputStatus& status) {
    return std::holds_alternative<output::Starting>(status) || std::holds_alternative<output::Running>(status);
}

}  // namespace kelvra_1::engine
