#pragma once
// One writer per settings file. Programs save their settings after every change; the caller encodes the
// whole record (a consistent snapshot, on its own thread) and hands the text over, and the writer's
// thread puts only the newest text on disk, atomically. A burst of changes costs a write or two, an
// older state can never land after a newer one, and a crash leaves the old file or the new one, whole.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kelvra/core/error.hpp"
#include "kelvra/core/files.hpp"

namespace kelvra::files {

class SettingsWriter {
public:
    // Changes within this time of the first unsaved one are written together.
    static constexpr std::chrono::milliseconds kDefaultDelay{200};

    // `options`: {.mode = 0600, .dir_mode = 0700} for a file that holds secrets.
    explicit SettingsWriter(fs::path path, WriteOptions options = {}, std::chrono::milliseconds delay = kDefaultDelay);
    // Writes what is still pending (waiting a bounded time for it), then ends the thread. A moved-from
    // writer may only be dropped.
    ~SettingsWriter();
    SettingsWriter(SettingsWriter&&) noexcept;
    SettingsWriter& operator=(SettingsWriter&&) noexcept;
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    const fs::path& path() const;

    // The file's whole new content; returns at once. A text not yet written is dropped for this one.
    // Safe from any thread.
    void save(std::string text);

    // Writes what is pending without further delay and waits for it, at most `limit`. Gives the result of
    // the last write. Each failed write is also logged as one warning that names the file, never its text.
    Result<void> flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Writes done so far, failed ones included.
    std::uint64_t writes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::files
