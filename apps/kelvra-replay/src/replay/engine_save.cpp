// Saving ranges of the rolling buffer as events. Locks are taken one after another, never nested:
// cameras, the channel, the library; the stores are read without any engine lock.

#include <algorithm>
#include <thread>

#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "replay/engine.hpp"
#include "replay/jobs.hpp"

namespace kelvra_3::replay {

namespace {

constexpr std::string_view kLogTarget = "kelvra_3::replay";

struct SaveCamera {
    std::uint64_t id = 0;
    std::string name;
    std::shared_ptr<store::CameraStore> store;
};

// Copies the range out of the stores (shared records, not bytes) and files the event in the list
// noted at the call, else the active one, else the first.
void copy_and_file(Shared& shared, std::vector<SaveCamera> cameras, events::Event event, std::uint64_t list) {
    const std::uint64_t start = event.start, end = event.start + event.frames - 1;
    for (auto& c : cameras) {
        events::Angle angle;
        angle.name = c.name;
        angle.camera = c.id;
        angle.video = c.store->range(0, start, end);
        angle.audio = c.store->range(1, start, end);
        event.angles.push_back(std::move(angle));
    }
    event.time = events::local_now();
    auto library = shared.library.lock();
    events::EventList* into = library->list(list);
    if (!into) into = library->list(library->active);
    if (!into && !library->lists.empty()) into = &library->lists.front();
    if (into) into->events.push_back(std::move(event));
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> ReplayEngine::buffer_range() const {
    const Capture& c = shared_->capture;
    const std::uint64_t head = shared_->head.load();
    std::optional<std::uint64_t> held;
    {
        auto cameras = shared_->cameras.lock();
        for (const auto& camera : *cameras) {
            if (!camera.store) continue;
            if (auto oldest = camera.store->oldest()) held = held ? std::min(*held, *oldest) : *oldest;
        }
    }
    const std::uint64_t kept = c.retention_frames;
    const std::uint64_t floor = head > kept ? head - kept : 0;
    return {std::max(held.value_or(head), floor), head > 0 ? head - 1 : 0};
}

bool ReplayEngine::save_range(std::size_t channel, std::uint64_t start, std::uint64_t end) {
    start = std::max(start, buffer_range().first);
    if (end <= start) return false;

    std::vector<SaveCamera> cameras;
    {
        auto list = shared_->cameras.lock();
        for (const auto& c : *list) cameras.push_back(SaveCamera{c.id, c.name, c.store});
    }
    if (cameras.empty()) return false;
    const std::uint64_t camera = shared_->channel(channel).lock()->camera.value_or(cameras.front().id);

    events::Event event;
    std::uint64_t list = 0;
    {
        auto library = shared_->library.lock();
        event.id = library->next_id();
        ++library->saved_count;
        event.name = kelvra_i18n::tf("replay.event_n", {{"n", std::to_string(library->saved_count)}});
        list = library->active;
    }
    event.camera = camera;
    event.start = start;
    event.frames = end - start + 1;

    const bool disk = std::ranges::any_of(cameras, [](const SaveCamera& c) { return c.store && c.store->done(); });
    if (!disk) {
        copy_and_file(*shared_, std::move(cameras), std::move(event), list);
        return true;
    }
    // Reading from the disk cache may take a while: the copy runs on its own thread, which holds the
    // shared state and may outlive this handle; the program waits for it through the job count.
    try {
        std::thread([shared = shared_, cameras = std::move(cameras), event = std::move(event), list,
                     job = jobs::Job()]() mutable { copy_and_file(*shared, std::move(cameras), std::move(event), list); })
            .detach();
    } catch (const std::system_error& e) {
        kelvra::log::get(kLogTarget)->warn("save thread: {}", e.what());
        return false;
    }
    return true;
}

std::uint64_t ReplayEngine::save_end(std::size_t channel) const { return mark_point(channel); }

bool ReplayEngine::save_event(std::size_t channel) {
    std::optional<std::uint64_t> in, out;
    {
        auto s = shared_->channel(channel).lock();
        in = s->mark_in;
        out = s->mark_out;
    }
    const std::uint64_t end = out ? *out : save_end(channel);
    const std::uint64_t back = std::uint64_t{8} * shared_->capture.fps;
    const std::uint64_t start = in && *in < end ? *in : (end > back ? end - back : 0);
    const bool ok = save_range(channel, start, end);
    if (ok) {
        auto s = shared_->channel(channel).lock();
        s->mark_in.reset();
        s->mark_out.reset();
    }
    return ok;
}

bool ReplayEngine::save_last(std::size_t channel, std::uint32_t seconds) {
    const std::uint64_t end = save_end(channel);
    const std::uint64_t back = std::uint64_t{seconds} * shared_->capture.fps;
    return save_range(channel, end > back ? end - back : 0, end);
}

}  // namespace kelvra_3::replay
