/*
 * Helpers for test files and logs: numbered folders below the test home, a capture that sends log
 * records to a file and reads them back, and a substring counter.
 */
#include "kelvra/testing/files.hpp"

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/testing/env.hpp"

namespace kelvra::testing {

namespace fs = std::filesystem;

namespace {
std::atomic<int> g_made{0};
}

// The atomic counter keeps names apart within this process, even across threads: two calls with
// "log" could give log-1 and log-2.
fs::path temp_dir(std::string_view name) {
    fs::path dir = test_home() / "t" / fmt::format("{}-{}", name, ++g_made);
    fs::create_directories(dir);
    return dir;
}

LogCapture::LogCapture() : path_(temp_dir("log") / "records.log") {
    // Never closed: a background thread may still be writing a record through the old sink.
    std::FILE* f = std::fopen(path_.c_str(), "w");
    kelvra::log::init(kelvra::log::parse_filter("debug"), kelvra::log::Style::Never, f);
}

std::string LogCapture::text() const {
    // Records may still sit in the sink's buffer, so the loggers are flushed before the file is
    // read.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    auto r = kelvra::files::read_all(path_);
    return r ? *r : std::string();
}

// Counts overlapping matches, as the search resumes one character after each hit: "aa" occurs
// twice in "aaa". An empty needle would match at every position, so it counts as 0.
std::size_t count(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return 0;
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace kelvra::testing
