#pragma once
// A titles App on clocks the test moves by hand.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app.hpp"

namespace kelvra_5::testing {

struct AppRig {
    using Instant = std::chrono::steady_clock::time_point;

    Instant now = Instant{} + std::chrono::hours(1);
    std::int64_t wall = 1'700'000'000'000;
    App app;
    kelvra_ui::Task start;

    // No live feed unless a port is given (0: any free one).
    explicit AppRig(std::optional<std::uint16_t> feed_port = std::nullopt) {
        auto [a, t] = App::new_(Clocks{.steady = [this] { return now; }, .wall_ms = [this] { return wall; }}, feed_port);
        app = std::move(a);
        start = std::move(t);
    }
    AppRig(const AppRig&) = delete;

    void advance(double seconds) {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        wall += static_cast<std::int64_t>(seconds * 1000.0);
    }
    kelvra_ui::Task send(Message m) { return app.update(m); }
    // The message a task's one job delivers, run here on the test's thread.
    static Message run_job(const kelvra_ui::Task& task) {
        auto jobs = task.all<kelvra_ui::effect::Job>();
        if (jobs.size() != 1) throw std::logic_error("expected one job");
        kelvra_ui::Msg m = jobs[0]->run(std::stop_token{});
        if (!m.as<Message>()) throw std::logic_error("job answered with a foreign message");
        return *m.as<Message>();
    }
};

}  // namespace kelvra_5::testing
