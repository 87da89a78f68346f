#pragma once
// The avatar task: the one worker that turns authors' picture addresses into 128 x 128 pictures. It
// prunes the cache once, then every 300 ms takes the state's whole list of waiting addresses and works
// through it one at a time: a cached file is decoded from disk, anything else is downloaded (at most
// 5 MiB, 15 s), cut to its centred square, scaled and written to the cache before the picture goes to
// the state. An address that failed is not asked for again in this run.
//
// The loop runs on a named thread of its own, because the HTTP client blocks; decoding, scaling and
// writing run on the runtime's blocking pool, one job at a time. The state's lock is held only to take
// the list and to store each picture.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/net/http_client.hpp"
#include "model/state.hpp"

namespace kelvra_4::avatars {

inline constexpr std::size_t kMaxBody = std::size_t{5} << 20;

struct Timing {
    std::chrono::milliseconds pause{300};
    std::chrono::milliseconds request{15'000};
};

// The HTTP client of the task: its own User-Agent, the time limit, the body cap, no redirects.
kelvra::net::ClientOptions client_options(const Timing& timing, const std::atomic<bool>* stop);

// The picture for one address: from the file at `path` when anything exists there, else downloaded,
// made square and small, and written to `path` through "<name>.tmp". Blocking work goes to `pool`.
kelvra::Result<kelvra_media::frame::Frame> fetch(kelvra::net::HttpClient& client, const std::string& url,
                                                 const std::filesystem::path& path, boost::asio::thread_pool& pool);

class Task {
public:
    // Starts the task on `folder` (none: the task ends at once, and the state learns it).
    Task(model::SharedState state, std::optional<std::filesystem::path> folder, boost::asio::thread_pool& pool,
         Timing timing = {});
    // Stops the loop and joins it; a download under way is cut short.
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void stop();

private:
    void run(std::optional<std::filesystem::path> folder);

    model::SharedState state_;
    boost::asio::thread_pool& pool_;
    Timing timing_;
    std::atomic<bool> stop_{false};
    std::mutex wake_lock_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace kelvra_4::avatars
