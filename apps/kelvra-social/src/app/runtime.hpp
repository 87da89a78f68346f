#pragma once
// The social program's async runtime: one io_context served by two named worker threads (the web
// server and the avatar task) and a small pool for blocking file and picture work. Dropping it stops
// both and joins their threads.

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "kelvra/core/error.hpp"

namespace kelvra_4 {

class Runtime {
public:
    // Fails when a thread cannot be made.
    static kelvra::Result<std::unique_ptr<Runtime>> start(unsigned workers = 2, unsigned blocking = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& blocking() { return *blocking_; }

private:
    Runtime() = default;
    void stop();

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::unique_ptr<boost::asio::thread_pool> blocking_;
    std::vector<std::jthread> workers_;
};

}  // namespace kelvra_4
