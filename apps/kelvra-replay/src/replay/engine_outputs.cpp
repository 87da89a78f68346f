// Channel outputs and the audio monitor. Pipelines are started and stopped outside the locks the
// clock takes every tick; only the finished entry is swapped in or out under them.

#include <algorithm>
#include <utility>
#include <vector>

#include "replay/engine.hpp"

namespace kelvra_3::replay {

namespace out = kelvra_media::output;

kelvra::Result<std::uint64_t> ReplayEngine::start_output(std::size_t channel, out::OutputTarget target) {
    const Capture& c = shared_->capture;
    auto started = out::Output::start_with(std::move(target),
                                           out::OutputSettings{c.width, c.height, c.fps, 8000, 0, out::Encoder::Cpu});
    if (!started) return std::unexpected(std::move(started.error()));
    const std::uint64_t id = ++next_id_;
    // Only channels 0 and 1 are fed, so any other index is kept as B.
    shared_->outputs.lock()->push_back(OutputEntry{id, channel_slot(channel), std::move(*started)});
    return id;
}

void ReplayEngine::stop_output(std::uint64_t id) {
    auto outputs = shared_->outputs.lock();
    auto it = std::ranges::find(*outputs, id, &OutputEntry::id);
    if (it != outputs->end()) it->output.stop();
}

std::vector<OutputInfo> ReplayEngine::outputs() const {
    std::vector<OutputEntry> finished;
    std::vector<OutputInfo> out;
    {
        auto outputs = shared_->outputs.lock();
        for (auto it = outputs->begin(); it != outputs->end();) {
            auto status = it->output.status()->get();
            if (std::holds_alternative<out::Stopped>(status)) {
                finished.push_back(std::move(*it));
                it = outputs->erase(it);
            } else {
                out.push_back(OutputInfo{it->id, std::move(status)});
                ++it;
            }
        }
    }
    // The stopped outputs release their pipelines here, outside the lock the clock pushes under.
    finished.clear();
    return out;
}

kelvra::Result<void> ReplayEngine::listen(bool on, std::size_t channel) {
    std::optional<ListenSlot> old = std::exchange(*shared_->listener.lock(), std::nullopt);
    old.reset();
    if (!on) return {};
    auto started = listen::Listener::start();
    if (!started) return std::unexpected(std::move(started.error()));
    std::optional<ListenSlot> slot(ListenSlot{channel_slot(channel), std::move(*started)});
    std::swap(slot, *shared_->listener.lock());
    return {};
}

std::optional<std::size_t> ReplayEngine::listening() const {
    auto listener = shared_->listener.lock();
    if (!*listener) return std::nullopt;
    return (*listener)->channel;
}

}  // namespace kelvra_3::replay
