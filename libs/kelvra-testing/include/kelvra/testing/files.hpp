#pragma once
// Folders and logs of one test program, all inside its fresh HOME.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvra::testing {

// A new, empty folder under the test's HOME whose name starts with `name`; every call makes another.
std::filesystem::path temp_dir(std::string_view name);

// Sends every log record (debug and up, no colours) to a file of its own for the rest of this test
// program, and reads it back. Logging is not switched back when it is dropped: background threads may
// still be logging, and swapping the sink under them would race.
class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;

private:
    std::filesystem::path path_;
};

// How often `needle` occurs in `haystack`, overlaps included.
std::size_t count(std::string_view haystack, std::string_view needle);

}  // namespace kelvra::testing
