#pragma once
// Outbound HTTP(S) over libcurl: bounded time, body size and redirects, http and https only, no cookie
// engine, the trust store of tls.hpp, and error texts that never hold the URL or a registered secret.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvra/core/error.hpp"

namespace kelvra::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
    // Whole transfer, connection included.
    std::chrono::milliseconds timeout{10'000};
    // A longer body, or a longer declared length, ends the transfer with an error.
    std::size_t max_body = std::size_t{10} << 20;
    // 0 leaves redirects unfollowed (the 3xx response is returned); never more than 10 are followed.
    long max_redirects = 0;
    // Ignores proxy settings of the environment; for local endpoints.
    bool direct = false;
    // Checked while a transfer runs; a set flag ends it with the error "stopped".
    const std::atomic<bool>* stop = nullptr;
    // Sent with every request when not empty.
    std::string user_agent;
    // Replaced by "***" in every error text.
    std::vector<std::string> secrets;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // Sent with `content_type` when the method is not GET.
    std::string body;
    std::string content_type;
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // of the last response, names as sent
    std::string body;

    // The first value of a header, its name compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// One connection kept for a series of requests (a server that keeps its connections open serves them
// on one). Not for use by two threads at once.
class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Any status counts as a response; callers decide what a 4xx or 5xx means to them.
    Result<HttpResponse> send(const HttpRequest& request);
    Result<HttpResponse> get(const std::string& url, Headers headers = {});
    Result<HttpResponse> post(const std::string& url, std::string body, std::string content_type,
                              Headers headers = {});

    // Keeps `secret` out of every later error text.
    void add_secret(std::string secret);

private:
    struct Handle;
    ClientOptions options_;
    std::unique_ptr<Handle> handle_;
};

// A GET on a fresh connection.
Result<HttpResponse> http_get(const std::string& url, const ClientOptions& options = {});

}  // namespace kelvra::net
