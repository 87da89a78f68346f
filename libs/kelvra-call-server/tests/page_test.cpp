// The guest page in headless Chromium, driven over the DevTools protocol; the host is a WebSocket
// client of the test.
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_rig.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"

using namespace kelvra_call_signal;
using namespace kelvra_call_signal::testing;
using nlohmann::json;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr auto kLimit = std::chrono::seconds(20);  // only keeps a broken build from hanging

// A blocking WebSocket client with a read limit.
class WsClient {
public:
    WsClient(std::uint16_t port, const std::string& target) : ws_(ioc_) {
        auto& sock = beast::get_lowest_layer(ws_);
        sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    // The next text message, or nothing once the limit passes or the socket ends.
    std::optional<std::string> read(std::chrono::milliseconds limit = kLimit) {
        beast::flat_buffer buf;
        beast::get_lowest_layer(ws_).expires_after(limit);
        beast::error_code ec;
        ws_.read(buf, ec);
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buf.data());
    }

private:
    asio::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_;
};

// Headless Chromium with a fresh profile and fake devices, and its first page over DevTools.
class Browser {
public:
    explicit Browser(std::string accept_language = "") {
        auto dir = kelvra::platform::make_temp_dir("chromium-profile");
        if (!dir) throw std::runtime_error("no profile folder");
        profile_ = *dir;
        auto child = kelvra::process::spawn({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                             "--disable-background-networking", "--no-first-run",
                                             "--disable-component-update", "--disable-sync",
                                             "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                                             "--autoplay-policy=no-user-gesture-required",
                                             "--remote-debugging-port=0", "--user-data-dir=" + profile_.string(),
                                             "about:blank"});
        if (!child) throw std::runtime_error(child.error().text());
        child_ = std::move(*child);
        std::uint16_t port = 0;
        auto until = std::chrono::steady_clock::now() + kLimit;
        while (!port && std::chrono::steady_clock::now() < until) {
            std::ifstream f(profile_ / "DevToolsActivePort");
            int p = 0;
            if (f >> p) port = static_cast<std::uint16_t>(p);
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!port) throw std::runtime_error("no DevTools port");
        // The page target's socket from /json/list.
        std::string target;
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
                    target = url.substr(url.find("/devtools/"));
                    break;
                }
            }
        }
        devtools_ = std::make_unique<WsClient>(port, target);
        call("Runtime.enable");
        call("Log.enable");
        call("Page.enable");
        if (!accept_language.empty()) {
            call("Network.setUserAgentOverride", {{"userAgent", "Mozilla/5.0"}, {"acceptLanguage", accept_language}});
        }
    }
    ~Browser() {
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
            if (m.contains("id") && m["id"] == id) return m.value("result", json::object());
            if (m.contains("method")) events_.push_back(m);
        }
    }
    void navigate(const std::string& url) { call("Page.navigate", {{"url", url}}); }
    json eval(const std::string& expression) {
        auto r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
        return r["result"].value("value", json());
    }
    // Polls a page expression until it is true.
    bool wait_for(const std::string& expression) {
        auto until = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < until) {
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
    std::vector<json> events_;
};

std::string host_join(const std::string& room) {
    json slots = json::array();
    for (int i = 0; i < 8; ++i) slots.push_back({{"slot", i}, {"token", "tok" + std::to_string(i)}});
    return json{{"type", "host-join"}, {"room", room}, {"secret", "sec"}, {"slots", slots}, {"ice_servers", json::array()}}
        .dump();
}

// The next message of `type`, skipping others.
std::optional<json> next_of(WsClient& c, const std::string& type) {
    for (;;) {
        auto text = c.read();
        if (!text) return std::nullopt;
        auto m = json::parse(*text);
        if (m.value("type", "") == type) return m;
    }
}

const char* kText = "document.getElementById";

}  // namespace

TEST(GuestPage, JoinWaitingRoomChatAndRejection) {
    HttpServer server;
    WsClient host(server.port(), "/ws");
    host.send(host_join("room1"));
    ASSERT_TRUE(next_of(host, "host-ready"));

    Browser browser;
    browser.navigate(server.base() + "/?r=room1&s=0&t=tok0");
    // Fake devices listed, preview playing.
    ASSERT_TRUE(browser.wait_for(std::string(kText) + "('camSel').options.length > 0 && " + kText +
                                 "('micSel').options.length > 0"));
    ASSERT_TRUE(browser.wait_for(std::string(kText) + "('preview').readyState >= 2 && !" + kText + "('preview').paused"));
    EXPECT_EQ(browser.eval("document.title"), "kelvra-call");

    browser.eval(std::string(kText) + "('joinBtn').click()");
    auto joined = next_of(host, "guest-joined");
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["name"], "Guest 1");
    EXPECT_EQ((*joined)["slot"], 0);

    host.send(R"({"type":"signal","slot":0,"payload":{"admitted":false,"kind":"state","name":null,"talkback":false}})");
    EXPECT_TRUE(browser.wait_for(std::string("!") + kText + "('waitBox').hidden"));
    EXPECT_EQ(browser.eval(std::string(kText) + "('status').textContent"),
              "You're in the waiting room. The host will let you in shortly.");

    const std::string hostile = "<img src=x onerror=\"document.title='pwned'\">";
    host.send(json{{"type", "chat"}, {"slot", 0}, {"text", hostile}}.dump());
    ASSERT_TRUE(browser.wait_for(std::string(kText) + "('chatList').children.length === 1"));
    EXPECT_EQ(browser.eval("document.querySelector('#chatList .bubble:last-child .text').textContent"), hostile);
    EXPECT_EQ(browser.eval("document.querySelectorAll('#chatList img').length"), 0);
    EXPECT_EQ(browser.eval("document.title"), "kelvra-call");
    EXPECT_EQ(browser.eval(std::string(kText) + "('unread').textContent"), "1");
    EXPECT_EQ(browser.eval(std::string(kText) + "('unread').hidden"), false);

    host.send(R"({"type":"kick","slot":0,"reject":true})");
    ASSERT_TRUE(browser.wait_for(std::string("!") + kText + "('endView').hidden"));
    EXPECT_EQ(browser.eval(std::string(kText) + "('endTitle').textContent"), "The host did not let you in this time.");
    EXPECT_EQ(browser.eval(std::string(kText) + "('callView').hidden"), true);
    // The guest's socket is gone and stays gone past the reconnect delay.
    ASSERT_TRUE(server.hub() && browser.wait_for("true"));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_LE(server.hub()->connection_count(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(browser.policy_violations().empty()) << browser.policy_violations().front();
}

TEST(GuestPage, BadLinksNeverConnect) {
    HttpServer server;
    Browser browser;
    for (std::string query : {"?r=room1&s=0", "?r=room1&s=abc&t=tok0", "?s=0&t=tok0", "?r=a&s=256&t=b"}) {
        SCOPED_TRACE(query);
        browser.navigate(server.base() + "/" + query);
        ASSERT_TRUE(browser.wait_for(std::string(kText) + "('camSel').options.length > 0"));
        browser.eval(std::string(kText) + "('joinBtn').click()");
        ASSERT_TRUE(browser.wait_for(std::string("!") + kText + "('joinError').hidden"));
        EXPECT_EQ(browser.eval(std::string(kText) + "('joinError').textContent"),
                  "This invite link is not valid any more. Ask the host for a new one.");
        EXPECT_EQ(browser.eval(std::string(kText) + "('callView').hidden"), true);
        EXPECT_EQ(server.hub()->connection_count(), 0u);
    }
}

TEST(GuestPage, WaitsForTheHostThenConnects) {
    HttpServer server;
    Browser browser;
    browser.navigate(server.base() + "/?r=nothere&s=1&t=tok1");
    ASSERT_TRUE(browser.wait_for(std::string(kText) + "('camSel').options.length > 0"));
    browser.eval(std::string(kText) + "('name').value = 'Ada'; " + kText + "('joinBtn').click()");
    ASSERT_TRUE(browser.wait_for(std::string(kText) + "('status').textContent === 'Waiting for the host…'"));
    // Still waiting, never "Reconnecting…", across a few retries.
    for (int i = 0; i < 30; ++i) {
        ASSERT_NE(browser.eval(std::string(kText) + "('status').textContent"), "Reconnecting…");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    WsClient host(server.port(), "/ws");
    host.send(host_join("nothere"));
    auto joined = next_of(host, "guest-joined");
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["name"], "Ada");
    EXPECT_EQ((*joined)["slot"], 1);
}

TEST(GuestPage, LanguageFromStorageAndFromTheBrowser) {
    HttpServer server;
    {
        Browser browser;
        browser.navigate(server.base() + "/");
        ASSERT_TRUE(browser.wait_for("localStorage.getItem('kelvra-lang') === 'en'"));
        browser.eval("localStorage.setItem('kelvra-lang', 'ar')");
        browser.navigate(server.base() + "/");
        ASSERT_TRUE(browser.wait_for("document.documentElement.lang === 'ar'"));
        EXPECT_EQ(browser.eval("document.documentElement.dir"), "rtl");
        EXPECT_EQ(browser.eval("document.getElementById('langName').textContent"), "العربية");
    }
    {
        Browser browser("zh-HK,en");
        browser.navigate(server.base() + "/");
        EXPECT_TRUE(browser.wait_for("document.documentElement.lang === 'zh-TW'"))
            << browser.eval("document.documentElement.lang + ' ' + navigator.languages.join(',')").dump();
        EXPECT_EQ(browser.eval("document.documentElement.dir"), "ltr");
    }
}
