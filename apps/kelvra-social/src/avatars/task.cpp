/*
 * One thread takes lists of picture URLs from the shared state, gets each picture from the cache
 * folder or the network, and hands the frame and its file path back through `set_avatar`. Requests
 * run on that thread, while decoding, scaling and file writing run on the pool as the thread
 * waits. The state's lock is held only for short steps, never during a download. The pool must
 * outlive the `Task` and keep serving it until the destructor has set the stop flag and joined the
 * thread.
 */
#include "avatars/task.hpp"

#include <pthread.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include <boost/asio/post.hpp>

#include "avatars/cache.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/picture/picture.hpp"

namespace kelvra_4::avatars {

namespace fs = std::filesystem;
using kelvra_media::frame::Frame;

namespace {

constexpr std::string_view kLogTarget = "kelvra_4::avatars";

// Runs `job` on the pool and waits for it; a job that throws is an error.
template <class F>
auto on_pool(boost::asio::thread_pool& pool, F job) -> decltype(job()) {
    std::promise<decltype(job())> done;
    auto result = done.get_future();
    // Capturing locals by reference works because `result.get()` below does not return before the
    // job has finished. That wait has no time limit, so the pool has to be running.
    boost::asio::post(pool, [&done, &job] {
        try {
            done.set_value(job());
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    try {
        return result.get();
    } catch (const std::exception& e) {
        return std::unexpected(kelvra::Error(fmt::format("the picture work failed: {}", e.what())));
    }
}

kelvra::Result<Frame> from_cache(const fs::path& path) {
    auto bytes = kelvra_media::picture::decode_picture(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::move(*bytes);
}

kelvra::Result<Frame> from_body(const std::string& body, const fs::path& path) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
    auto decoded = kelvra_media::picture::decode_picture_bytes({data, body.size()});
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto square = avatar_picture(*decoded);
    if (!square) return std::unexpected(std::move(square.error()));
    auto png = kelvra_media::picture::encode_png(*square);
    if (!png) return std::unexpected(std::move(png.error()));
    // Written beside its final name and renamed whole, so the web server never serves half a file.
    fs::path temporary = path;
    // Staying in the same folder keeps the rename within one file system. A `.tmp` file left by a
    // crash goes once `prune` finds it old enough.
    temporary.replace_extension("tmp");
    {
        std::FILE* f = std::fopen(temporary.c_str(), "wb");
        if (!f) return kelvra::fail(fmt::format("{}: {}", temporary.string(), std::strerror(errno)));
        // The order matters: `fflush` passes the buffered bytes to the system, and `fsync` can
        // only put on disk what the system already has.
        const bool written = std::fwrite(png->data(), 1, png->size(), f) == png->size() && std::fflush(f) == 0 &&
                             ::fsync(fileno(f)) == 0;
        // Kept before `fclose`, which may change `errno`.
        const int error = errno;
        std::fclose(f);
        if (!written) return kelvra::fail(fmt::format("{}: {}", temporary.string(), std::strerror(error)));
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) return kelvra::fail(fmt::format("{}: {}", path.string(), ec.message()));
    // Returns the square still in memory, so a fresh download need not be decoded again from its
    // own PNG.
    return std::move(*square);
}

}  // namespace

// The client gets a pointer to the stop flag, so the flag must outlive it. With no redirects
// followed, a 3xx answer is left for `fetch` to report.
kelvra::net::ClientOptions client_options(const Timing& timing, const std::atomic<bool>* stop) {
    return kelvra::net::ClientOptions{.timeout = timing.request,
                                      .max_body = kMaxBody,
                                      .max_redirects = 0,
                                      .stop = stop,
                                      .user_agent = "Mozilla/5.0 Kelvra-social"};
}

kelvra::Result<Frame> fetch(kelvra::net::HttpClient& client, const std::string& url, const fs::path& path,
                            boost::asio::thread_pool& pool) {
    std::error_code ec;
    // `symlink_status` looks at the entry itself and does not follow links, so even a dangling
    // link counts as present and is not downloaded over.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
        return on_pool(pool, [&] { return from_cache(path); });
    auto response = client.get(url);
    if (!response) {
        // The client's own words for a body over the cap, declared or counted.
        const std::string text = response.error().text();
        // Depends on the client's wording; an error phrased otherwise is passed on unchanged by
        // the return below.
        if (text.find("is larger than") != std::string::npos)
            return kelvra::fail("picture too large");
        return std::unexpected(std::move(response.error()));
    }
    // Tested before the 300 range, since a 404 would also pass `>= 300` and be reported as a
    // redirect.
    if (response->status >= 400) return kelvra::fail(fmt::format("the server answered {}", response->status));
    if (response->status >= 300) return kelvra::fail(fmt::format("the server redirected ({})", response->status));
    if (response->body.size() > kMaxBody) return kelvra::fail("picture too large");
    return on_pool(pool, [&] { return from_body(response->body, path); });
}

Task::Task(model::SharedState state, std::optional<fs::path> folder, boost::asio::thread_pool& pool, Timing timing)
    : state_(std::move(state)), pool_(pool), timing_(timing) {
    // Started in the body, after the initialiser list, because `run` uses the state, the pool and
    // the timing at once.
    thread_ = std::thread([this, folder = std::move(folder)] {
        pthread_setname_np(pthread_self(), "social-avatars");
        run(folder);
    });
}

Task::~Task() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void Task::stop() {
    {
        std::lock_guard lock(wake_lock_);
        // Set under the lock so that it cannot fall between the waiting thread's check and its
        // sleep; the wake-up would then be missed and `stop` would take effect only after the
        // whole pause.
        stop_ = true;
    }
    wake_.notify_all();
}

void Task::run(std::optional<fs::path> folder) {
    std::error_code ec;
    // The comma expression creates the folder and then tests `ec`, so a missing path and a failed
    // creation end the same way.
    if (!folder || (fs::create_directories(*folder, ec), ec)) {
        // Nobody will take the list again: intake stops filling it.
        auto s = state_->lock();
        s->avatars_ended = true;
        s->pending_avatars.clear();
        return;
    }
    // A failure here is ignored and the work goes on with the folder's existing permissions.
    fs::permissions(*folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    prune(*folder);
    kelvra::net::HttpClient client(client_options(timing_, &stop_));
    // Lives as long as this thread: a URL that failed once is skipped until a new `Task` starts.
    std::unordered_set<std::string> failed;
    auto log = kelvra::log::get(kLogTarget);
    while (!stop_) {
        std::vector<std::string> batch;
        {
            auto s = state_->lock();
            // Takes the whole list and leaves an empty one in a single step, so new URLs can be
            // added while this batch downloads.
            batch.swap(s->pending_avatars);
        }
        for (const auto& url : batch) {
            if (stop_) return;
            if (failed.contains(url)) continue;
            const fs::path path = *folder / file_name(url);
            auto picture = fetch(client, url, path, pool_);
            if (!picture) {
                // A stop can break off a request, and an error from that says nothing about the
                // picture, so it is not logged.
                if (stop_) return;
                log->debug("avatar {}: {}", url, picture.error().text());
                failed.insert(url);
                continue;
            }
            auto shared = std::make_shared<const Frame>(std::move(*picture));
            auto s = state_->lock();
            s->set_avatar(url, path.string(), std::move(shared));
        }
        std::unique_lock lock(wake_lock_);
        // Only the stop flag ends the pause early; URLs added meanwhile wait for the next round.
        wake_.wait_for(lock, timing_.pause, [this] { return stop_.load(); });
    }
}

}  // namespace kelvra_4::avatars
