// The outbound HTTP client against the shared scripted fake, plain and over TLS with the run's test CA.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/net/http_client.hpp"
#include "kelvra/testing/ca.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using kelvra::net::ClientOptions;
using kelvra::net::http_get;
using kelvra::net::HttpClient;
using kelvra::testing::HttpFake;

// The location goes out as given, so a test can pass a path on the same fake, such as "/ok", or an
// absolute URL with another scheme.
HttpFake::Answer redirect_to(std::string location) {
    return HttpFake::Answer{.status = 302, .headers = {{"Location", std::move(location)}}};
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyOfEveryResponse) {
    HttpFake fake;
    fake.script([&](const HttpFake::Request& r) {
        if (r.path == "/ok") return HttpFake::Answer{.status = 200, .body = "[1]", .headers = {{"X-Rate", "7"}}};
        if (r.path == "/moved") return redirect_to("/ok");
        return HttpFake::Answer{.status = 404, .body = "nothing here"};
    });
    auto ok = http_get(fake.url("/ok"));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "[1]");
    // The fake sends "X-Rate" and the lookup asks for "x-rate": header names match whatever their
    // case.
    EXPECT_EQ(ok->header("x-rate"), "7");
    // The script sets no Content-Type for /ok, so this value is the one the fake adds by itself.
    EXPECT_EQ(ok->header("Content-Type"), "application/json");

    auto missing = http_get(fake.url("/missing"));
    // An HTTP error status still counts as a result. The error side is for exchanges that gave no
    // usable response, so callers have to look at status themselves.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "nothing here");

    // Redirects are followed only when asked for, and the headers are the last response's.
    auto moved = http_get(fake.url("/moved"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    auto followed = http_get(fake.url("/moved"), {.max_redirects = 1});
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->status, 200);
    EXPECT_FALSE(followed->header("location"));
}

TEST(HttpClient, PostArrivesWithBodyTypeAgentAndHeadersAsSent) {
    HttpFake fake;
    fake.answer(HttpFake::Answer{.status = 201, .body = "{}"});
    // The agent belongs to the client's options, while the content type and the Authorization
    // header are passed with the single request.
    HttpClient client({.user_agent = "Kelvra-4"});
    auto r = client.post(fake.url("/api/x?y=1"), R"({"a":"b"})", "application/json", {{"Authorization", "Bearer t"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 201);
    auto log = fake.log();
    // This has to be an ASSERT, because the lines below index log[0], which does not exist in an
    // empty log.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/x");
    EXPECT_EQ(log[0].query, "y=1");
    EXPECT_EQ(log[0].body, R"({"a":"b"})");
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    EXPECT_EQ(log[0].header("user-agent"), "Kelvra-4");
    EXPECT_EQ(log[0].header("authorization"), "Bearer t");
    EXPECT_FALSE(log[0].header("cookie"));
}

TEST(HttpClient, BoundsBodyRedirectsAndSchemes) {
    HttpFake fake;
    fake.script([&](const HttpFake::Request& r) {
        // 4096 bytes is exactly the cap used below and must pass; /big is one byte over it and
        // must fail.
        if (r.path == "/exact") return HttpFake::Answer{.status = 200, .body = std::string(4096, 'x')};
        if (r.path == "/big") return HttpFake::Answer{.status = 200, .body = std::string(4097, 'x')};
        // No declared length: the cap must hold while the body streams.
        if (r.path == "/big-chunked") {
            // The chunks add up to 4097 bytes. The first one fits under the cap of 4096, so the
            // limit is crossed in the middle of the stream.
            return HttpFake::Answer{.status = 200, .chunks = {std::string(4000, 'x'), std::string(97, 'y')}};
        }
        if (r.path == "/file") return redirect_to("file:///etc/passwd");
        // /hop/N sends on to /hop/N-1 and /hop/0 answers.
        if (r.path.starts_with("/hop/")) {
            // Dropping the five characters of "/hop/" leaves the number. "/hop/10" sends on to
            // "/hop/9" and so on down to "/hop/0", so a start at N takes N redirects: ten are
            // enough for 10, and 11 needs one more.
            int n = std::stoi(r.path.substr(5));
            if (n == 0) return HttpFake::Answer{.status = 200, .body = "end"};
            return redirect_to("/hop/" + std::to_string(n - 1));
        }
        return HttpFake::Answer{.status = 404};
    });
    // An empty error in a failing case means that its wording is not compared; the check that the
    // path is absent from the text still applies.
    struct Case {
        std::string path;
        ClientOptions options;
        bool ok;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/exact", {.max_body = 4096}, true, ""},
        {"/big", {.max_body = 4096}, false, "the response is larger than 4096 bytes"},
        {"/big-chunked", {.max_body = 4096}, false, "the response is larger than 4096 bytes"},
        {"/file", {.max_redirects = 5}, false, ""},
        {"/hop/10", {.max_redirects = 10}, true, ""},
        {"/hop/11", {.max_redirects = 10}, false, ""},
        // More than ten are never followed, whatever is asked.
        {"/hop/11", {.max_redirects = 50}, false, ""},
    };
    for (const auto& c : cases) {
        auto r = http_get(fake.url(c.path), c.options);
        EXPECT_EQ(r.has_value(), c.ok) << c.path << (r ? "" : ": " + r.error().text());
        if (!r) {
            if (!c.error.empty()) {
                EXPECT_EQ(r.error().text(), c.error) << c.path;
            }
            EXPECT_EQ(r.error().text().find(c.path), std::string::npos) << r.error().text();
        }
    }
    // The count is taken after the table, whose cases did reach the fake, so the comparison below
    // covers just the three foreign schemes.
    const int before = fake.requests();
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        EXPECT_FALSE(http_get(url)) << url;
    }
    EXPECT_EQ(fake.requests(), before);
}

TEST(HttpClient, ErrorTextsHoldNeitherTheAddressNorARegisteredSecret) {
    // A refused connection on a port nothing listens on, with the key in the path and the query.
    const auto port = kelvra::testing::free_port();
    const std::string key = "k3y-Of-The-Reader";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/" + key + "?key=" + key;
    HttpClient client({.timeout = 2s, .secrets = {key}});
    auto r = client.get(url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().find(key), std::string::npos) << r.error().text();
    // "/v1/" is not part of the registered secret. Its absence shows that the address itself is
    // left out of the text, beyond the hiding of the key.
    EXPECT_EQ(r.error().text().find("/v1/"), std::string::npos) << r.error().text();

    // A secret added later is hidden too, also in a redirect's error.
    HttpFake fake;
    fake.answer(redirect_to("file:///tmp/token-xyz"));
    // Following has to be switched on here. With no redirects allowed the 302 would come back as
    // an ordinary result, and there would be no error text to look at.
    HttpClient other({.max_redirects = 3});
    other.add_secret("token-xyz");
    auto bad = other.get(fake.url("/r"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text().find("token-xyz"), std::string::npos) << bad.error().text();
}

TEST(HttpClient, SilentServerEndsByTimeLimitOrStopFlag) {
    HttpFake fake;
    fake.answer(HttpFake::Answer{.hang = true});
    auto timed_out = http_get(fake.url("/"), {.timeout = 300ms});
    ASSERT_FALSE(timed_out);
    // Running out of time must read differently from a raised stop flag, since the text is what
    // tells the two apart.
    EXPECT_NE(timed_out.error().text(), "stopped");

    // The flag is written by the other thread while the client reads it through a pointer, so it
    // is atomic and lives until the request has returned.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // The timed-out request above was the first, so a count of two means that the second has
        // arrived and the flag goes up during a pending request. The flag is set even if the wait
        // gives up.
        kelvra::testing::wait_until([&] { return fake.requests() >= 2; });
        stop = true;
    });
    // The limit of 60 seconds is far beyond what the test needs, so the flag is what ends this
    // call.
    auto stopped = http_get(fake.url("/"), {.timeout = 60s, .stop = &stop});
    // The join comes before the assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "stopped");
}

TEST(HttpClient, KeepsOneConnectionForItsRequests) {
    HttpFake fake;
    fake.answer("ok");
    {
        HttpClient client({.timeout = 2s});
        for (int i = 0; i < 3; ++i) {
            auto r = client.get(fake.url());
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->body, "ok");
        }
    }
    EXPECT_EQ(fake.requests(), 3);
    EXPECT_EQ(fake.connections(), 1);
    // The free function starts afresh every time.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(http_get(fake.url(), {.timeout = 2s}));
    EXPECT_EQ(fake.connections(), 3);
}

TEST(HttpClient, TrustsTheTestAuthorityOnlyWhereNamedAndChecksTheName) {
    auto ca = kelvra::testing::make_test_ca();
    ASSERT_TRUE(ca) << ca.error().text();
    using Leaf = kelvra::testing::TestCa::Leaf;
    struct Case {
        std::string name;
        const Leaf* leaf;
        std::string host;
        bool with_ca;
        bool ok;
    };
    // The leaf pointers refer into ca, which outlives the table. Naming the authority must not let
    // in a certificate it did not sign, nor one of its own made out to another host.
    const std::vector<Case> cases = {
        {"leaf by IP", &ca->localhost, "127.0.0.1", true, true},
        {"leaf by name", &ca->localhost, "localhost", true, true},
        {"self-signed", &ca->self_signed, "127.0.0.1", true, false},
        {"leaf for another name", &ca->other, "localhost", true, false},
        {"no test authority", &ca->localhost, "127.0.0.1", false, false},
    };
    for (const auto& c : cases) {
        // The certificate is given to the fake when it is built, so each case starts a new one.
        HttpFake fake(HttpFake::Options{.tls = HttpFake::Tls{c.leaf->certificate, c.leaf->key}, .answer = {200, "ok"}});
        // The environment belongs to the whole process, so a case without the authority clears the
        // variable itself instead of relying on its place in the table.
        if (c.with_ca) ca->use();
        else ::unsetenv("KELVRA_TEST_CA");
        auto r = http_get(fmt::format("https://{}:{}/", c.host, fake.port()), {.timeout = 5s});
        EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().text());
        if (r) {
            EXPECT_EQ(r->body, "ok");
        }
    }
    ::unsetenv("KELVRA_TEST_CA");
}

}  // namespace
