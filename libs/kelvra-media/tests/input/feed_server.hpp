#pragma once
// A local HTTP server for feed inputs: Beast on an ephemeral 127.0.0.1 port, answering each request as
// the test scripts it, keeping connections open between requests like a real feed server.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rig {

class FeedServer {
public:
    struct Answer {
        unsigned status = 200;
        std::string body;
        // Never answers (until the server is dropped).
        bool hang = false;
    };

    FeedServer();
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    std::string url() const;
    // Every following request gets this answer.
    void answer(Answer a);
    void answer(std::string body) { answer(Answer{200, std::move(body)}); }
    // Each request gets what the script returns for its number (0 for the first request).
    void script(std::function<Answer(int)> f);

    int requests() const { return requests_.load(); }
    int connections() const { return connections_.load(); }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
};

}  // namespace rig
