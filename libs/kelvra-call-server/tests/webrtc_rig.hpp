/*
 * Starts a Chromium process and steers its first page with JSON messages over the WebSocket that
 * the browser opens for DevTools. Browser's constructor spawns the process, learns the port from a
 * file in the profile folder, asks over HTTP for the page's socket and connects a WsClient to it.
 * After that every action goes through call(), which sends a numbered request and reads until its
 * reply comes, storing the events it meets on the way for policy_violations(). Nothing runs in the
 * background and nothing is locked, so a Browser belongs to one thread at a time.
 */
#pragma once
// Headless Chromium driven over the DevTools protocol, and a blocking WebSocket client, for the WebRTC test.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "kelvra/call_signal/websocket.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"

namespace kelvra_call_signal::testing {

using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr auto kLimit = std::chrono::seconds(20);  // only keeps a broken build from hanging

// A blocking WebSocket client with a read limit.
class WsClient {
public:
    // `address` must be a numeric IP, since make_address resolves no names. Failing to connect or
    // to upgrade throws, so a constructed client is ready for use.
    WsClient(std::uint16_t port, const std::string& target, const std::string& address = "127.0.0.1") : ws_(ioc_) {
        auto& sock = beast::get_lowest_layer(ws_);
        sock.connect(tcp::endpoint(asio::ip::make_address(address), port));
        ws_.handshake(address + ":" + std::to_string(port), target);
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    // The next text message, or nothing once the limit passes or the socket ends.
    std::optional<std::string> read(std::chrono::milliseconds limit = kLimit) {
        beast::flat_buffer buf;
        beast::get_lowest_layer(ws_).expires_after(limit);
        beast::error_code ec;
        ws_.read(buf, ec);
        // A close by the peer and a broken connection both end up as nothing, while send() throws
        // on failure.
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buf.data());
    }

private:
    // Must stay declared before ws_, which is built on it and has to be destroyed first.
    asio::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_;
};

// Headless Chromium with a fresh profile and fake devices, and its first page over DevTools.
class Browser {
public:
    explicit Browser(std::string accept_language = "", std::vector<std::string> extra_args = {}) {
        auto dir = kelvra::platform::make_temp_dir("chromium-profile");
        if (!dir) throw std::runtime_error("no profile folder");
        profile_ = *dir;
        // Port 0 lets Chromium choose a free port, which it writes to DevToolsActivePort in the
        // profile. The folder is new, so no older run's file can be read by mistake.
        std::vector<std::string> argv{"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                      "--disable-background-networking", "--no-first-run",
                                      "--disable-component-update", "--disable-sync",
                                      "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                                      "--autoplay-policy=no-user-gesture-required",
                                      "--remote-debugging-port=0", "--user-data-dir=" + profile_.string()};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        argv.push_back("about:blank");
        auto child = kelvra::process::spawn(argv);
        if (!child) throw std::runtime_error(child.error().text());
        child_ = std::move(*child);
        std::uint16_t port = 0;
        auto until = std::chrono::steady_clock::now() + kLimit;
        while (!port && std::chrono::steady_clock::now() < until) {
            std::ifstream f(profile_ / "DevToolsActivePort");
            int p = 0;
            // The read fails while the file is missing or still empty, and the loop tries again 50
            // ms later.
            if (f >> p) port = static_cast<std::uint16_t>(p);
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!port) throw std::runtime_error("no DevTools port");
        // The page target's socket from /json/list.
        std::string target;
        // Shares its deadline with the wait for the port, so time spent there is taken off here.
        while (target.empty() && std::chrono::steady_clock::now() < until) {
            asio::io_context ioc;
            beast::tcp_stream s(ioc);
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            http::request<http::empty_body> req{http::verb::get, "/json/list", 11};
            req.set(http::field::host, "127.0.0.1");
            http::write(s, req);
            beast::flat_buffer b;
            http::response<http::string_body> res;
            http::read(s, b, res);
            for (const auto& t : json::parse(res.body())) {
                if (t.value("type", "") == "page") {
                    std::string url = t.value("webSocketDebuggerUrl", "");
                    // Keeps only the path, such as /devtools/page/ID, because WsClient adds host
                    // and port itself.
                    target = url.substr(url.find("/devtools/"));
                    break;
                }
            }
        }
        devtools_ = std::make_unique<WsClient>(port, target);
        // Runtime and Log make the browser report console and log entries as events. They are
        // enabled before any navigation, so a page's first entries are not missed.
        call("Runtime.enable");
        call("Log.enable");
        call("Page.enable");
        if (!accept_language.empty()) {
            call("Network.setUserAgentOverride", {{"userAgent", "Mozilla/5.0"}, {"acceptLanguage", accept_language}});
        }
    }
    ~Browser() {
        // The socket goes first, then the process, and last the folder the browser was using.
        devtools_.reset();
        child_.kill();
        kelvra::platform::remove_tree(profile_);
    }

    json call(const std::string& method, json params = json::object()) {
        std::uint64_t id = ++next_id_;
        devtools_->send(json{{"id", id}, {"method", method}, {"params", params}}.dump());
        for (;;) {
            auto text = devtools_->read();
            if (!text) throw std::runtime_error("DevTools went away during " + method);
            auto m = json::parse(*text);
            // An error reply carries no "result", so the caller gets an empty object and no
            // exception.
            if (m.contains("id") && m["id"] == id) return m.value("result", json::object());
            if (m.contains("method")) events_.push_back(m);
        }
    }
    // Returns once the command is answered, not when the page has loaded; use wait_for() for that.
    void navigate(const std::string& url) { call("Page.navigate", {{"url", url}}); }
    // Runs an expression in the page's global scope. A promise it yields is raced against a page-side
    // timer, so a page that never answers fails the call instead of hanging the test.
    json eval(const std::string& expression) {
        // dump() turns the expression into a quoted JavaScript string, so quotes inside it
        // survive. Calling eval as `(0, eval)` makes it run in the global scope.
        const std::string raced = "Promise.race([Promise.resolve((0, eval)(" + json(expression).dump() +
                                  ")), new Promise((_, no) => setTimeout(() => no(new Error('page call timed out')), "
                                  "8000))])";
        auto r = call("Runtime.evaluate", {{"expression", raced}, {"returnByValue", true}, {"awaitPromise", true}});
        if (r.contains("exceptionDetails")) {
            last_error_ = r["exceptionDetails"].dump();
            return json();
        }
        // An undefined result has no "value" and becomes null, just like a failure. last_error()
        // does not settle it alone, as it keeps the text of an earlier failure.
        return r["result"].value("value", json());
    }
    const std::string& last_error() const { return last_error_; }
    // Polls a page expression until it is true.
    bool wait_for(const std::string& expression) {
        auto until = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < until) {
            // `!!` accepts any truthy value, so a promise counts as true at once without being
            // awaited. An expression that throws yields null and is tried again.
            if (eval("!!(" + expression + ")") == true) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Console and log entries that speak of the content security policy.
    std::vector<std::string> policy_violations() {
        std::vector<std::string> out;
        for (const auto& e : events_) {
            std::string d = e.dump();
            if (d.find("Content Security Policy") != std::string::npos) out.push_back(d);
        }
        return out;
    }

private:
    std::filesystem::path profile_;
    kelvra::process::Child child_;
    std::unique_ptr<WsClient> devtools_;
    std::uint64_t next_id_ = 0;
    // Filled only while call() is reading and never cleared, so it covers every page visited so
    // far.
    std::vector<json> events_;
    std::string last_error_;
};

}  // namespace kelvra_call_signal::testing
