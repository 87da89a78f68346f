// The scripted HTTP fake as clients see it: curl for what a client library makes of it, a raw socket
// for the exact bytes on the wire.
#include <gtest/gtest.h>

#include <fstream>

#include "kelvra/testing/env.hpp"

#include "kelvra/testing/ca.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/http_fake.hpp"

namespace {

using kelvra::testing::curl;
using kelvra::testing::HttpFake;
using kelvra::testing::raw_exchange;

TEST(HttpFake, SendsTheStatusLinesAndHeadersTheTestChooses) {
    HttpFake fake;
    struct Case {
        HttpFake::Answer answer;
        std::string status_line;
        std::string header, value;
    };
    // Three cases also pin defaults and overrides: a body without a content type goes out as JSON,
    // an empty answer declares length 0, and 299, which has no standard phrase, uses the reason
    // given.
    const Case cases[] = {
        {{.status = 307, .headers = {{"Location", "/next"}}}, "HTTP/1.1 307 Temporary Redirect\r\n", "location", "/next"},
        {{.status = 503, .body = "busy", .headers = {{"Retry-After", "7"}}}, "HTTP/1.1 503 Service Unavailable\r\n",
         "retry-after", "7"},
        {{.status = 200, .body = "plain", .headers = {{"Content-Type", "text/plain; charset=utf-8"}}},
         "HTTP/1.1 200 OK\r\n", "content-type", "text/plain; charset=utf-8"},
        {{.status = 200, .body = "{}"}, "HTTP/1.1 200 OK\r\n", "content-type", "application/json"},
        {{.status = 299, .reason = "Made Up"}, "HTTP/1.1 299 Made Up\r\n", "content-length", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_line);
        fake.answer(c.answer);
        // Asking for the connection to be closed marks the end of the exchange. The raw bytes show
        // the exact status line, which curl's parsed result would not.
        const std::string raw = raw_exchange(fake.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(raw.starts_with(c.status_line)) << raw;
        auto r = curl({fake.url("/")});
        EXPECT_EQ(r.status, c.answer.status);
        EXPECT_EQ(r.header(c.header), c.value);
        EXPECT_EQ(r.body, c.answer.body);
    }
    // Repeated headers go out as given.
    fake.answer({.status = 200, .headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}});
    auto r = curl({fake.url("/")});
    EXPECT_EQ(r.headers.count("set-cookie"), 2u);
}

TEST(HttpFake, SendsChunkedBodiesAndDeclaredLengths) {
    HttpFake fake({.answer = {.status = 200, .chunks = {"ab", "cde", "f"}}});
    const std::string raw = raw_exchange(fake.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << raw;
    // Each chunk is its size in hexadecimal, a line break, the data and another line break: "ab"
    // gives 2, "cde" 3 and "f" 1, and a size of 0 ends the body. The leading blank line ties the
    // match to the end of the headers.
    EXPECT_NE(raw.find("\r\n\r\n2\r\nab\r\n3\r\ncde\r\n1\r\nf\r\n0\r\n\r\n"), std::string::npos) << raw;
    EXPECT_EQ(curl({fake.url("/")}).body, "abcdef");

    // A length that promises more than comes: the client sees a cut-off body.
    fake.answer({.status = 200, .body = "short", .headers = {{"Content-Length", "50"}}, .close = true});
    auto r = curl({fake.url("/")});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.body, "short");
}

TEST(HttpFake, LogsEveryRequestInOrderAndScriptsByRequest) {
    HttpFake fake;
    // This form of script sees the whole request; the one at the end of the test gets only its
    // number.
    fake.script([](const HttpFake::Request& req) {
        return HttpFake::Answer{.status = req.method == "POST" ? 201u : 200u, .body = req.path + "#" + std::to_string(req.index)};
    });
    auto posted = curl({"-X", "POST", "-H", "X-Probe: one", "--data-binary", "payload", fake.url("/feed?x=1&y=%20")});
    EXPECT_EQ(posted.status, 201u);
    EXPECT_EQ(posted.body, "/feed#0");
    EXPECT_EQ(curl({fake.url("/other")}).body, "/other#1");

    const auto log = fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(fake.requests(), 2);
    EXPECT_EQ(log[0].index, 0);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/feed");
    // The query is logged as sent, with its percent escape left undecoded and without the question
    // mark.
    EXPECT_EQ(log[0].query, "x=1&y=%20");
    EXPECT_EQ(log[0].header("x-probe"), "one");
    // Header names match in any letter case, as HTTP requires.
    EXPECT_EQ(log[0].header("X-PROBE"), "one");
    EXPECT_FALSE(log[0].header("x-absent"));
    EXPECT_EQ(log[0].body, "payload");
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].path, "/other");
    EXPECT_EQ(log[1].query, "");
    EXPECT_EQ(log[1].body, "");
    // Two requests may fall on the same clock tick, so equal times are allowed.
    EXPECT_LE(log[0].at, log[1].at);

    fake.script([](int n) { return HttpFake::Answer{.status = 200, .body = "n" + std::to_string(n)}; });
    // Replacing the script does not restart the numbering: two requests came before, so this one
    // is number 2.
    EXPECT_EQ(curl({fake.url("/")}).body, "n2");
}

TEST(HttpFake, ServesTlsWithALeafOfTheTestAuthority) {
    auto ca = kelvra::testing::make_test_ca();
    ASSERT_TRUE(ca) << ca.error().text();
    struct Case {
        const char* name;
        // A reference into the authority made above, which therefore has to outlive the cases.
        const kelvra::testing::TestCa::Leaf& leaf;
        bool trusted;
    };
    const Case cases[] = {
        {"localhost leaf", ca->localhost, true},
        {"leaf for another name", ca->other, false},
        {"self-signed leaf", ca->self_signed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The certificate is given at construction, so each leaf gets a fake of its own.
        HttpFake fake({.tls = HttpFake::Tls{c.leaf.certificate, c.leaf.key}, .answer = {.status = 200, .body = "secure"}});
        EXPECT_TRUE(fake.url().starts_with("https://127.0.0.1:"));
        auto r = curl({"--cacert", ca->certificate.string(), fake.url("/")});
        EXPECT_EQ(r.exit_code == 0, c.trusted) << r.exit_code;
        EXPECT_EQ(r.body == "secure", c.trusted);
        // The good leaf names both the address and localhost, so both forms of URL must work; the
        // other two must fail for either.
        const std::string by_name = "https://localhost:" + std::to_string(fake.port()) + "/";
        EXPECT_EQ(curl({"--cacert", ca->certificate.string(), by_name}).exit_code == 0, c.trusted);
    }
}

}  // namespace

namespace {

TEST(HttpFake, FileModeServesFilesSlowHangingAndOversizedAnswers) {
    const auto picture = kelvra::testing::test_home() / "picture.bin";
    std::string bytes;
    // Multiplying by 7 runs through all 256 byte values, zeros and line breaks included, so a body
    // handled as text would come back different. At 70,000 bytes it is also larger than 64 KiB.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
    {
        // The inner scope closes the file, which flushes it before the fake serves it.
        std::ofstream out(picture, std::ios::binary);
        out << bytes;
    }
    HttpFake fake({.answer = {.status = 200, .headers = {{"Content-Type", "image/png"}}, .file = picture}});
    auto r = curl({"-s", fake.url("/a.png")});
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.header("content-type"), "image/png");

    // Slow: the answer comes after the delay; a client with a shorter limit gives up.
    fake.answer({.status = 200, .body = "late", .delay = std::chrono::milliseconds(600)});
    // The limit of 0.2 s is well under the 600 ms delay. The next request has no limit and gets
    // the same answer.
    EXPECT_NE(curl({"-s", "--max-time", "0.2", fake.url("/")}).exit_code, 0);
    EXPECT_EQ(curl({"-s", fake.url("/")}).body, "late");

    fake.answer({.hang = true});
    // No answer comes at all here, so the client's own limit is what ends the call.
    EXPECT_NE(curl({"-s", "--max-time", "0.3", fake.url("/")}).exit_code, 0);

    // One byte more than 16 MiB, 16,777,217 in all, for clients that cap the size of a body; curl
    // sets no cap here and must receive it whole.
    fake.answer(std::string((16u << 20) + 1, 'x'));
    EXPECT_EQ(curl({"-s", fake.url("/")}).body.size(), (16u << 20) + 1);
}

}  // namespace
