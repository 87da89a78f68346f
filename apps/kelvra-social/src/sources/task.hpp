#pragma once
// What one source task owns besides its reader: the cancellation token and the reader's context.
//
// Cancelling a task sets its stop flag under the State lock, wakes its sleeps and closes every I/O
// object it registered; transfers of its HTTP client see the flag and abort. Every State write of the
// task goes through the token, which checks the flag under the same lock, so once `cancel` has returned
// nothing of the task reaches the State any more.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kelvra/net/http_client.hpp"
#include "model/state.hpp"

namespace kelvra_4::sources {

class Token {
public:
    explicit Token(model::SharedState state) : state_(std::move(state)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    bool stopped() const { return stop_.load(); }
    // For clients that watch a flag (HTTP transfers, WebSocket calls).
    const std::atomic<bool>* flag() const { return &stop_; }

    // Sets the flag, wakes sleeps and runs the registered closers. Any thread, more than once.
    void cancel();
    // Sleeps for `time` or until cancelled; says whether the whole time passed.
    bool sleep_for(std::chrono::milliseconds time);

    // Registers what closes an I/O object of the task (runs at once when already cancelled); the id
    // unregisters it.
    std::size_t on_cancel(std::function<void()> closer);
    void forget(std::size_t id);

    // Runs `f` on the State under its lock unless the task is cancelled; says whether it ran.
    template <class F>
    bool write(F&& f) {
        auto guard = state_->lock();
        if (stop_.load()) return false;
        f(*guard);
        return true;
    }

    const model::SharedState& state() const { return state_; }

private:
    model::SharedState state_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    std::map<std::size_t, std::function<void()>> closers_;
    std::size_t next_closer_ = 0;
};

// Durations of the runner and the readers. Tests shrink them; the defaults are the program's.
struct Timing {
    std::chrono::milliseconds retry{10'000};           // between a reader's end and its next start
    std::chrono::milliseconds request{15'000};         // one HTTP request, body included
    std::chrono::milliseconds connect{15'000};         // a chat connection
    std::chrono::milliseconds irc_silence{300'000};    // an IRC connection without a line
    std::chrono::milliseconds twitch_silence{360'000}; // a Twitch connection without a frame
    std::chrono::milliseconds kick_silence{180'000};   // a Kick connection without a frame
    std::chrono::milliseconds youtube_min{5'000};      // least wait between YouTube chat polls
    std::chrono::milliseconds facebook{4'000};
    std::chrono::milliseconds bluesky{8'000};
    std::chrono::milliseconds rss{60'000};
};

// Largest body the task's HTTP client reads.
inline constexpr std::size_t kMaxBody = std::size_t{16} << 20;

// What a reader is given: its source slot, the token through which it writes the State, the task's
// HTTP client and the task's durations.
struct Context {
    std::size_t index = 0;
    Token& token;
    kelvra::net::HttpClient& http;
    const Timing& timing;
    // The task's secrets (API key, token), kept out of every failure text.
    std::vector<std::string> secrets;

    // Requests through the task's client; a body over the task's cap fails with "response too large".
    kelvra::Result<kelvra::net::HttpResponse> get(const std::string& url, kelvra::net::Headers headers = {});
    kelvra::Result<kelvra::net::HttpResponse> post(const std::string& url, std::string body, std::string content_type,
                                                   kelvra::net::Headers headers = {});

    bool set_status(model::SourceStatus status) {
        return token.write([&](model::State& s) { s.set_status(index, std::move(status)); });
    }
    bool push(model::Platform platform, model::Incoming incoming) {
        return token.write([&](model::State& s) { s.push(platform, std::move(incoming)); });
    }
    // Marks an id as seen without offering the message (backlog of a first poll).
    bool mark_seen(std::string id) {
        return token.write([&](model::State& s) { s.seen.insert(std::move(id)); });
    }
};

}  // namespace kelvra_4::sources
