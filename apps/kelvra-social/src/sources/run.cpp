/*
 * Keeps one thread per enabled source running and makes cancelling it final. Tasks starts a thread
 * whose body, run, calls the source's reader again and again with a Context built around that
 * task's Token. Cancelling moves the task to a retired list instead of waiting for it; it is
 * joined once its thread reports done, or at destruction. Tasks guards its lists with its own
 * lock, while each Token uses the State lock for its flag and a private lock for sleeps and
 * closers.
 */
#include "sources/run.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "kelvra/core/log.hpp"
#include "kelvra/core/redact.hpp"
#include "sources/chat.hpp"
#include "sources/polling.hpp"

namespace kelvra_4::sources {

void Token::cancel() {
    {
        // Under the State lock, so a write that has checked the flag has finished before this returns.
        auto guard = state_->lock();
        stop_.store(true);
    }
    std::map<std::size_t, std::function<void()>> closers;
    {
        // Taking this lock after setting the flag leaves no gap: a sleeper either sees the flag or
        // is already waiting for the notify, and a closer is either in the map taken here or finds
        // the flag set in on_cancel.
        std::lock_guard guard(lock_);
        closers.swap(closers_);
    }
    wake_.notify_all();
    // Run with neither lock held, so a closer may itself call forget or write. A second cancel
    // finds the map empty and closes nothing twice.
    for (auto& [id, close] : closers) close();
}

bool Token::sleep_for(std::chrono::milliseconds time) {
    std::unique_lock guard(lock_);
    // The predicate makes a spurious wakeup go back to waiting and returns at once when the task
    // is already cancelled.
    return !wake_.wait_for(guard, time, [&] { return stop_.load(); });
}

std::size_t Token::on_cancel(std::function<void()> closer) {
    {
        std::lock_guard guard(lock_);
        if (!stop_.load()) {
            closers_.emplace(next_closer_, std::move(closer));
            return next_closer_++;
        }
    }
    // Already cancelled, so nobody would collect the closer any more; it runs on the calling
    // thread, outside the lock. The id returned is the largest size_t, which forget can be given
    // without effect.
    closer();
    return static_cast<std::size_t>(-1);
}

void Token::forget(std::size_t id) {
    std::lock_guard guard(lock_);
    closers_.erase(id);
}

namespace {

// The size failure is recognised by the start of the client's message, so the two texts must stay
// in step. Other errors and all answers pass unchanged.
kelvra::Result<kelvra::net::HttpResponse> capped(kelvra::Result<kelvra::net::HttpResponse> r) {
    if (!r && r.error().message().starts_with("the response is larger than")) return kelvra::fail("response too large");
    return r;
}

}  // namespace

kelvra::Result<kelvra::net::HttpResponse> Context::get(const std::string& url, kelvra::net::Headers headers) {
    return capped(http.get(url, std::move(headers)));
}

kelvra::Result<kelvra::net::HttpResponse> Context::post(const std::string& url, std::string body,
                                                        std::string content_type, kelvra::net::Headers headers) {
    return capped(http.post(url, std::move(body), std::move(content_type), std::move(headers)));
}

std::vector<std::string> secrets_of(const model::SourceConfig& config) {
    std::vector<std::string> out;
    if (const auto* y = std::get_if<model::SourceConfig::YouTube>(&config.variant())) out.push_back(y->api_key);
    if (const auto* f = std::get_if<model::SourceConfig::Facebook>(&config.variant())) out.push_back(f->access_token);
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    // The trimmed form is what reaches the wire.
    for (std::size_t i = 0, n = out.size(); i < n; ++i) {
        const auto b = out[i].find_first_not_of(" \t\r\n");
        const auto e = out[i].find_last_not_of(" \t\r\n");
        if (b != std::string::npos) {
            std::string trimmed = out[i].substr(b, e - b + 1);
            if (trimmed != out[i]) out.push_back(std::move(trimmed));
        }
    }
    return out;
}

void run(const model::SourceConfig& config, std::size_t index, Token& token, const Timing& timing,
         const Reader& reader) {
    const auto secrets = secrets_of(config);
    kelvra::net::HttpClient http({.timeout = timing.request,
                                  .max_body = kMaxBody,
                                  .max_redirects = 10,
                                  .stop = token.flag(),
                                  .user_agent = "Kelvra-4",
                                  .secrets = secrets});
    Context ctx{.index = index, .token = token, .http = http, .timing = timing, .secrets = secrets};
    while (!token.stopped()) {
        ctx.set_status(model::status::Waiting{});
        auto result = reader(ctx, config);
        // A cancel makes the reader's transfers fail, and that failure is not one of the source,
        // so it is dropped here.
        if (token.stopped()) break;
        if (!result) {
            // Redacted once, before the text goes to both the status and the log, as an error may
            // quote a URL with the key in it.
            const std::string text = kelvra::redact(result.error().text(), secrets);
            // Only a live task reports; a cancelled one has nothing more to say.
            if (ctx.set_status(model::status::Failed{text}))
                kelvra::log::get("kelvra_4::sources")->warn("source {}: {}", index, text);
        }
        token.sleep_for(timing.retry);
    }
}

Reader reader_for(const model::SourceConfig& config) {
    if (std::holds_alternative<model::SourceConfig::Irc>(config.variant())) {
        return [](Context& ctx, const model::SourceConfig& c) {
            const auto& irc_config = std::get<model::SourceConfig::Irc>(c.variant());
            return irc(ctx, irc_config.server, irc_config.channel);
        };
    }
    if (std::holds_alternative<model::SourceConfig::Twitch>(config.variant())) {
        return [](Context& ctx, const model::SourceConfig& c) {
            return twitch(ctx, std::get<model::SourceConfig::Twitch>(c.variant()).channel);
        };
    }
    if (std::holds_alternative<model::SourceConfig::YouTube>(config.variant())) {
        return [](Context& ctx, const model::SourceConfig& c) {
            const auto& v = std::get<model::SourceConfig::YouTube>(c.variant());
            return youtube(ctx, v.video, v.api_key);
        };
    }
    if (std::holds_alternative<model::SourceConfig::Facebook>(config.variant())) {
        return [](Context& ctx, const model::SourceConfig& c) {
            const auto& v = std::get<model::SourceConfig::Facebook>(c.variant());
            return facebook(ctx, v.live_video_id, v.access_token);
        };
    }
    if (std::holds_alternative<model::SourceConfig::Bluesky>(config.variant())) {
        return [](Context& ctx, const model::SourceConfig& c) {
            return bluesky(ctx, std::get<model::SourceConfig::Bluesky>(c.variant()).query);
        };
    }
    if (std::holds_alternative<model::SourceConfig::Rss>(config.variant())) {
        return [](Context& ctx, const model::SourceConfig& c) {
            return rss(ctx, std::get<model::SourceConfig::Rss>(c.variant()).url);
        };
    }
    // Kick is what remains, and std::get throws for another kind, so a new kind needs its own
    // branch above.
    return [](Context& ctx, const model::SourceConfig& c) {
        return kick(ctx, std::get<model::SourceConfig::Kick>(c.variant()).channel);
    };
}

// The thread is declared last and so destroyed first: its join ends before the token and the done
// flag it uses go away.
struct Tasks::Task {
    explicit Task(model::SharedState state) : token(std::move(state)) {}
    Token token;
    std::atomic<bool> done{false};
    std::jthread thread;
};

Tasks::Tasks(Timing timing, Pick pick) : timing_(timing), pick_(std::move(pick)) {}

Tasks::~Tasks() {
    // Called before taking the lock, since stop locks the same non-recursive mutex. It must come
    // before the join, because the thread body takes no stop token and ends only through its
    // Token.
    stop();
    std::lock_guard guard(lock_);
    // Joining here: every reader watches its token, so cancelled tasks end promptly.
    retired_.clear();
}

void Tasks::reap_locked() {
    // Erasing a task joins its thread. Done is the last thing a thread sets, so the join is short
    // even with the lock held.
    std::erase_if(retired_, [](const std::unique_ptr<Task>& t) { return t->done.load(); });
}

void Tasks::restart(const model::SharedState& state,
                    const std::vector<std::pair<bool, model::SourceConfig>>& sources) {
    std::lock_guard guard(lock_);
    for (auto& t : running_) {
        t->token.cancel();
        retired_.push_back(std::move(t));
    }
    running_.clear();
    reap_locked();
    // Cleared after every cancel, so no old task can write a status into the emptied list.
    state->lock()->statuses.clear();
    for (std::size_t index = 0; index < sources.size(); ++index) {
        if (!sources[index].first) continue;
        auto task = std::make_unique<Task>(state);
        Task* raw = task.get();
        // The raw pointer stays valid when the task moves between the lists, as only its
        // unique_ptr moves. The configuration is copied and the reader picked on the calling
        // thread, so the caller's vector may go away.
        raw->thread = std::jthread([raw, index, config = sources[index].second, reader = pick_(sources[index].second),
                                    timing = timing_] {
            const std::string name = "source-" + std::to_string(index);
            // Linux takes at most 15 characters and refuses longer names.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            run(config, index, raw->token, timing, reader);
            raw->done.store(true);
        });
        running_.push_back(std::move(task));
    }
}

void Tasks::stop() {
    std::lock_guard guard(lock_);
    for (auto& t : running_) {
        t->token.cancel();
        retired_.push_back(std::move(t));
    }
    running_.clear();
    reap_locked();
}

std::size_t Tasks::running() const {
    std::lock_guard guard(lock_);
    return running_.size();
}

// Counts threads where running counts list entries: just after a restart from three sources to
// one, running is 1 while this can be up to 4.
std::size_t Tasks::alive() const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& t : running_) n += !t->done.load();
    for (const auto& t : retired_) n += !t->done.load();
    return n;
}

}  // namespace kelvra_4::sources
