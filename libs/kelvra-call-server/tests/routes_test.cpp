// The HTTP routes over a real listener on 127.0.0.1, driven by curl and by raw sockets.
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_rig.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"

using namespace kelvra_call_signal;
using namespace kelvra_call_signal::testing;

namespace {

// Gives an empty string when the file can't be read, so a caller has to rule that out before
// comparing, as the English case below does with its ASSERT.
std::string data_file(const std::string& code) {
    auto text = kelvra::files::read_all(std::filesystem::path(KELVRA_I18N_DATA_DIR) / (code + ".json"));
    return text ? *text : std::string();
}

}  // namespace

TEST(Routes, StatusAndContentTypePerRoute) {
    HttpServer server;
    struct Case {
        std::string path;
        unsigned status;
        std::string type;  // empty: no Content-Type and an empty body
    };
    // A well-formed but unknown name gives 404, and a path that can't be decoded gives 400. `%ff`
    // is a valid escape for a byte that is not UTF-8, `%e2%82` is a three-byte character cut after
    // two, and `%zz` and the lone `%` are not escapes at all. `EN` is refused because codes match
    // by case.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/?r=room1&s=2&t=abc", 200, "text/html; charset=utf-8"},
        {"/guest.js", 200, "text/javascript; charset=utf-8"},
        {"/guest.css", 200, "text/css; charset=utf-8"},
        {"/languages.json", 200, "application/json"},
        {"/locales/en", 200, "application/json; charset=utf-8"},
        {"/locales/ar.json", 200, "application/json; charset=utf-8"},
        {"/index.html", 404, ""},
        {"/guest.js/", 404, ""},
        {"/locales/", 404, ""},
        {"/locales/EN.json", 404, ""},
        {"/locales/pt-BR.json", 404, ""},
        {"/locales/.json", 404, ""},
        {"/locales/en/x", 404, ""},
        {"/locales/%ff.json", 400, ""},
        {"/locales/%e2%82.json", 400, ""},
        {"/locales/%zz", 400, ""},
        {"/locales/en%", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = curl({server.base() + c.path});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.status, c.status);
        // For the error rows this compares with an empty string, so it passes just when the reply
        // has no Content-Type.
        EXPECT_EQ(r.header("content-type"), c.type);
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
        if (c.type.empty()) EXPECT_EQ(r.body, "");
        else EXPECT_FALSE(r.body.empty());
    }
    // The query never changes the page.
    EXPECT_EQ(curl({server.base() + "/"}).body, curl({server.base() + "/?r=x&s=1&t=secret"}).body);
    // Ties the served page to the embedded text, since the comparison above would also pass if
    // both replies were wrong in the same way.
    EXPECT_EQ(curl({server.base() + "/"}).body, guest_html());
}

// The page's address carries the token in its query. `no-referrer` keeps that address out of the
// Referer header of later requests, and `no-store` keeps the reply out of caches.
TEST(Routes, PageHeadersHardenTheTokenCarryingPage) {
    HttpServer server;
    auto r = curl({server.base() + "/?t=tok"});
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    // The policy repeats the Host header that curl sends, which includes the port because it is
    // not the default one, so the expected text is built from the running server's port.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(r.header("content-security-policy"),
              "default-src 'self'; connect-src 'self' ws://" + host + " wss://" + host +
                  "; img-src 'self' data:; media-src 'self' blob: mediastream:; frame-ancestors 'none'; "
                  "base-uri 'none'; form-action 'none'");
    // A Host that is not a plain host[:port] is never echoed into the policy.
    auto odd = curl({"-H", "Host: evil.example; script-src *", server.base() + "/"});
    EXPECT_EQ(odd.status, 200u);
    EXPECT_EQ(odd.header("content-security-policy").find("evil"), std::string::npos);
    EXPECT_NE(odd.header("content-security-policy").find("connect-src 'self';"), std::string::npos);
    // Only the page carries the page's policy headers.
    auto js = curl({server.base() + "/guest.js"});
    EXPECT_EQ(js.header("content-security-policy"), "");
    EXPECT_EQ(js.header("cache-control"), "");
}

TEST(Routes, HeadAndOtherMethods) {
    HttpServer server;
    auto get = curl({server.base() + "/guest.js"});
    auto head = curl({"-I", server.base() + "/guest.js"});
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("content-type"), "text/javascript; charset=utf-8");
    // HEAD must announce the length GET would send, although it sends no body itself.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    // Read from a raw socket so that stray body bytes would show up. `Connection: close` makes the
    // server end the exchange, and the blank line closing the headers must then be the last thing
    // received.
    std::string raw = raw_exchange(server.port(), "HEAD /guest.js HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;  // headers only
    for (std::string path : {"/", "/guest.css", "/languages.json", "/locales/en", "/ws"}) {
        SCOPED_TRACE(path);
        auto post = curl({"-X", "POST", "--data", "x", server.base() + path});
        EXPECT_EQ(post.status, 405u);
        EXPECT_EQ(post.header("allow"), "GET, HEAD");
    }
    // The path is judged before the method: an unknown path gives 404 even for DELETE, not 405.
    EXPECT_EQ(curl({"-X", "DELETE", server.base() + "/nothing"}).status, 404u);
}

TEST(Routes, LocalesAreTheDataFilesByteForByte) {
    HttpServer server;
    const std::string english = data_file("en");
    ASSERT_FALSE(english.empty());
    // Four spellings of one table: without suffix, with it, with it doubled, and with `%65`, which
    // decodes to `e` and so gives `en.json`.
    for (std::string p : {"/locales/en", "/locales/en.json", "/locales/en.json.json", "/locales/%65n.json"}) {
        EXPECT_EQ(curl({server.base() + p}).body, english) << p;
    }
    // Every listed code: its own table when it has one, else 404.
    for (const auto& row : kelvra_i18n::languages()) {
        std::string code(row.code);
        auto r = curl({server.base() + "/locales/" + code + ".json"});
        // The language list may name codes that have no embedded table, so the expected status is
        // taken from the table lookup and not from the list.
        if (kelvra_i18n::embedded_table(code)) {
            EXPECT_EQ(r.status, 200u) << code;
            EXPECT_EQ(r.body, data_file(code)) << code;
        } else {
            EXPECT_EQ(r.status, 404u) << code;
            EXPECT_EQ(r.body, "") << code;
        }
    }
}

TEST(Routes, LanguageListIsCompactAndInListOrder) {
    HttpServer server;
    auto r = curl({server.base() + "/languages.json"});
    ASSERT_EQ(r.status, 200u);
    auto list = nlohmann::json::parse(r.body);
    auto rows = kelvra_i18n::languages();
    ASSERT_EQ(list.size(), rows.size());
    // The fixed count catches a row lost from the source list, which would shorten both sides of
    // the check above equally.
    ASSERT_EQ(list.size(), 134u);
    std::size_t rtl = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& o = list[i];
        // Exactly three members, so an extra field fails here even though the checks by name below
        // would not notice it.
        ASSERT_EQ(o.size(), 3u);
        EXPECT_EQ(o["code"], std::string(rows[i].code));
        EXPECT_EQ(o["name"], std::string(rows[i].name));
        EXPECT_EQ(o["rtl"], rows[i].rtl);
        rtl += rows[i].rtl ? 1 : 0;
    }
    EXPECT_EQ(list[0]["code"], "en");
    EXPECT_EQ(list[1]["code"], "pt");
    EXPECT_EQ(list[2]["code"], "es");
    EXPECT_EQ(rtl, 10u);
    // Compact, members in the order code, name, rtl, names as raw UTF-8: exactly what a compact writer
    // with sorted keys gives.
    EXPECT_EQ(list.dump(), r.body);
    EXPECT_TRUE(r.body.starts_with(R"([{"code":"en","name":"English","rtl":false},{"code":"pt","name":"Português","rtl":false},)"));
}

TEST(Routes, WebSocketRouteRefusesBadUpgrades) {
    Limits limits;
    // The upgraded connection at the end of this test never joins a room, so the server holds it
    // until this deadline. A short one keeps the test quick.
    limits.join_deadline = std::chrono::milliseconds(200);
    HttpServer server({}, limits);
    auto plain = curl({server.base() + "/ws"});
    EXPECT_GE(plain.status, 400u);
    EXPECT_LT(plain.status, 500u);
    // These headers form a complete upgrade request, so HEAD is the one thing wrong with it.
    auto head = curl({"-I", "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13",
                      "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", server.base() + "/ws"});
    EXPECT_GE(head.status, 400u);
    EXPECT_LT(head.status, 500u);
    // The same headers on GET do upgrade.
    std::string upgrade = raw_exchange(server.port(),
                                       "GET /ws?r=1 HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                       false /* the server ends it at the join deadline */);
    EXPECT_TRUE(upgrade.starts_with("HTTP/1.1 101")) << upgrade;
}

TEST(Routes, RequestsAreLoggedWithTheStatusActuallySent) {
    kelvra::testing::LogCapture log;
    const std::string upgrade = "GET /ws?token=t0p HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    {
        // With room for zero connections even a valid upgrade is turned away with 503. Each server
        // has its own block, so both are gone before the log is read.
        Limits full;
        full.max_connections = 0;
        HttpServer server({}, full);
        EXPECT_TRUE(raw_exchange(server.port(), upgrade).starts_with("HTTP/1.1 503"));
    }
    {
        HttpServer server;
        EXPECT_EQ(curl({server.base() + "/ws"}).status, 400u);
        EXPECT_TRUE(raw_exchange(server.port(), "GET /guest.css HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                        .starts_with("HTTP/1.1 200"));
    }
    const auto text = log.text();
    EXPECT_NE(text.find("GET /ws -> 503"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /ws -> 400"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /guest.css -> 200"), std::string::npos) << text;
    // The first request was a valid upgrade that got refused, so a line written before the outcome
    // was known would show 101 here.
    EXPECT_EQ(text.find("-> 101"), std::string::npos) << text;
    // Never the query: it holds the invite token.
    EXPECT_EQ(text.find("t0p"), std::string::npos) << text;
}

TEST(Routes, RequestLineWithoutVersionIsRefusedAtOnce) {
    HttpServer server;
    // The sending side stays open: the answer must not wait for more.
    EXPECT_TRUE(raw_exchange(server.port(), "GET / \r\n\r\n", false).starts_with("HTTP/1.1 400"));
}

TEST(Routes, KeepAliveServesSeveralRequestsOnOneConnection) {
    HttpServer server;
    // Four requests sent in one go. The last one alone asks for the connection to close, which is
    // what ends the exchange.
    std::string req = "GET /guest.css HTTP/1.1\r\nHost: a\r\n\r\n"
                      "HEAD /languages.json HTTP/1.1\r\nHost: a\r\n\r\n"
                      "GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n"
                      "GET /locales/en HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    std::string all = raw_exchange(server.port(), req);
    std::regex status(R"(HTTP/1\.1 (\d{3}) )");
    std::vector<std::string> codes;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), status); it != std::sregex_iterator(); ++it) {
        codes.push_back((*it)[1]);
    }
    // The 404 in third place must not end the connection, or the fourth status would be missing.
    EXPECT_EQ(codes, (std::vector<std::string>{"200", "200", "404", "200"}));
    // HEAD adds no body, and the English table comes last and whole, so the replies are in request
    // order with nothing after them.
    EXPECT_TRUE(all.ends_with(data_file("en")));
}

TEST(Routes, OversizedRequestsAreRefused) {
    HttpServer server;
    std::string big_header = "GET / HTTP/1.1\r\nHost: a\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n";
    EXPECT_TRUE(raw_exchange(server.port(), big_header).starts_with("HTTP/1.1 431")) ;
    // POST on this path would otherwise give 405, so 413 shows that the size is judged before the
    // method.
    std::string big_body = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'b');
    EXPECT_TRUE(raw_exchange(server.port(), big_body).starts_with("HTTP/1.1 413"));
    // A body within the limit is read and the method refused as usual.
    std::string small = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789";
    EXPECT_TRUE(raw_exchange(server.port(), small).starts_with("HTTP/1.1 405"));
}

TEST(Routes, IncompleteRequestIsClosedAtTheReadLimit) {
    ServeOptions options;
    options.http.request_time = std::chrono::milliseconds(300);
    HttpServer server(options);
    // Half a request, then silence with the sending side still open: the server must end it.
    std::string got = raw_exchange(server.port(), "GET / HTTP/1.1\r\nHost: a\r\n", false);
    // The server closes without sending an error reply, so nothing at all is received.
    EXPECT_EQ(got, "");
    // The limit counts from the previous answer too: one answer, then silence.
    got = raw_exchange(server.port(), "GET /guest.css HTTP/1.1\r\nHost: a\r\n\r\n", false);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200"));
    // The stylesheet is the last thing received, so running into the limit after an answer adds no
    // second reply either.
    EXPECT_TRUE(got.ends_with(guest_css()));
}

TEST(Routes, PageScriptBuildsNoMarkupFromText) {
    for (std::string_view bad : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
        EXPECT_EQ(guest_js().find(bad), std::string_view::npos) << bad;
    }
    // Nothing inline: the policy forbids it, so it would silently not run.
    std::string html(guest_html());
    EXPECT_EQ(html.find("<style"), std::string::npos);
    EXPECT_EQ(html.find(" style="), std::string::npos);
    // Finds event attributes such as ` onclick=`: a space, `on`, lower-case letters and an equals
    // sign.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+=)")));
    // The lookahead passes `<script src="/guest.js">` but flags `<script>` and `<script
    // type="module">`. `[^>]*` keeps the search for `src` inside the same tag.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(<script(?![^>]*\ssrc=))")));
}
