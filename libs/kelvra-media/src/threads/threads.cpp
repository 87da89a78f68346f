#include "kelvra/media/threads/threads.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvra/core/log.hpp"

namespace kelvra_media::threads {

namespace {

struct Entry {
    std::thread thread;
    bool done = false;
};

struct List {
    std::mutex lock;
    std::condition_variable ended;
    std::list<Entry> entries;
    std::size_t running = 0;
};

// Never destroyed: threads may still be finishing while static objects go away.
List& list() {
    static auto* l = new List;
    return *l;
}

// Takes the threads that have ended out of the list; the caller joins them outside the lock. A thread
// never finds itself here: it is marked done only after its body returned.
std::vector<std::thread> take_done(List& l) {
    std::vector<std::thread> done;
    for (auto it = l.entries.begin(); it != l.entries.end();) {
        if (it->done) {
            done.push_back(std::move(it->thread));
            it = l.entries.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

void wait_at_exit() {
    if (!wait_all(kExitWait))
        kelvra::log::get("kelvra_media::threads")->warn("{} media threads were still running at exit", running());
}

}  // namespace

kelvra::Result<void> spawn(std::string_view name, std::move_only_function<void()> body) {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(wait_at_exit); });

    List& l = list();
    std::vector<std::thread> finished;
    std::unique_lock guard(l.lock);
    finished = take_done(l);
    auto entry = l.entries.emplace(l.entries.end());
    try {
        entry->thread = std::thread([&l, entry, name = std::string(name.substr(0, 15)), body = std::move(body)]() mutable {
            pthread_setname_np(pthread_self(), name.c_str());
            try {
                body();
            } catch (const std::exception& e) {
                kelvra::log::get("kelvra_media::threads")->error("thread {} stopped: {}", name, e.what());
            } catch (...) {
                kelvra::log::get("kelvra_media::threads")->error("thread {} stopped", name);
            }
            // The body's captures go before the thread counts as ended.
            body = nullptr;
            {
                std::lock_guard done(l.lock);
                entry->done = true;
                --l.running;
            }
            l.ended.notify_all();
        });
    } catch (const std::system_error& e) {
        l.entries.erase(entry);
        guard.unlock();
        join_all(finished);
        return kelvra::failf("no thread for {}: {}", name, e.what());
    }
    // Named from here as well, so it never shows under its creator's name, however late it first runs.
    pthread_setname_np(entry->thread.native_handle(), std::string(name.substr(0, 15)).c_str());
    ++l.running;
    guard.unlock();
    join_all(finished);
    return {};
}

std::size_t running() {
    List& l = list();
    std::lock_guard guard(l.lock);
    return l.running;
}

bool wait_all(std::chrono::milliseconds limit) {
    List& l = list();
    std::unique_lock guard(l.lock);
    const bool idle = l.ended.wait_for(guard, limit, [&] { return l.running == 0; });
    auto finished = take_done(l);
    guard.unlock();
    join_all(finished);
    return idle;
}

}  // namespace kelvra_media::threads
