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
#include "kelvra/testing/devtools.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"

using namespace kelvra_call_signal;
using namespace kelvra_call_signal::testing;
using kelvra::testing::Browser;
using kelvra::testing::WsClient;
using nlohmann::json;
using tcp = boost::asio::ip::tcp;

namespace {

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

    Browser browser({.flags = kelvra::testing::fake_media_flags()});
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
    Browser browser({.flags = kelvra::testing::fake_media_flags()});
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
    Browser browser({.flags = kelvra::testing::fake_media_flags()});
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
        Browser browser({.flags = kelvra::testing::fake_media_flags()});
        browser.navigate(server.base() + "/");
        ASSERT_TRUE(browser.wait_for("localStorage.getItem('kelvra-lang') === 'en'"));
        browser.eval("localStorage.setItem('kelvra-lang', 'ar')");
        browser.navigate(server.base() + "/");
        ASSERT_TRUE(browser.wait_for("document.documentElement.lang === 'ar'"));
        EXPECT_EQ(browser.eval("document.documentElement.dir"), "rtl");
        EXPECT_EQ(browser.eval("document.getElementById('langName').textContent"), "العربية");
    }
    {
        Browser browser({.flags = kelvra::testing::fake_media_flags(), .accept_language = "zh-HK,en"});
        browser.navigate(server.base() + "/");
        EXPECT_TRUE(browser.wait_for("document.documentElement.lang === 'zh-TW'"))
            << browser.eval("document.documentElement.lang + ' ' + navigator.languages.join(',')").dump();
        EXPECT_EQ(browser.eval("document.documentElement.dir"), "ltr");
    }
}
