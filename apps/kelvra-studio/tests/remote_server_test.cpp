// The remote-control server over real HTTP: the password check, the route table and its guards, the
// `/api` function table, the state document, snapshots, a held port and stopping.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <span>

#include <boost/asio/ip/address_v4.hpp>
#include <gtest/gtest.h>

#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/files.hpp"
#include "remote/api.hpp"
#include "remote/jpeg.hpp"
#include "remote_rig.hpp"

namespace {

using namespace kelvra_1;
using rig::Served;

// The complete body of a 401 answer.
constexpr std::string_view kRequired = "password required: add ?key=…";

TEST(RemoteAuth, KeyOrHeaderMustMatchThePasswordExactly) {
    Served s("p&ss w");
    struct Row {
        std::string query;
        std::vector<std::string> args;
        unsigned status;
    };
    // In the query, %26 decodes to "&" and both "+" and "%20" to a space, so p%26ss+w gives the
    // password "p&ss w". A trailing space or another case makes a different text. Either source is
    // enough: a wrong key beside the right header still gets 200.
    const std::vector<Row> rows{
        {"", {}, 401},
        {"?key=p%26ss+w", {}, 200},
        {"?key=p%26ss%20w", {}, 200},
        {"?key=P%26SS+W", {}, 401},
        {"?key=p%26ss+w%20", {}, 401},
        {"?key=p&ss+w", {}, 401},  // the unencoded "&" splits the key
        {"?key=wrong", {"-H", "x-kelvra-key: p&ss w"}, 200},
        {"", {"-H", "x-kelvra-key: p&ss w"}, 200},
        {"", {"-H", "x-kelvra-key: p&ss W"}, 401},
        {"?key=p%26ss+w&key=wrong", {}, 401},  // the last repeat counts
        {"?key=wrong&key=p%26ss+w", {}, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        auto r = s.get("/api/state" + row.query, row.args);
        EXPECT_EQ(r.status, row.status);
        if (row.status == 401) {
            EXPECT_EQ(r.body, kRequired);
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST(RemoteAuth, APasswordOutsideAsciiMatchesOnlyThroughTheKey) {
    Served s("grüß");
    // The escapes are the UTF-8 bytes of ü and ß. The header below carries the same word unescaped
    // and is refused, so clients with such a password have to use the query.
    EXPECT_EQ(s.get("/api/state?key=gr%C3%BC%C3%9F").status, 200u);
    EXPECT_EQ(s.get("/api/state", {"-H", "x-kelvra-key: grüß"}).status, 401u);
}

// The slot is shared with the running server, so a new password takes effect on the next request
// without a restart: "one" stops working as soon as "two" is stored. An empty password switches
// the check off.
TEST(RemoteAuth, ThePasswordSlotIsReadPerRequest) {
    Served s("one");
    EXPECT_EQ(s.get("/api/state?key=one").status, 200u);
    *s.password->lock() = "two";
    EXPECT_EQ(s.get("/api/state?key=one").status, 401u);
    EXPECT_EQ(s.get("/api/state?key=two").status, 200u);
    *s.password->lock() = "";
    EXPECT_EQ(s.get("/api/state").status, 200u);
}

TEST(RemoteAuth, WithoutAPasswordEveryProtectedRouteAnswersWithoutKey) {
    Served s;
    EXPECT_EQ(s.get("/api/state").status, 200u);
    EXPECT_EQ(s.get("/api").status, 200u);
    EXPECT_EQ(s.get("/api?Function=Cut").status, 200u);
    // 503 means that there is no program picture yet, and 404 that input 1 does not exist. Neither
    // is 401, which shows that the request got past the password check.
    EXPECT_EQ(s.get("/snapshot/program.jpg").status, 503u);
    EXPECT_EQ(s.get("/snapshot/input/1.jpg").status, 404u);
}

TEST(RemoteRoutes, PathsMethodsAndHead) {
    Served s;
    *s.state->lock() = R"({"fadeToBlack":false})";
    auto api = s.get("/api");
    auto slash = s.get("/api/");
    EXPECT_EQ(api.status, 200u);
    EXPECT_EQ(api.body, R"({"fadeToBlack":false})");
    EXPECT_EQ(slash.status, 200u);
    EXPECT_EQ(slash.body, api.body);
    EXPECT_EQ(slash.header("content-type"), api.header("content-type"));

    // Paths match exactly, including their case. The trailing slash accepted after /api is an
    // exception that does not extend to /api/state or /telestrator.
    for (std::string path : {"/nope", "/telestrator/", "/api/state/", "/snapshot/program.jpeg", "/API"}) {
        SCOPED_TRACE(path);
        auto r = s.get(path);
        EXPECT_EQ(r.status, 404u);
        EXPECT_EQ(r.body, "");
    }
    auto post = s.get("/api/state", {"-X", "POST"});
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(post.header("allow"), "GET, HEAD");

    auto get = s.get("/api/state");
    auto head = s.get("/api/state", {"-I"});
    EXPECT_EQ(head.status, 200u);
    // curl -I writes the header block where the body would go: nothing may follow it.
    EXPECT_EQ(head.body.find("\r\n\r\n"), head.body.size() - 4) << head.body;
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    EXPECT_EQ(head.header("cache-control"), "no-store");
    // The length announced for HEAD is that of the body a GET would send, although no body
    // follows.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
}

TEST(RemoteApi, FunctionTable) {
    Served s("pw");
    struct Row {
        std::string query;
        unsigned status;
        std::string body;                  // the start of the body
        std::vector<std::string> actions;  // as the studio would print them
    };
    // Both texts are compared as beginnings of the body, because a rejection goes on to give its
    // reason.
    const std::string ok = "Function completed successfully.";
    const std::string rejected = "Failed to deserialize query string";
    // Input is parsed strictly and Value leniently. Input=abc, -1, an empty text or
    // 18446744073709551616, one more than 64 bits hold, is refused with 400, while the same kinds
    // of Value are treated as absent. Stinger takes Value, then Input, then 1, so Input=3 alone
    // gives Stinger(3). %2B4 decodes to "+4" and counts as 4. An Input of 0 or none previews input
    // 1, but OverlayOff passes a Value of 0 on. Names of functions and parameters ignore case, so
    // Input with input is a duplicate.
    const std::vector<Row> rows{
        {"Function=CUT", 200, ok, {"Cut"}},
        {"function=cut", 200, ok, {"Cut"}},
        {"Function=Cut&Input=5", 200, ok, {"Cut"}},
        {"Function=transition", 200, ok, {"Auto"}},
        {"Function=FadeToBlack", 200, ok, {"FadeToBlack"}},
        {"Function=OverlayInput&Input=2", 200, ok, {"OverlayToggle { slot: 1, input: 2 }"}},
        {"Function=OverlayInput&Input=2&Value=3", 200, ok, {"OverlayToggle { slot: 3, input: 2 }"}},
        {"Function=OverlayInput&Input=2&Value=abc", 200, ok, {"OverlayToggle { slot: 1, input: 2 }"}},
        {"Function=OverlayInput&Input=2&Value=-3", 200, ok, {"OverlayToggle { slot: 1, input: 2 }"}},
        {"Function=OverlayIn&input=2&value=4", 200, ok, {"OverlayToggle { slot: 4, input: 2 }"}},
        {"Function=OverlayOff&Value=0", 200, ok, {"OverlayOff(0)"}},
        {"Function=Stinger&Value=2", 200, ok, {"Stinger(2)"}},
        {"Function=Stinger&Input=3", 200, ok, {"Stinger(3)"}},
        {"Function=Stinger", 200, ok, {"Stinger(1)"}},
        {"Function=Stinger&Value=%2B4", 200, ok, {"Stinger(4)"}},
        {"Function=Stinger&Value=", 200, ok, {"Stinger(1)"}},
        {"Function=Stinger&Value=18446744073709551616", 200, ok, {"Stinger(1)"}},
        {"Function=PreviewInput&Input=0", 200, ok, {"Preview(1)"}},
        {"Function=PreviewInput", 200, ok, {"Preview(1)"}},
        {"Function=QuickPlay&Input=18446744073709551615", 200, ok, {"QuickPlay(18446744073709551615)"}},
        {"Function=startstoprecording", 200, ok, {"ToggleRecord"}},
        {"Function=StartStopStreaming", 200, ok, {"ToggleStream"}},
        {"Function=Audio&Input=4", 200, ok, {"ToggleMute(4)"}},
        {"Function=NextPicture&Input=2", 200, ok, {"NextItem(2)"}},
        {"Function=ClearDrawing", 200, ok, {"ClearDrawing"}},
        {"Function=Foo", 400, "unknown function Foo", {}},
        {"Function=", 400, "unknown function ", {}},
        {"Function=%C3%9Fcut", 400, "unknown function ßcut", {}},
        {"Function=Cut&Input=abc", 400, rejected, {}},
        {"Function=Cut&Input=-1", 400, rejected, {}},
        {"Function=Cut&Input=", 400, rejected, {}},
        {"Function=Cut&Input=18446744073709551616", 400, rejected, {}},
        {"Function=Cut&Input=1&input=2", 400, rejected, {}},
        {"Function=Cut&function=Cut", 400, rejected, {}},
        {"Function=Cut&Value=%zz", 400, rejected, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        auto r = s.get("/api?" + row.query + "&key=pw");
        EXPECT_EQ(r.status, row.status);
        EXPECT_TRUE(r.body.starts_with(row.body)) << r.body;
        // An unknown function is named in the answer as it was decoded, so here the whole body is
        // compared: %C3%9Fcut has to come back as ßcut.
        if (row.status == 400 && row.body != rejected) {
            EXPECT_EQ(r.body, row.body);
        }
        // Reading the actions also empties the queue, so each row sees just what its own request
        // caused, and a refused one must have queued nothing.
        EXPECT_EQ(s.actions(), row.actions);
        if (row.body == rejected) {
            // The query is read before the password is looked at.
            EXPECT_EQ(s.get("/api?" + row.query + "&key=wrong").status, 400u);
            auto named = s.get("/api?" + row.query);
            EXPECT_TRUE(named.body.starts_with(rejected)) << named.body;
        }
    }
    // With a query that parses, the password decides: the answer is 401 and the cut is not queued.
    EXPECT_EQ(s.get("/api?Function=Cut&key=wrong").status, 401u);
    EXPECT_TRUE(s.actions().empty());
}

TEST(RemoteApi, RejectionsNameTheField) {
    Served s;
    // The message uses the field's capitalised name even where the query wrote it in lower case,
    // as with value=2 below.
    EXPECT_EQ(s.get("/api?Input=abc").body, "Failed to deserialize query string: Input: invalid digit found in string");
    EXPECT_EQ(s.get("/api?Value=1&value=2").body, "Failed to deserialize query string: duplicate field `Value`");
}

TEST(RemoteApi, ActionsArriveInOrderAndALostReceiverStillAnswers) {
    Served s;
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) {
        // Each request is answered before the next one is sent, so the order of the queue can be
        // compared with the order of the loop.
        ASSERT_EQ(s.get(fmt::format("/api?Function=PreviewInput&Input={}", i)).status, 200u);
        expected.push_back(fmt::format("Preview({})", i));
    }
    EXPECT_EQ(s.actions(), expected);

    s.inbox = remote::ActionInbox();  // the queue the server sends to is gone
    // The client gets the success text even though nobody can receive the action: the answer
    // confirms that the call was understood, not that it was carried out.
    auto r = s.get("/api?Function=Cut");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "Function completed successfully.");
    EXPECT_TRUE(s.actions().empty());
}

TEST(RemoteApi, TheStateDocumentIsCopiedAsItStands) {
    Served s;
    auto first = s.get("/api/state");
    EXPECT_EQ(first.body, "{}");
    EXPECT_EQ(first.header("content-type"), "application/json");
    EXPECT_EQ(first.header("cache-control"), "no-store");
    // The name holds a letter outside ASCII, so a server that re-encoded the document instead of
    // copying it could show a difference.
    const std::string doc = R"({"fadeToBlack":true,"inputs":[{"id":1,"muted":false,"name":"Ü","number":1}]})";
    *s.state->lock() = doc;
    EXPECT_EQ(s.get("/api/state").body, doc);
    // Without a function, /api returns the same document as /api/state but does not mark it
    // no-store.
    auto api = s.get("/api");
    EXPECT_EQ(api.body, doc);
    EXPECT_EQ(api.header("cache-control"), "");
}

// Looks for the frame header marker: FF C0 starts a baseline picture and FF C2 a progressive one.
// Scanning the raw bytes works in the compressed data too, because JPEG follows an FF byte there
// with 00 to keep it from reading as a marker. An empty body gives false.
bool is_baseline_jpeg(const std::string& bytes) {
    bool sof0 = false;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != 0xFF) continue;
        const auto m = static_cast<unsigned char>(bytes[i + 1]);
        if (m == 0xC2) return false;
        if (m == 0xC0) sof0 = true;
    }
    return sof0;
}

// The span only views the bytes of body, which the caller keeps alive during the call.
kelvra::Result<kelvra_media::frame::Frame> decode(const std::string& body) {
    return kelvra_media::picture::decode_picture_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

TEST(RemoteSnapshots, ProgramAndThumbnailsAsJpeg) {
    Served s;
    // Before a picture has been put in the monitors the route exists but has nothing to send,
    // hence 503 with an empty body rather than 404.
    auto before = s.get("/snapshot/program.jpg");
    EXPECT_EQ(before.status, 503u);
    EXPECT_EQ(before.body, "");

    auto program = std::make_shared<const kelvra_media::frame::Frame>(rig::gradient(640, 360));
    // The first input added to this engine gets the id 1, which the snapshot paths below have
    // written into them.
    const auto id = s.engine.add_input(engine::InputConfig::new_(
        "c", engine::SourceKind(engine::SourceKind::Color{{1, 2, 3, 255}})));
    {
        // The lock is released at the end of this block, before a request needs the monitors. No
        // mixer thread runs here, so the pictures stay as they are put.
        auto monitors = s.engine.shared()->monitors.lock();
        monitors->program = program;
        monitors->thumbs[id] = std::make_shared<const kelvra_media::frame::Frame>(rig::gradient(224, 126));
    }
    auto r = s.get("/snapshot/program.jpg?t=123");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_TRUE(is_baseline_jpeg(r.body));
    auto pic = decode(r.body);
    ASSERT_TRUE(pic) << pic.error().text();
    EXPECT_EQ(pic->width, 640u);
    EXPECT_EQ(pic->height, 360u);
    // The tolerance leaves room for JPEG loss and little else. A mirrored gradient would differ by
    // about 96: on average 127 in red and 160 in blue, with no change in green, divided by three.
    EXPECT_LT(rig::mean_difference(*pic, *program), 3.0);

    // These all name input 1: the ending may be missing or repeated, a single plus sign is
    // accepted, and %31 decodes to "1".
    for (std::string path : {"1.jpg", "1", "+1.jpg", "1.jpg.jpg", "%31.jpg"}) {
        SCOPED_TRACE(path);
        auto t = s.get("/snapshot/input/" + path + "?t=5");
        ASSERT_EQ(t.status, 200u);
        auto thumb = decode(t.body);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width, 224u);
        EXPECT_EQ(thumb->height, 126u);
    }
    // Refused alike are texts that are no number, ids without an input (2 and 0), another ending,
    // a doubled sign, a cut-off escape, a byte that is not UTF-8 and an extra path segment.
    for (std::string path : {"abc.jpg", "2.jpg", "0.jpg", "1.png", "++1.jpg", "1%2", "%FF.jpg", "1/x"}) {
        SCOPED_TRACE(path);
        auto t = s.get("/snapshot/input/" + path);
        EXPECT_EQ(t.status, 404u);
        EXPECT_EQ(t.body, "");
    }
    // Removing the input takes its snapshot away too, although the test put that thumbnail in by
    // hand.
    s.engine.remove_input(id);
    EXPECT_EQ(s.get("/snapshot/input/1.jpg").status, 404u);
}

TEST(RemoteSnapshots, JpegDropsAlphaWithoutBlending) {
    // A transparent red picture keeps its red.
    auto frame = kelvra_media::frame::Frame::solid(64, 32, 0x000000ff);
    auto bytes = remote::jpeg(frame);
    ASSERT_TRUE(bytes);
    auto pic = kelvra_media::picture::decode_picture_bytes(*bytes);
    ASSERT_TRUE(pic);
    // The bounds leave room for JPEG loss. Blending this fully transparent picture over black
    // would have brought red down to about 0. The alpha of 255 comes from decoding, as JPEG stores
    // none.
    EXPECT_GT(pic->data[0], 240);
    EXPECT_LT(pic->data[1], 15);
    EXPECT_EQ(pic->data[3], 255);

    kelvra_media::frame::Frame short_buffer;
    short_buffer.width = 8;
    short_buffer.height = 8;
    // One byte less than the 256 that an 8 × 8 picture needs. The encoder has to refuse it instead
    // of reading past the end, and refuses a picture without any size as well.
    short_buffer.data.resize(8 * 8 * 4 - 1);
    EXPECT_FALSE(remote::jpeg(short_buffer));
    EXPECT_FALSE(remote::jpeg(kelvra_media::frame::Frame{}));
}

TEST(RemoteGuard, OtherSitesAndOtherHostNamesAreRefused) {
    Served s;
    const std::string own = [] {
        // The last byte is kept out of the call and stays zero, so the name is terminated even
        // when it had to be cut.
        std::array<char, 256> name{};
        ::gethostname(name.data(), name.size() - 1);
        return std::string(name.data());
    }();
    const std::string port = std::to_string(s.port);
    struct Row {
        std::vector<std::string> headers;
        unsigned status;
    };
    const std::vector<Row> rows{
        {{"Sec-Fetch-Site: cross-site"}, 403},
        {{"Sec-Fetch-Site: same-origin"}, 200},
        {{"Origin: http://elsewhere.example"}, 403},
        {{"Origin: null"}, 403},
        {{"Origin: http://127.0.0.1:" + port}, 200},
        {{"Host: elsewhere.example"}, 403},
        {{"Host: elsewhere.example:" + port}, 403},
        {{"Host: 127.0.0.1.elsewhere.example"}, 403},
        {{"Host: localhost:" + port}, 200},
        {{"Host: LOCALHOST"}, 200},
        {{"Host: 127.0.0.1"}, 200},
        {{"Host: [::1]:" + port}, 200},
        {{"Host: " + own + ":" + port}, 200},
        {{"Host: localhost:abc"}, 403},
        {{"Host: localhost", "Origin: http://localhost"}, 200},
        {{"Host: localhost", "Origin: http://localhost:" + port}, 403},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.headers));
        std::vector<std::string> args;
        for (const auto& h : row.headers) {
            args.push_back("-H");
            args.push_back(h);
        }
        // A function call is used because it leaves a trace: a refused request has to leave the
        // queue empty, not just answer 403.
        auto r = s.get("/api?Function=Cut", args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(s.actions(), row.status == 200 ? std::vector<std::string>{"Cut"} : std::vector<std::string>{});
        if (row.status == 403) {
            EXPECT_EQ(r.body, "");
        }
        // Without such a header a browser does not let scripts of other origins read the answer.
        for (const auto& [name, value] : r.headers) EXPECT_FALSE(name.starts_with("access-control-")) << name;
    }
    // The other protected routes too; a HEAD of a function answers without doing it.
    EXPECT_EQ(s.get("/api/state", {"-H", "Origin: http://elsewhere.example"}).status, 403u);
    EXPECT_EQ(s.get("/snapshot/program.jpg", {"-H", "Sec-Fetch-Site: cross-site"}).status, 403u);
    auto head = s.get("/api?Function=Cut", {"-I"});
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(s.actions().empty());
}

// Opens a plain connection that the test can hold open and watch, which a finished curl run does
// not allow. The caller closes the descriptor; -1 means that the connection was not made, which
// the last test expects.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};  // only keeps a broken build from hanging
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one keep-alive request and reads its whole answer, leaving the connection open.
bool exchange_once(int fd) {
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error here, where SIGPIPE would
    // end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string got;
    char buf[512];
    // A fresh server's state document is "{}", so these bytes mark the end of the headers together
    // with the complete body. The answer may arrive in several pieces, and a test that changed the
    // document first would wait in vain.
    while (got.find("\r\n\r\n{}") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The peer closed: a read ends with nothing instead of timing out.
bool closed_by_peer(int fd) {
    char c;
    // Zero means an orderly close, while a timeout gives -1. This holds only once the earlier
    // answer has been read completely, since leftover bytes would be returned first.
    return ::recv(fd, &c, 1, 0) == 0;
}

TEST(RemoteServer, AbortEndsIdleConnectionsAndThePortServesAgain) {
    Served s;
    const int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    // A completed exchange shows that the server has taken up this connection; connecting alone
    // can succeed in the kernel's queue before the server accepts.
    ASSERT_TRUE(exchange_once(fd));
    // The next line checks finished() with no wait between, so abort has to return with the server
    // already stopped.
    s.handle->abort();
    EXPECT_TRUE(s.handle->finished());
    EXPECT_TRUE(closed_by_peer(fd));
    ::close(fd);

    // The same runtime and port are used again, so aborting a server must leave the runtime
    // working and the port free. s.get still builds its address from s.port and therefore reaches
    // this second server.
    auto again = remote::start_on(*s.runtime, boost::asio::ip::address_v4::loopback(), s.port,
                                  remote::Remote::new_(s.inbox.sender(), {}, s.engine.frames(), ""));
    ASSERT_EQ(again.port(), s.port);
    EXPECT_EQ(s.get("/api/state").status, 200u);
    again.abort();
}

TEST(RemoteServer, DroppingTheRuntimeEndsEveryConnection) {
    Served s;
    const int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(exchange_once(fd));
    // Only the runtime goes here; the handle outlives it and must still answer finished() below.
    // The destructor of Served later calls abort on that same handle.
    s.runtime.reset();
    EXPECT_TRUE(closed_by_peer(fd));
    ::close(fd);
    EXPECT_TRUE(s.handle->finished());
}

TEST(RemoteServer, AHeldPortIsOneWarningAndNoServer) {
    // Created before either server starts, so the log of both is captured.
    kelvra::testing::LogCapture log;
    Served holder;
    auto rt = remote::Runtime::create();
    ASSERT_TRUE(rt);
    auto handle = remote::start_on(**rt, boost::asio::ip::address_v4::loopback(), holder.port,
                                   remote::Remote::new_({}, {}, holder.engine.frames(), ""));
    EXPECT_EQ(handle.port(), std::nullopt);
    EXPECT_TRUE(handle.finished());
    const std::string expected = fmt::format("remote control port {}: ", holder.port);
    // The two counts work together: the prefix appears once, so there is a single warning, and the
    // longer text also appears once, so that warning gives the reason.
    EXPECT_EQ(kelvra::testing::count(log.text(), expected), 1u) << log.text();
    EXPECT_EQ(kelvra::testing::count(log.text(), fmt::format("remote control port {}: Address already in use",
                                                            holder.port)),
              1u);
    // The holder still serves.
    EXPECT_EQ(holder.get("/api/state").status, 200u);
}

TEST(RemoteServer, AbortBeforeTheBindLeavesNothingListening) {
    Served s;
    // The first server serves to find a port number that can be bound; it is stopped so that a
    // connection made at the end could reach only the second one.
    const auto port = s.port;
    s.handle->abort();
    auto rt = remote::Runtime::create();
    ASSERT_TRUE(rt);
    auto handle = remote::start_on(**rt, boost::asio::ip::address_v4::loopback(), port,
                                   remote::Remote::new_({}, {}, s.engine.frames(), ""));
    // Called straight after the start, with no question about the port in between, so that the
    // abort may come before the bind.
    handle.abort();
    EXPECT_EQ(handle.port(), std::nullopt);
    // The arrow reaches the owning pointer inside the result, so this destroys the runtime and
    // with it any work still pending, before the port is tried.
    rt->reset();
    EXPECT_EQ(connect_to(port), -1);
}

}  // namespace
