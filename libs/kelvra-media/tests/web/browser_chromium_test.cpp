// Web-page inputs with the real headless Chromium, on pages from a loopback server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/media/web/browser.hpp"
#include "web_rig.hpp"

using namespace web_rig;

namespace {

// Serves fixed pages on 127.0.0.1, one request per connection.
class PageServer {
public:
    // The port in addr stays zero, so the kernel picks a free one at bind, and getsockname reads
    // it back into port_ for url(). That lets several servers or test runs share a machine without
    // a fixed port. The thread starts last because serve() needs the listening socket to be ready.
    explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: serve() sees done_ at its next loop check, join waits for it to return,
    // and only then is the descriptor closed, so the thread can't poll or accept on a closed one.
    ~PageServer() {
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (!done_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit bounds how long an idle server takes to notice done_; a blocking
            // accept would keep the destructor's join waiting for another connection.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req;
            char buf[2048];
            // The header may arrive in several pieces, so reading goes on until the blank line
            // that ends it. A peer that closes early leaves req short or empty.
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            // Cuts out the second word of the request line: "GET /green HTTP/1.1" becomes "/green
            // HTTP/1.1" and then "/green". For an empty request, npos + 1 wraps to 0, the target
            // stays empty and the answer is a 404.
            auto target = req.substr(req.find(' ') + 1);
            target = target.substr(0, target.find(' '));
            auto it = pages_.find(target);
            std::string body = it == pages_.end() ? "" : it->second;
            std::string head = it == pages_.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
            head += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n";
            std::string all = head + body;
            ::send(c, all.data(), all.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::map<std::string, std::string> pages_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on its
    // own.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The red box covers columns and rows 50 to 149, which the pixel positions in the transparent test
// depend on.
const std::map<std::string, std::string> kPages = {
    {"/green", "<!doctype html><html><body style='margin:0;background:#00ff00'></body></html>"},
    {"/box",
     "<!doctype html><html><head><style>html,body{margin:0;background:transparent}</style></head><body>"
     "<div style='position:absolute;left:50px;top:50px;width:100px;height:100px;background:#ff0000'></div>"
     "</body></html>"},
};

class Chromium : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("KELVRA_BROWSER");
        // Root sessions need the sandbox switch; the rest keeps the test browser quiet and offline.
        ::setenv("KELVRA_BROWSER_ARGS",
                 "--no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
                 "--disable-sync",
                 1);
        ASSERT_TRUE(kelvra_media::input::find_browser()) << "chromium is installed by scripts/setup";
    }
};

// The browser this test process started, found while it runs.
pid_t browser_pid() {
    pid_t found = 0;
    wait_until([&] {
        for (pid_t pid : live_children()) {
            // The kernel separates the arguments with NUL bytes; std::string keeps them, so the
            // search reaches past the first argument. A child that has forked but not yet called
            // exec still shows the command line of this test process and doesn't match.
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (cmd.find("--remote-debugging-port=") != std::string::npos) found = pid;
        }
        return found != 0;
    });
    // Zero if the wait ran out, so callers must check it before use.
    return found;
}

TEST_F(Chromium, GreenPageShowsGreenAndAKilledBrowserFailsTheInput) {
    PageServer server(kPages);
    RunningPage page(server.url("/green"), false, 320, 240);
    pid_t pid = browser_pid();
    // Needed before the kill below: with a pid of 0, kill(-pid) would signal the test's own
    // process group.
    ASSERT_NE(pid, 0);
    auto green = page.wait_frame([](const Frame& f) { return near(pixel(f, 160, 120), {0, 255, 0, 255}, 16); });
    ASSERT_TRUE(green);
    EXPECT_EQ(green->width, 320u);
    EXPECT_EQ(green->height, 240u);
    EXPECT_TRUE(near(pixel(*green, 5, 5), {0, 255, 0, 255}, 16));

    ::kill(-pid, SIGKILL);
    // The negative pid sent SIGKILL to the whole browser group. The input was not asked to stop,
    // so it has to end by itself, with an error and without leaving its profile folder behind.
    ASSERT_TRUE(page.wait_ended());
    auto r = page.result();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("browser closed: ")) << r.error().text();
    EXPECT_TRUE(profile_folders().empty());
}

TEST_F(Chromium, TransparentPageIsTransparentOutsideItsBox) {
    PageServer server(kPages);
    RunningPage page(server.url("/box"), true, 320, 240);
    pid_t pid = browser_pid();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(profile_folders().size(), 1u);
    // A tolerance of 0 works here because transparent pages are captured as PNG, which is
    // lossless; the green page comes as JPEG and gets 16.
    auto shot = page.wait_frame([](const Frame& f) { return near(pixel(f, 100, 100), {255, 0, 0, 255}, 0); });
    ASSERT_TRUE(shot);
    for (auto [x, y] : {std::pair{51u, 51u}, {148u, 148u}}) {
        EXPECT_TRUE(near(pixel(*shot, x, y), {255, 0, 0, 255}, 0)) << x << "," << y;
    }
    // These points lie outside the box, the nearest at column 48, two left of its first column,
    // and column 152, three right of its last.
    for (auto [x, y] : {std::pair{10u, 10u}, {48u, 100u}, {152u, 100u}, {300u, 220u}}) {
        EXPECT_EQ(pixel(*shot, x, y).a, 0) << x << "," << y;
    }

    auto r = page.stop();
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_TRUE(wait_until([&] { return live_group_members(pid).empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(profile_folders().empty());
}

}  // namespace
