#include "replay/engine.hpp"

#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/log.hpp"
#include "replay/clock.hpp"

namespace kelvra_3::replay {

namespace {
constexpr std::string_view kLogTarget = "kelvra_3::replay";
// How long the drop waits for the cameras' disk writers to finish.
constexpr std::chrono::seconds kWriterWait{30};
// How long, in all, the drop waits for stopped outputs to finish their files.
constexpr std::chrono::seconds kOutputDrain{5};
}

ReplayEngine ReplayEngine::new_(ReplaySettings settings, EngineOptions options) {
    std::optional<std::filesystem::path> session;
    // Only named here: the first disk-cached camera creates it. Earlier runs' folders stay as they are.
    if (settings.disk) session = cache_root(settings) / fmt::format("session-{}", ::getpid());
    auto shared = std::make_shared<Shared>(std::move(settings), std::move(session));
    for (const auto& line : shared->capture.replaced) kelvra::log::get(kLogTarget)->warn("{}", line);
    shared->library.lock()->add_list();
    shared->export_seams = std::move(options.exports);
    ReplayEngine engine(shared);
    if (options.clock) engine.start_clock();
    return engine;
}

void ReplayEngine::start_clock() {
    if (clock_.joinable() || !shared_->running.load()) return;
    try {
        clock_ = std::jthread([shared = shared_] { run_clock(shared); });
    } catch (const std::system_error& e) {
        // The engine works on its state without a clock: nothing is recorded or played out.
        kelvra::log::get(kLogTarget)->warn("replay clock thread: {}", e.what());
    }
}

ReplayEngine::ReplayEngine(ReplayEngine&& other) noexcept
    : shared_(std::move(other.shared_)), clock_(std::move(other.clock_)), next_id_(other.next_id_) {}

ReplayEngine& ReplayEngine::operator=(ReplayEngine&& other) noexcept {
    if (this != &other) {
        drop();
        shared_ = std::move(other.shared_);
        clock_ = std::move(other.clock_);
        next_id_ = other.next_id_;
    }
    return *this;
}

ReplayEngine::~ReplayEngine() { drop(); }

void ReplayEngine::drop() {
    if (!shared_) return;
    Shared& s = *shared_;
    {
        auto outputs = s.outputs.lock();
        for (auto& entry : *outputs) entry.output.stop();
    }
    s.running.store(false);
    // The clock checks `running` at the top of each tick, so this waits for at most one tick and sleep.
    if (clock_.joinable()) clock_.join();
    // Cameras in order: inputs stopped, encoders and stores released. Each disk writer handles what it
    // has queued and removes its camera folder; the drop waits for that, bounded, so a program that
    // exits right after leaves no cache behind.
    std::vector<Camera> cameras = std::exchange(*s.cameras.lock(), {});
    std::vector<store::WriterDone> writers;
    for (auto& camera : cameras) {
        if (camera.input) camera.input->shutdown();
        if (auto done = camera.store ? camera.store->done() : std::nullopt) writers.push_back(*done);
    }
    cameras.clear();
    // The audio monitor goes before the outputs are waited for.
    std::optional<ListenSlot> listener = std::exchange(*s.listener.lock(), std::nullopt);
    listener.reset();
    // The outputs were only asked to stop; a muxer writes its index after the end of stream, so wait,
    // bounded, until each one is done before letting go of them.
    std::vector<OutputEntry> outputs = std::exchange(*s.outputs.lock(), {});
    std::vector<std::shared_ptr<kelvra_media::output::SharedStatus>> statuses;
    for (const auto& entry : outputs) statuses.push_back(entry.output.status());
    kelvra_media::output::wait_finished(statuses, kOutputDrain);
    outputs.clear();
    const auto until = std::chrono::steady_clock::now() + kWriterWait;
    for (auto& done : writers) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !done.wait_for(left)) break;
    }
    // rmdir removes only an empty folder and never follows a link put in its place.
    if (s.session_dir) ::rmdir(s.session_dir->c_str());
    shared_.reset();
}

PlayState ReplayEngine::play_state(std::size_t channel) const { return *shared_->channel(channel).lock(); }

}  // namespace kelvra_3::replay
