#pragma once
// A scripted HTTP server standing in for outside services: 127.0.0.1 on a kernel-chosen port (or one
// the test names), plain or TLS, HTTP/1.1 with keep-alive like a real service. Each request gets the
// answer the test scripts, and every request is logged in order.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpFake {
public:
    struct Answer {
        unsigned status = 200;
        std::string body;
        // Never answers (until the server is dropped).
        bool hang = false;
        // Sent as given, repeats included. Content-Type is application/json unless named here; a
        // Content-Length named here is sent instead of the body's real length.
        HeaderList headers;
        // When not empty, the body goes out with Transfer-Encoding: chunked, one chunk each, and
        // `body` is not used.
        std::vector<std::string> chunks;
        // The status line's reason phrase; empty gives the standard one.
        std::string reason;
        // Closes the connection after this answer.
        bool close = false;
        // File mode: the body is this file's bytes, read when the answer goes out (feeds, pictures).
        std::filesystem::path file;
        // Waits this long before answering (a slow service); `hang` waits for ever.
        std::chrono::milliseconds delay{0};
    };

    struct Request {
        int index = 0;  // 0 for the first request the server got
        std::string method;
        std::string path;   // the target before any '?'
        std::string query;  // after the '?', as sent
        HeaderList headers;  // in the order sent, names as sent
        std::string body;
        std::chrono::steady_clock::time_point at;

        // The first value of a header, its name compared without case; none when absent.
        std::optional<std::string> header(std::string_view name) const;
    };

    struct Tls {
        std::filesystem::path certificate;  // PEM chain, leaf first
        std::filesystem::path key;
    };

    struct Options {
        std::uint16_t port = 0;  // 0: the kernel picks
        std::optional<Tls> tls;
        // What every request gets until the test says otherwise.
        Answer answer{404, "no answer scripted"};
    };

    HttpFake();
    explicit HttpFake(Options options);
    ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (https with TLS) followed by `path`.
    std::string url(std::string_view path = "/") const;

    // Every following request gets this answer.
    void answer(Answer a);
    void answer(std::string body) { answer(Answer{200, std::move(body)}); }
    // Each request gets what the script returns for its number (0 for the first request).
    void script(std::function<Answer(int)> f);
    // The same, seeing the whole request.
    void script(std::function<Answer(const Request&)> f);

    int requests() const;
    int connections() const;
    // Every request so far, in the order they came.
    std::vector<Request> log() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelvra::testing
