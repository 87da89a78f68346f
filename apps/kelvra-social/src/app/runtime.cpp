/*
 * Starts worker threads that all run one io_context, beside a separate pool for blocking jobs, and
 * takes both down again. The work guard is made before the threads, because `run` would otherwise
 * return as soon as nothing was queued. A failed start and the destructor share `stop`, which
 * copes with a half-built runtime.
 */
#include "app/runtime.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include "kelvra/core/log.hpp"

namespace kelvra_4 {

kelvra::Result<std::unique_ptr<Runtime>> Runtime::start(unsigned workers, unsigned blocking) {
    std::unique_ptr<Runtime> rt(new Runtime());
    rt->work_.emplace(boost::asio::make_work_guard(rt->io_));
    try {
        rt->blocking_ = std::make_unique<boost::asio::thread_pool>(blocking);
        for (unsigned i = 0; i < workers; ++i) {
            rt->workers_.emplace_back([io = &rt->io_, i] {
                pthread_setname_np(pthread_self(), fmt::format("social-io-{}", i).c_str());
                // An exception that leaves `run` does not stop the context, so the thread can
                // simply call `run` again.
                for (;;) {
                    try {
                        io->run();
                        return;
                    } catch (const std::exception& e) {
                        // A handler that throws must not take the whole runtime down with it.
                        kelvra::log::get("kelvra_4::app")->error("a runtime task failed: {}", e.what());
                    }
                }
            });
        }
    } catch (const std::system_error& e) {
        // Joins the workers already started when a later one fails; the pool may not exist yet.
        rt->stop();
        return std::unexpected(kelvra::Error(fmt::format("the runtime could not start: {}", e.what())));
    }
    return rt;
}

void Runtime::stop() {
    work_.reset();
    // Makes every `run` return soon without draining the queue, so handlers that have not begun
    // stay unrun.
    io_.stop();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    workers_.clear();
    if (blocking_) {
        blocking_->stop();
        blocking_->join();
    }
}

Runtime::~Runtime() { stop(); }

}  // namespace kelvra_4
