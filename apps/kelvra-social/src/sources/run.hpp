#pragma once
// The comment-source runner: one task per enabled source keeps its reader alive. A task shows
// `Waiting`, runs the reader of its source kind until that gives up, logs and shows the failure, waits
// and starts the reader again from nothing, until it is cancelled.
//
// Each task runs on a named thread of its own: the readers talk through the network library's
// blocking clients, which watch the task's stop flag, and would otherwise hold a worker of a shared
// pool for their whole life. Cancelled tasks are not waited for; the set joins them when they have
// wound down or when it is dropped.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kelvra/core/error.hpp"
#include "model/source.hpp"
#include "model/state.hpp"
#include "sources/task.hpp"

namespace kelvra_4::sources {

// A reader: runs until its source fails and returns the failure (a plain return is restarted too,
// without a log line or status change).
using Reader = std::function<kelvra::Result<void>(Context&, const model::SourceConfig&)>;

// The reader of a source kind.
Reader reader_for(const model::SourceConfig& config);

// The secrets a source's configuration holds (API key, access token).
std::vector<std::string> secrets_of(const model::SourceConfig& config);

// The task body: returns only once `token` is cancelled.
void run(const model::SourceConfig& config, std::size_t index, Token& token, const Timing& timing,
         const Reader& reader);

// The running source tasks, as `restart_sources` stops and starts them.
class Tasks {
public:
    using Pick = std::function<Reader(const model::SourceConfig&)>;

    explicit Tasks(Timing timing = {}, Pick pick = reader_for);
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Cancels every running task, empties the status list and starts one task per enabled source;
    // a source's index counts every entry, disabled ones included.
    void restart(const model::SharedState& state, const std::vector<std::pair<bool, model::SourceConfig>>& sources);
    // Cancels every running task.
    void stop();
    // Tasks started and not cancelled.
    std::size_t running() const;
    // Task threads that have not finished yet, cancelled ones included.
    std::size_t alive() const;

    struct Task;

private:
    void reap_locked();

    Timing timing_;
    Pick pick_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Task>> running_;
    std::vector<std::unique_ptr<Task>> retired_;
};

}  // namespace kelvra_4::sources
