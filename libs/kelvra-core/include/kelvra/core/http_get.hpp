#pragma once
// Outbound HTTP(S) GET over libcurl: bounded time, body size and redirects, http and https only.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "kelvra/core/error.hpp"

namespace kelvra::http {

struct GetOptions {
    // Whole transfer, connection included.
    std::chrono::milliseconds timeout{10'000};
    // A longer body ends the transfer with an error.
    std::size_t max_body = std::size_t{10} << 20;
    // 0 leaves redirects unfollowed (the 3xx response is returned).
    long max_redirects = 0;
    // Ignores proxy settings of the environment; for local endpoints.
    bool direct = false;
    // Checked while the transfer runs; a set flag ends it with the error "stopped".
    const std::atomic<bool>* stop = nullptr;
};

struct Response {
    long status = 0;
    std::string body;
};

// Any status counts as a response; callers decide what a 4xx or 5xx means to them.
Result<Response> get(const std::string& url, const GetOptions& options = {});

}  // namespace kelvra::http
