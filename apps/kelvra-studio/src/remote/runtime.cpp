/*
 * Runs two separate event loops on their own threads and takes them down in a fixed order:
 * registered aborts first, then the loops, then the joins.
 */
#include "remote/runtime.hpp"

#include <pthread.h>

#include <exception>
#include <string>

namespace kelvra_1::remote {

namespace {

constexpr int kWorkers = 2;

void run(asio::io_context& io, const char* name) {
    pthread_setname_np(pthread_self(), name);
    // After a throw, run() may be called again without a restart; it returns normally once the
    // context is stopped.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception&) {
            // A handler that throws must not take the server down with it; serving goes on.
        }
    }
}

}  // namespace

kelvra::Result<std::unique_ptr<Runtime>> Runtime::create() {
    std::unique_ptr<Runtime> rt(new Runtime());
    // The work guards keep run() from returning while a context has nothing to do.
    rt->io_work_.emplace(rt->io_.get_executor());
    rt->files_work_.emplace(rt->files_.get_executor());
    try {
        for (int i = 0; i < kWorkers; ++i) {
            rt->threads_.emplace_back([io = &rt->io_] { run(*io, "remote-io"); });
            rt->threads_.emplace_back([io = &rt->files_] { run(*io, "remote-files"); });
        }
    } catch (const std::exception& e) {
        rt->stop_threads();
        return kelvra::failf("remote control runtime: {}", e.what());
    }
    return rt;
}

void Runtime::on_drop(std::function<void()> abort) {
    std::lock_guard lock(lock_);
    aborts_.push_back(std::move(abort));
}

void Runtime::stop_threads() {
    io_work_.reset();
    files_work_.reset();
    io_.stop();
    files_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}

Runtime::~Runtime() {
    std::vector<std::function<void()>> aborts;
    {
        // The list is moved out so that no abort runs under the lock.
        std::lock_guard lock(lock_);
        aborts.swap(aborts_);
    }
    // The workers are still running here, so work that an abort leaves to them can be carried out
    // before stop_threads() ends the loops.
    for (auto& abort : aborts) abort();
    stop_threads();
}

}  // namespace kelvra_1::remote
