#pragma once
// The remote-control server's own async runtime: two "remote-io" workers serve connections and two
// "remote-files" workers do blocking file reads, so a slow disk never holds up a request that needs
// none. The studio makes one per server start and drops it when the server stops or restarts.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kelvra/core/error.hpp"

namespace kelvra_1::remote {

namespace asio = boost::asio;

class Runtime {
public:
    // Fails when a worker thread cannot be started; the studio then runs without a server.
    static kelvra::Result<std::unique_ptr<Runtime>> create();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Aborts every server started on it, which closes every open connection, then stops the workers
    // and joins them once their running handler returns.
    ~Runtime();

    asio::io_context& io() { return io_; }
    // Where blocking reads run.
    asio::io_context& blocking() { return files_; }

    // Called once, first thing, when the runtime is dropped.
    void on_drop(std::function<void()> abort);

private:
    Runtime() = default;
    void stop_threads();

    asio::io_context io_;
    asio::io_context files_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> files_work_;
    std::mutex lock_;  // guards aborts_
    std::vector<std::function<void()>> aborts_;
    std::vector<std::jthread> threads_;  // last: joined before the contexts go
};

}  // namespace kelvra_1::remote
