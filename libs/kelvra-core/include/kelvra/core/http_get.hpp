#pragma once
// Outbound HTTP(S) GET over libcurl: bounded time, body size and redirects, http and https only.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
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

// One libcurl handle kept for a series of requests, so a server that keeps its connections open serves
// them on one. Same rules as get; not for use by two threads at once.
class Client {
public:
    explicit Client(GetOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Result<Response> get(const std::string& url);

private:
    struct Handle;
    GetOptions options_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace kelvra::http
