#pragma once
// Atomic file writes and keeping unreadable settings files aside.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra::files {

namespace fs = std::filesystem;

struct WriteOptions {
    // Mode of the new file, e.g. 0600 for settings holding secrets; default 0644.
    unsigned mode = 0644;
    // Creates missing parent folders first. When false, a missing folder is an error: an export into a
    // folder the user picked must not invent that folder.
    bool create_parents = true;
    // When set, the file's own folder is made with this mode, or brought to it (0700 beside secrets).
    std::optional<unsigned> dir_mode;
};

// Makes `dir` (and missing parents) and gives `dir` itself exactly `mode`. A path that is not a folder
// of this user is refused rather than changed.
Result<void> ensure_dir(const fs::path& dir, unsigned mode);

// Writes through a temporary file in the same folder, fsyncs it, renames it over the target and fsyncs
// the folder: readers see the old bytes or the new ones, never a mix.
Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options = {});

// Same, with the content produced by a writer that appends to the given sink; an error from the writer
// abandons the write and leaves the old file untouched.
using Sink = std::function<Result<void>(std::string_view)>;
Result<void> write_atomic_with(const fs::path& path, const std::function<Result<void>(const Sink&)>& writer,
                               const WriteOptions& options = {});

// Reads a whole regular file of at most `limit` bytes. The open never blocks and anything but a regular
// file (a folder, a pipe, a device) is refused at once, so a user-named file cannot hang its reader;
// a longer file fails with "file too large". Every error starts with the path. Readers of user-named
// files pass the cap that fits what they read; the default suits only files the program made itself.
Result<std::string> read_all(const fs::path& path, size_t limit = size_t{256} << 20);

// Cap for settings files: far above any real one, low enough that a wrong file is refused at once.
inline constexpr size_t kSettingsFileCap = size_t{16} << 20;

// Renames an unreadable settings file to "<name>.bad-<time>" so the next save does not destroy it,
// and logs one warning, which gives `reason` (what the reader found wrong) when there is one. Returns
// the new path.
std::optional<fs::path> keep_bad_file(const fs::path& path, std::string_view reason = {});

}  // namespace kelvra::files
