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
    // Creates missing parent folders first.
    bool create_parents = true;
};

// Writes through a temporary file in the same folder, fsyncs it, renames it over the target and fsyncs
// the folder: readers see the old bytes or the new ones, never a mix.
Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options = {});

// Same, with the content produced by a writer that appends to the given sink; an error from the writer
// abandons the write and leaves the old file untouched.
using Sink = std::function<Result<void>(std::string_view)>;
Result<void> write_atomic_with(const fs::path& path, const std::function<Result<void>(const Sink&)>& writer,
                               const WriteOptions& options = {});

// Reads a whole file; a missing file is an error of its own kind (std::nullopt in `missing`).
Result<std::string> read_all(const fs::path& path, size_t limit = 256u << 20);

// Renames an unreadable settings file to "<name>.bad-<time>" so the next save does not destroy it,
// and logs one warning. Returns the new path.
std::optional<fs::path> keep_bad_file(const fs::path& path);

}  // namespace kelvra::files
