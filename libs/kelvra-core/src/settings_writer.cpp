#include "kelvra/core/settings_writer.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "kelvra/core/clock.hpp"
#include "kelvra/core/log.hpp"

namespace kelvra::files {

namespace {
// How long the owner going away waits for the last write.
constexpr std::chrono::seconds kDropWait{10};
// Idle waits wake this often, so no wait is unbounded.
constexpr std::chrono::seconds kIdleWake{1};
}  // namespace

struct SettingsWriter::Impl {
    fs::path path;
    WriteOptions options;
    std::chrono::milliseconds delay;

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`. Sequence numbers count handed-over texts; `written` is the newest on disk (or
    // failed), `flush_to` the newest a caller is waiting for.
    std::optional<std::string> pending;
    SteadyClock::time_point first_unsaved{};
    std::uint64_t submitted = 0;
    std::uint64_t written = 0;
    std::uint64_t flush_to = 0;
    std::uint64_t writes = 0;
    Result<void> last{};
    bool stopping = false;

    std::thread thread;

    Impl(fs::path p, WriteOptions o, std::chrono::milliseconds d)
        : path(std::move(p)), options(o), delay(d), thread([this] { run(); }) {}

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    void run() {
        pthread_setname_np(pthread_self(), "settings");
        std::unique_lock lock(mutex);
        for (;;) {
            if (!pending) {
                if (stopping) return;
                changed.wait_for(lock, kIdleWake);
                continue;
            }
            // Let a burst of changes settle, unless someone waits for the file or the owner goes away.
            changed.wait_until(lock, first_unsaved + delay, [&] { return stopping || flush_to > written; });
            std::string text = std::move(*pending);
            pending.reset();
            const std::uint64_t seq = submitted;
            lock.unlock();
            auto result = write_atomic(path, text, options);
            if (!result) log::get("kelvra_core::files")->warn("settings not saved: {}", result.error());
            lock.lock();
            written = seq;
            last = std::move(result);
            ++writes;
            changed.notify_all();
        }
    }
};

SettingsWriter::SettingsWriter(fs::path path, WriteOptions options, std::chrono::milliseconds delay)
    : impl_(std::make_unique<Impl>(std::move(path), options, delay)) {}

SettingsWriter::~SettingsWriter() {
    if (!impl_) return;
    // A slow disk must not hold the program's end for good; what is left after the wait is lost either way.
    (void)flush(kDropWait);
}

SettingsWriter::SettingsWriter(SettingsWriter&&) noexcept = default;
SettingsWriter& SettingsWriter::operator=(SettingsWriter&&) noexcept = default;

const fs::path& SettingsWriter::path() const { return impl_->path; }

void SettingsWriter::save(std::string text) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->pending) impl_->first_unsaved = SteadyClock::now();
        impl_->pending = std::move(text);
        ++impl_->submitted;
    }
    impl_->changed.notify_all();
}

Result<void> SettingsWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    const std::uint64_t target = impl_->submitted;
    if (impl_->written >= target) return impl_->last;
    impl_->flush_to = std::max(impl_->flush_to, target);
    impl_->changed.notify_all();
    if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->written >= target; }))
        return failf("{} is still being written", impl_->path.string());
    return impl_->last;
}

std::uint64_t SettingsWriter::writes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->writes;
}

}  // namespace kelvra::files
