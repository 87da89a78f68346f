/*
 * Runs the HTTP client against small servers on the loopback interface, so statuses, limits,
 * redirects and connection reuse are checked over real sockets. TinyServer handles one connection
 * at a time and closes it after the answer, while KeepAliveServer polls many and leaves them open.
 * Both serve on a thread of their own that the destructor stops and joins. The counters are atomic
 * because the test thread reads them while that thread is counting.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/http_get.hpp"

using namespace std::chrono_literals;

namespace {

// A loopback HTTP server answering each request with what the handler returns for its target; an empty
// answer keeps the connection open without a reply until the server is dropped.
class TinyServer {
public:
    explicit TinyServer(std::function<std::string(const std::string&)> handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which lets the kernel pick a free one; getsockname then tells which
        // it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last, when the socket is already listening and the port is known, so
        // url() can be used as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyServer() {
        done_ = true;
        // The socket is closed only after the join, because serve still polls it until it sees
        // done_.
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_; }

private:
    void serve() {
        std::vector<int> held;
        while (!done_) {
            pollfd p{fd_, POLLIN, 0};
            // The wait ends after 20 ms at the latest, so done_ is looked at again even when
            // nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req;
            char buf[1024];
            // The request may arrive in pieces, so reading goes on up to the blank line that ends
            // the headers. A GET has no body to wait for.
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            ++requests_;
            // Cuts the target out of the request line: "GET /ok HTTP/1.1" first loses "GET " and
            // then everything from the next space on, which leaves "/ok".
            auto target = req.substr(req.find(' ') + 1);
            target = target.substr(0, target.find(' '));
            std::string answer = handler_(target);
            if (answer.empty()) {
                // Closing the socket here would end the client's wait at once, and neither the
                // time limit nor the stop flag would be put to the test.
                held.push_back(c);
                continue;
            }
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
        for (int c : held) ::close(c);
    }

    std::function<std::string(const std::string&)> handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Each header in extra must bring its own line ending, because the blank line that closes the
// headers follows it directly.
std::string reply(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

TEST(HttpGet, ReturnsStatusAndBodyOfEveryResponse) {
    TinyServer server([](const std::string& target) {
        if (target == "/ok") return reply(200, "[{\"a\":1}]");
        if (target == "/moved") return reply(302, "", "Location: /ok\r\n");
        return reply(404, "nothing here");
    });
    auto ok = kelvra::http::get(server.url("/ok"));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "[{\"a\":1}]");

    auto missing = kelvra::http::get(server.url("/missing"));
    // A 404 is a complete response, so it comes back as a value with its status and body, not as
    // an error.
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "nothing here");

    // Redirects are followed only when asked for.
    auto moved = kelvra::http::get(server.url("/moved"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    // One redirect is just enough for the step from /moved to /ok.
    auto followed = kelvra::http::get(server.url("/moved"), {.max_redirects = 1});
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->status, 200);
}

TEST(HttpGet, BoundsBodyRedirectsAndSchemes) {
    TinyServer server([](const std::string& target) {
        // One byte more than the limit used below, while /exact meets it precisely, so the two
        // together show that max_body itself is still allowed.
        if (target == "/big") return reply(200, std::string(4097, 'x'));
        if (target == "/exact") return reply(200, std::string(4096, 'x'));
        if (target == "/loop") return reply(302, "", "Location: /loop\r\n");
        return reply(404, "");
    });
    auto exact = kelvra::http::get(server.url("/exact"), {.max_body = 4096});
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->body.size(), 4096u);

    auto big = kelvra::http::get(server.url("/big"), {.max_body = 4096});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "the response is larger than 4096 bytes");

    auto loop = kelvra::http::get(server.url("/loop"), {.max_redirects = 3});
    // The target always points back to itself, so only the redirect limit ends this call.
    EXPECT_FALSE(loop);

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        auto r = kelvra::http::get(url);
        EXPECT_FALSE(r) << url;
    }
    // One request each for /exact and /big, and four for /loop: the first one plus the three
    // redirects allowed.
    EXPECT_EQ(server.requests(), 1 + 1 + 4);
}

TEST(HttpGet, SilentServerEndsByTimeLimitOrStopFlag) {
    // The empty answer makes TinyServer hold each connection without a reply.
    TinyServer server([](const std::string&) { return std::string(); });
    auto timed_out = kelvra::http::get(server.url("/"), {.timeout = 300ms});
    ASSERT_FALSE(timed_out);
    // Running out of time must stay distinguishable from being stopped by the flag.
    EXPECT_NE(timed_out.error().text(), "stopped");

    std::atomic<bool> stop{false};
    // The timed-out call above was request one, so a count of two means the next call has reached
    // the server. The flag is thus set while that call is waiting for its answer, not before it
    // starts.
    std::thread stopper([&] {
        while (server.requests() < 2) std::this_thread::sleep_for(5ms);
        stop = true;
    });
    // With a limit as long as 60 s, it is the flag that has to end this call.
    auto stopped = kelvra::http::get(server.url("/"), {.timeout = 60s, .stop = &stop});
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "stopped");
}

TEST(HttpGet, RefusedConnectionIsAnError) {
    int port = 0;
    {
        // The server lives only inside this block, so afterwards the port is one that was just in
        // use and has no listener any more.
        TinyServer server([](const std::string&) { return reply(200, ""); });
        port = std::stoi(server.url("").substr(17));
    }
    auto r = kelvra::http::get("http://127.0.0.1:" + std::to_string(port) + "/", {.timeout = 2s});
    EXPECT_FALSE(r);
}

// Answers every request on a connection it keeps open, counting connections and requests.
class KeepAliveServer {
public:
    KeepAliveServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // As in TinyServer, the thread may start only when the listening socket is ready.
        thread_ = std::thread([this] { serve(); });
    }
    ~KeepAliveServer() {
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return connections_; }
    int requests() const { return requests_; }

private:
    void serve() {
        // Entry 0 is the listening socket. pending gets an unused first entry to match, so that
        // one index serves both vectors.
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        std::vector<std::string> pending{""};
        while (!done_) {
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            // Accepting adds to fds inside this loop, so entries are reached by index, as a
            // reference could dangle after the vector grows. The new entry has no revents yet and
            // is passed over until the next poll.
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                if (i == 0) {
                    int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        ++connections_;
                        fds.push_back({c, POLLIN, 0});
                        pending.emplace_back();
                    }
                    continue;
                }
                char buf[1024];
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    // poll skips negative descriptors, so the entry can stay in place. Erasing it
                    // would shift the indices that fds and pending share.
                    fds[i].fd = -1;
                    continue;
                }
                pending[i].append(buf, static_cast<size_t>(n));
                // One read may bring several requests or only part of one. Each complete header
                // block is answered and removed, and an unfinished rest waits for the next read.
                for (auto end = pending[i].find("\r\n\r\n"); end != std::string::npos;
                     end = pending[i].find("\r\n\r\n")) {
                    pending[i].erase(0, end + 4);
                    ++requests_;
                    // HTTP/1.1 keeps a connection open unless told otherwise, so Content-Length is
                    // what shows the client where the body ends.
                    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    ::send(fds[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        }
        // Starts at 1 because the listening socket belongs to the destructor, which closes it
        // after the join.
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].fd >= 0) ::close(fds[i].fd);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(HttpClient, KeepsOneConnectionForItsRequests) {
    KeepAliveServer server;
    {
        // The options are given once to the client and hold for all of its requests.
        kelvra::http::Client client({.timeout = 2s});
        for (int i = 0; i < 3; ++i) {
            auto r = client.get(server.url());
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->body, "ok");
        }
    }
    EXPECT_EQ(server.requests(), 3);
    // Three requests over one connection show that the client reuses it.
    EXPECT_EQ(server.connections(), 1);

    // The free function starts afresh every time.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(kelvra::http::get(server.url(), {.timeout = 2s}));
    // One connection from the client above plus one for each of the two free calls.
    EXPECT_EQ(server.connections(), 3);
}

}  // namespace
