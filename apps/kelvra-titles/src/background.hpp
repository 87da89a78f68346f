#pragma once
// Slow work off the window's thread: each job runs on a short-lived thread with its own copies and ends
// in exactly one message. A job that ends without a result (it threw) still answers, with its caller's
// fallback, so no waiting state is left behind.

#include <exception>
#include <stop_token>
#include <type_traits>
#include <string_view>
#include <utility>

#include "kelvra/core/log.hpp"
#include "kelvra/ui/task.hpp"

namespace kelvra_5::background {

// The text a job without a result reports where its message carries an error text.
inline constexpr std::string_view kWorkerStopped = "worker stopped";

// `job` () -> R, or (std::stop_token) -> R, runs on its own thread; `done` (R) -> message turns the result into the message, and
// `fallback` is the result used when the job ends without one.
template <class Job, class Done, class R>
kelvra_ui::Task run(Job job, Done done, R fallback) {
    return kelvra_ui::Task::job([job = std::move(job), done = std::move(done),
                                 fallback = std::move(fallback)](std::stop_token stop) mutable {
        try {
            // A long job may take the stop token, raised when the program ends, to stop early.
            if constexpr (std::is_invocable_v<Job&, std::stop_token>)
                return done(job(std::move(stop)));
            else
                return done(job());
        } catch (const std::exception& e) {
            kelvra::log::get("kelvra_5::background")->warn("background job stopped: {}", e.what());
        } catch (...) {
            kelvra::log::get("kelvra_5::background")->warn("background job stopped");
        }
        return done(std::move(fallback));
    });
}

}  // namespace kelvra_5::background
