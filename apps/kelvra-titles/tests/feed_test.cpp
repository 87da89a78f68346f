// The live feed served for real on a free loopback port and read with curl, as the studio reads it.

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "feed/feed.hpp"
#include <nlohmann/json.hpp>

#include "kelvra/media/input/title_feeds.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/testing/curl.hpp"

namespace kelvra_5 {
namespace {

using kelvra::testing::curl;
using kelvra::testing::CurlResult;
using testing::AppRig;

// Runs the app with its feed on a real loopback socket and compares what an HTTP client gets with
// the app's own state. Port 0 lets the system choose a free port, so the address is built from the
// port the running server reports. A test sends messages to the rig and then fetches the document
// anew; one Take puts the title on air and the next takes it off. Edits reach the document only
// while on air, and the server ends with the app object.
struct Feeding : AppRig {
    Feeding() : AppRig(std::uint16_t{0}) {}
    std::string url(std::string_view path = feed::kPath) const {
        return "http://127.0.0.1:" + std::to_string(app.runtime->port()) + std::string(path);
    }
    CurlResult get() const { return curl({url()}); }
    nlohmann::ordered_json doc() const {
        const CurlResult r = get();
        EXPECT_EQ(r.status, 200u);
        return nlohmann::ordered_json::parse(r.body);
    }
};

// The member names of a JSON object, in the order the text has them.
std::vector<std::string> member_order(std::string_view body) {
    std::vector<std::string> out;
    // ordered_json keeps members as the text has them; the plain json type would sort them by key
    // and hide a changed order.
    const auto doc = nlohmann::ordered_json::parse(body);
    for (const auto& [key, value] : doc.items()) out.push_back(key);
    return out;
}

TEST(TitlesFeed, ColdStartDocumentAndTheHttpRules) {
    Feeding r;
    // url() reads the port through runtime, so the test must stop here if the feed did not start.
    ASSERT_TRUE(r.app.runtime);
    EXPECT_FALSE(r.app.server_error);

    const CurlResult get = r.get();
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.header("content-type"), "application/json");
    EXPECT_EQ(get.header("cache-control"), "no-store");
    EXPECT_EQ(member_order(get.body), (std::vector<std::string>{"template", "values", "visible", "shown_at_ms", "hidden_at_ms"}));
    // Compact: the template as its compact writer has it, no white space between tokens.
    const std::string compact = *tmpl::to_compact_json(r.app.template_);
    // 12 is the length of {"template": with its brace, quotes and colon.
    EXPECT_EQ(get.body.substr(0, 12 + compact.size()), "{\"template\":" + compact);
    // Searching from the end finds the document's own member even if the template or the values
    // hold the same text earlier.
    const std::string tail = get.body.substr(get.body.rfind(",\"visible\""));
    EXPECT_EQ(tail, ",\"visible\":false,\"shown_at_ms\":null,\"hidden_at_ms\":null}");

    // HEAD: the GET answer's headers and nothing after them.
    const std::string head = kelvra::testing::raw_exchange(
        r.app.runtime->port(), "HEAD /api/title/current HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
    // The length is that of the body a GET would send, although no body follows here.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(get.body.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

    const CurlResult post = curl({"-X", "POST", "--data", "x", r.url()});
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(post.header("allow"), "GET, HEAD");

    const CurlResult other = curl({r.url("/api/title")});
    EXPECT_EQ(other.status, 404u);
    EXPECT_EQ(other.header("content-length"), "0");
    EXPECT_EQ(curl({r.url("/api/title/current/x")}).status, 404u);

    // The query takes no part in matching the path, so a client may add a changing one to get past
    // caches.
    const CurlResult query = curl({r.url() + "?t=123&x"});
    EXPECT_EQ(query.status, 200u);
    EXPECT_EQ(query.body, get.body);

    // One connection serves several requests, one after the other.
    const std::string two = kelvra::testing::raw_exchange(
        r.app.runtime->port(),
        "GET /api/title/current HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /api/title/current?again HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        false);
    EXPECT_EQ(two.find("HTTP/1.1 200 "), 0u);
    // Starting at 1 skips the first answer at 0. The first body must end exactly where the second
    // status line begins, since a stray or missing byte would garble the next answer on the
    // connection.
    const auto second = two.find("HTTP/1.1 200 ", 1);
    ASSERT_NE(second, std::string::npos) << two;
    EXPECT_TRUE(two.ends_with(get.body));
    EXPECT_EQ(two.substr(0, second).find(get.body) + get.body.size(), second);
}

TEST(TitlesFeed, TakesAndEditsReachTheDocument) {
    Feeding r;
    r.send(msg::Take{});
    auto d = r.doc();
    EXPECT_EQ(d["visible"].get<bool>(), true);
    ASSERT_TRUE(d["shown_at_ms"].is_number_integer());
    // The stamp comes from the rig's clock, so it can be compared exactly.
    EXPECT_EQ(d["shown_at_ms"].get<std::int64_t>(), r.wall);
    EXPECT_TRUE(d["hidden_at_ms"].is_null());

    // Typed on air: the next request has it, escaped and read back exactly.
    const std::string name = r.app.template_.fields().at(0);
    const std::string tricky = "say \"hi\" \\ then\nnext line";
    r.send(msg::FieldValue{name, tricky});
    EXPECT_EQ(r.doc()["values"][name].get<std::string>(), tricky);

    r.advance(1.5);
    r.send(msg::Take{});
    d = r.doc();
    EXPECT_EQ(d["visible"].get<bool>(), false);
    // Going off air keeps the shown time in the document beside the hidden one.
    EXPECT_GE(d["hidden_at_ms"].get<std::int64_t>(), d["shown_at_ms"].get<std::int64_t>());

    // Typed off air: the feed keeps what was last on air.
    const std::string before = r.get().body;
    r.send(msg::FieldValue{name, "off air"});
    r.send(msg::Rename{"Renamed"});
    EXPECT_EQ(r.get().body, before);

    r.advance(1);
    r.send(msg::Take{});
    // Going on air again clears the hidden time, stamps a new shown time and publishes both edits
    // made while off air.
    d = r.doc();
    EXPECT_TRUE(d["hidden_at_ms"].is_null());
    EXPECT_EQ(d["shown_at_ms"].get<std::int64_t>(), r.wall);
    EXPECT_EQ(d["values"][name].get<std::string>(), "off air");
    EXPECT_EQ(d["template"]["name"].get<std::string>(), "Renamed");
}

TEST(TitlesFeed, TheStudioReadsEveryDocument) {
    Feeding r;
    const std::string name = r.app.template_.fields().at(0);
    // Reads the body with the studio's own parser and compares it with a copy of the app's live
    // state. An ASSERT in here leaves only the lambda, so the later checks still run; the label
    // tells them apart.
    auto check = [&](const char* when) {
        const CurlResult got = r.get();
        auto live = kelvra_media::input::read_live(got.body);
        ASSERT_TRUE(live) << when << ": " << live.error().text();
        const Live copy = r.app.live->copy();
        EXPECT_EQ(live->title, copy.template_) << when;
        EXPECT_EQ(live->values, copy.values) << when;
        EXPECT_EQ(live->visible, copy.visible) << when;
    };
    check("cold");
    r.send(msg::Take{});
    check("on air");
    // Covers the characters JSON must escape, plus letters outside ASCII that must survive
    // unchanged.
    r.send(msg::FieldValue{name, "quote \" backslash \\ line\nfeed \u00e9\u4e2d"});
    check("typed on air");
    r.send(msg::LoadPreset{3});
    check("another preset on air");
    r.send(msg::Take{});
    check("off air");
    // These are changed directly while off air; the Take that follows brings the empty template
    // into the document.
    r.app.values.clear();
    r.app.template_.layers.clear();
    r.send(msg::Take{});
    check("empty on air");
    // No values must still give an empty object, not null or a missing member.
    EXPECT_NE(r.get().body.find("\"values\":{}"), std::string::npos);
}

TEST(TitlesFeed, ASecondCopyReportsThePortInUse) {
    Feeding first;
    const std::uint16_t port = first.app.runtime->port();
    // Asks for the very port the first app holds, so binding fails: the app still starts, with no
    // runtime and the reason in server_error.
    AppRig second(port);
    EXPECT_FALSE(second.app.runtime);
    ASSERT_TRUE(second.app.server_error);
    EXPECT_NE(second.app.server_error->find("in use"), std::string::npos) << *second.app.server_error;
    // The second copy works on; the first keeps answering.
    second.send(msg::Take{});
    EXPECT_EQ(first.get().status, 200u);
    // The second app's Take changes only its own state, so the first still reports its title as
    // hidden.
    EXPECT_EQ(first.doc()["visible"].get<bool>(), false);
}

TEST(TitlesFeed, DroppingTheAppEndsTheFeed) {
    std::string url;
    {
        Feeding r;
        // Copied out because the rig is gone when the address is tried again.
        url = r.url();
        EXPECT_EQ(curl({url}).status, 200u);
    }
    // The time limit keeps the test from hanging if something still accepts the connection. Status
    // 0 means that no HTTP answer came at all.
    const CurlResult after = curl({"--max-time", "2", url});
    EXPECT_NE(after.exit_code, 0);
    EXPECT_EQ(after.status, 0u);
}

}  // namespace
}  // namespace kelvra_5
