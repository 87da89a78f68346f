// The avatar task against the scripted HTTP fake: one request per address, the disk cache across runs,
// the size cap, refused bodies, the memory the state keeps, and a favourite's picture on the API.

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "avatars/cache.hpp"
#include "avatars/task.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::HttpFake;
using kelvra::testing::wait_until;
using kelvra_media::frame::Frame;

// Runs the avatar task on real threads against a local scripted HTTP server and judges it from
// outside, by the shared state, the cache folder, the captured log and the number of requests
// served. A test pushes comments that carry picture addresses; the task takes the addresses from
// pending_avatars, and a success shows up both in the state's avatars map and as a PNG in the
// folder. A refused address leaves neither, so tests wait for a good one first and then let the
// task go idle before they count. The pictures served are mostly solid colours encoded here.
std::string png(std::uint32_t w, std::uint32_t h) {
    return kelvra_media::picture::encode_png(Frame::solid(w, h, 0xff3366ccu)).value();
}

// A running task on its own state and folder, with the runtime's kind of blocking pool.
struct Running {
    // Stays the same for the life of the object, so a second start() finds the files that the
    // first run wrote.
    fs::path folder = kelvra::testing::temp_dir("avatars");
    model::SharedState state = model::new_state();
    boost::asio::thread_pool pool{2};
    std::optional<avatars::Task> task;

    // Hands over the state as it is at this moment; a test that wants a fresh state has to assign
    // it between stop() and start().
    void start() { task.emplace(state, folder, pool, avatars::Timing{.pause = 20ms, .request = 5s}); }
    void stop() { task.reset(); }
    // Offers a comment carrying the picture address, as a source would.
    void comment(const std::string& url, const std::string& author = "Ann") {
        // The counter is shared by all instances in the process, so ids run a0, a1, a2 and no
        // comment can pass for a repeat of an earlier one.
        static int n = 0;
        state->lock()->push(model::Platform::Twitch, model::Incoming{.id = "a" + std::to_string(n++), .user = author,
                                                                     .author = author, .text = "hi", .avatar = url});
    }
    bool has(const std::string& url) { return state->lock()->avatars.contains(url); }
    // Waits until the task has taken every waiting address and is idle again.
    void settle() {
        // The result is not checked: if the queue never empties, the assertions after settle() are
        // what fail.
        wait_until([&] { return state->lock()->pending_avatars.empty(); }, 5s);
        // An empty queue only means that the last address was taken, not that its download is
        // over; the sleep gives that one time to finish.
        std::this_thread::sleep_for(200ms);
    }
    // The task goes first, so that nothing is left to post new work when join() waits for the pool
    // to run dry.
    ~Running() { task.reset(); pool.join(); }
};

TEST(SocialAvatars, OneRequestPerAddressAndNoneOnceCached) {
    HttpFake fake;
    fake.script([](const HttpFake::Request& r) {
        if (r.path == "/missing.png") return HttpFake::Answer{404, "no"};
        return HttpFake::Answer{200, png(300, 200), false, {{"Content-Type", "image/png"}}};
    });
    const std::string good = fake.url("/a.png"), missing = fake.url("/missing.png");
    Running run;
    run.start();
    for (int i = 0; i < 5; ++i) {
        // Each comment has its own author, so only the shared address can be the reason for a
        // single request.
        run.comment(good, "ann" + std::to_string(i));
        run.comment(missing, "bob" + std::to_string(i));
    }
    // Only the good address can be waited for, since a 404 never puts an entry into avatars.
    ASSERT_TRUE(wait_until([&] { return run.has(good); }, 5s));
    run.settle();
    for (int i = 0; i < 3; ++i) run.comment(missing, "late" + std::to_string(i));
    run.settle();
    // Thirteen comments have been pushed by now, five for the good address and eight for the
    // missing one, yet each address cost one request.
    EXPECT_EQ(fake.requests(), 2) << "one request per address, the 404 not asked again";
    const fs::path file = run.folder / avatars::file_name(good);
    ASSERT_TRUE(fs::exists(file));
    auto cached = kelvra_media::picture::decode_picture(file);
    ASSERT_TRUE(cached);
    // The source is 300 x 200, so a square of 128 shows that the file holds the scaled picture and
    // not the body as served.
    EXPECT_EQ(cached->width, 128u);
    EXPECT_EQ(cached->height, 128u);
    EXPECT_EQ(run.state->lock()->avatars.at(good).path, file.string());
    // Any leftover with another extension, such as a partial download, would fail here.
    for (const auto& e : fs::directory_iterator(run.folder)) EXPECT_EQ(e.path().extension(), ".png");

    // A new run: the cached address needs no request, the failed one is asked again.
    run.stop();
    run.state = model::new_state();
    run.start();
    run.comment(good);
    run.comment(missing);
    ASSERT_TRUE(wait_until([&] { return run.has(good); }, 5s));
    run.settle();
    // Two requests from the first run plus one for the missing address; the good one came from its
    // file.
    EXPECT_EQ(fake.requests(), 3);
    EXPECT_EQ(fake.log().back().path, "/missing.png");
    EXPECT_EQ(*fake.log().front().header("User-Agent"), "Mozilla/5.0 Kelvra-social");
}

TEST(SocialAvatars, BodiesAreCappedAtFiveMebibytesAndMustBePictures) {
    kelvra::testing::LogCapture logs;
    std::string exact = png(30, 20);
    // Zero bytes after the end of a valid PNG bring it to the cap exactly, which must still be
    // accepted; one more byte must not be.
    exact.resize(avatars::kMaxBody, '\0');
    const std::string over = exact + '\0';
    // A PNG whose header announces 100 000 x 100 000 pixels, with nothing behind it.
    std::string huge = png(1, 1);
    // 100 000 is 0x000186a0, written high byte first as PNG stores its numbers.
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xa0};
    // The width starts at byte 16, after the 8-byte signature, the 4-byte chunk length and the
    // 4-byte name IHDR; the height follows at byte 20.
    std::memcpy(huge.data() + 16, side, 4);
    std::memcpy(huge.data() + 20, side, 4);

    HttpFake fake;
    fake.script([&](const HttpFake::Request& r) {
        HttpFake::Answer a{200, ""};
        if (r.path == "/exact") a.body = exact;
        if (r.path == "/over") a.body = over;
        // Neither piece is over the cap alone: 4 MiB, then 1 MiB and one byte. The task has to add
        // up what arrives to notice the excess.
        if (r.path == "/over-chunked") a.chunks = {over.substr(0, 4 << 20), over.substr(4 << 20)};
        if (r.path == "/html") a = {200, "<!doctype html><p>hello</p>", false, {{"Content-Type", "text/html"}}};
        if (r.path == "/huge") a.body = huge;
        // A redirect out of HTTP to a local file has to end as a failure, with nothing cached.
        if (r.path == "/file") a = {302, "", false, {{"Location", "file:///etc/passwd"}}};
        return a;
    });
    Running run;
    run.start();
    for (const char* p : {"/exact", "/over", "/over-chunked", "/html", "/huge", "/file"}) run.comment(fake.url(p), p);
    ASSERT_TRUE(wait_until([&] { return run.has(fake.url("/exact")); }, 10s));
    run.settle();
    for (const char* p : {"/over", "/over-chunked", "/html", "/huge", "/file"}) {
        EXPECT_FALSE(run.has(fake.url(p))) << p;
        EXPECT_FALSE(fs::exists(run.folder / avatars::file_name(fake.url(p)))) << p;
        EXPECT_NE(logs.text().find(fmt::format("avatar {}: ", fake.url(p))), std::string::npos) << p << logs.text();
    }
    // The colon after the address keeps the line for /over-chunked from matching the search for
    // /over.
    EXPECT_NE(logs.text().find(fmt::format("avatar {}: picture too large", fake.url("/over"))), std::string::npos);
    EXPECT_NE(logs.text().find(fmt::format("avatar {}: picture too large", fake.url("/over-chunked"))), std::string::npos);
    // One request for each of the six paths, so no refused body was fetched a second time.
    EXPECT_EQ(fake.requests(), 6);
}

TEST(SocialAvatars, TheStateKeepsPicturesOnlyForCommentsItStillHolds) {
    HttpFake fake;
    const std::string body = png(8, 8);
    fake.answer(HttpFake::Answer{200, body, false, {{"Content-Type", "image/png"}}});
    Running run;
    run.start();
    const std::string first = fake.url("/author-0.png");
    run.comment(first, "author0");
    // The first picture must be in the state before the flood starts; otherwise its absence later
    // would prove nothing.
    ASSERT_TRUE(wait_until([&] { return run.has(first); }, 5s));
    // Twice the feed's cap of distinct authors: each picture is downloaded, scaled and synced to disk.
    const int authors = 2 * static_cast<int>(model::kFeedCap);
    for (int i = 1; i < authors; ++i) run.comment(fake.url("/author-" + std::to_string(i) + ".png"), "author" + std::to_string(i));
    ASSERT_TRUE(wait_until([&] { return run.has(fake.url("/author-" + std::to_string(authors - 1) + ".png")); }, 90s));
    run.settle();
    {
        // One lock covers the whole block, so feed and avatars are compared at the same moment.
        // The braces release it before the next comment() locks the state again.
        auto s = run.state->lock();
        std::unordered_set<std::string> carried;
        for (const auto& c : s->feed)
            if (c.avatar) carried.insert(*c.avatar);
        EXPECT_EQ(s->feed.size(), model::kFeedCap);
        // Not an equality, because a comment in the feed may carry an address whose picture the
        // state does not hold.
        EXPECT_LE(s->avatars.size(), carried.size());
        for (const auto& [url, _] : s->avatars) EXPECT_TRUE(carried.contains(url)) << url;
        // Twice the cap of comments went in, so the oldest one has left the feed and its picture
        // must have left with it.
        EXPECT_FALSE(s->avatars.contains(first));
    }
    // The first author comes back: the picture returns from its file, with no new request.
    const int before = fake.requests();
    run.comment(first, "author0");
    ASSERT_TRUE(wait_until([&] { return run.has(first); }, 5s));
    EXPECT_EQ(fake.requests(), before);
}

TEST(SocialAvatars, WithoutACacheFolderTheTaskEndsAndNothingIsQueued) {
    model::SharedState state = model::new_state();
    boost::asio::thread_pool pool{1};
    {
        avatars::Task task(state, std::nullopt, pool);
        // Waits while the task object still exists, so the flag is set by the task ending on its
        // own and not by its destruction.
        ASSERT_TRUE(wait_until([&] { return state->lock()->avatars_ended; }, 5s));
    }
    state->lock()->push(model::Platform::Kick,
                        model::Incoming{.id = "x", .author = "A", .text = "hi", .avatar = "https://p/a.png"});
    // With the task over, nobody would take addresses from the queue, so a push must not add any.
    EXPECT_TRUE(state->lock()->pending_avatars.empty());
    pool.join();
}

TEST(SocialAvatars, AFavouritesPictureReachesTheCacheAndTheApi) {
    const fs::path jpeg = kelvra::testing::temp_dir("jpeg") / "face.jpg";
    // Makes a real JPEG of one 300 x 200 frame, so the task has to convert the format as well as
    // scale.
    auto made = kelvra::process::run({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "!",
                                      "video/x-raw,width=300,height=200", "!", "jpegenc", "!", "filesink",
                                      "location=" + jpeg.string()},
                                     30s, {.output = kelvra::process::Output::Capture});
    ASSERT_TRUE(made && made->ok()) << (made ? made->output : made.error().text());
    HttpFake fake;
    fake.answer(HttpFake::Answer{.status = 200, .headers = {{"Content-Type", "image/jpeg"}}, .file = jpeg});
    const std::string url = fake.url("/face.jpg");
    testing::Rig rig;
    // Doubled braces are fmt's escape for single ones; only the address is filled in.
    rig.given(fmt::format(R"({{"favourites": [{{"id": 7, "platform": "Kick", "author": "Kim", "text": "hello",
                              "time": "10:00:00", "avatar": "{}"}}]}})",
                          url));
    auto app = rig.boot();
    ASSERT_TRUE(app && app->port());
    const fs::path file = rig.dir / "avatars" / avatars::file_name(url);
    ASSERT_TRUE(wait_until([&] { return fs::exists(file); }, 10s));
    const std::string bytes = testing::read_file(file);
    // The checks below read up to byte 25, so 26 bytes are needed.
    ASSERT_GE(bytes.size(), 26u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // Width and height as big-endian 0x00000080, which is 128 each. The explicit length of 8 is
    // needed because the literal contains zero bytes.
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x80\0\0\0\x80", 8));
    // Bit depth 8 and, in the next byte, colour type 6, which is RGBA in PNG.
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 6);

    // The file can be there before the state lists the picture, so this needs a wait of its own.
    ASSERT_TRUE(wait_until([&] { return app->state->lock()->avatars.contains(url); }, 5s));
    const std::string base = fmt::format("http://127.0.0.1:{}", *app->port());
    auto air = kelvra::testing::curl({"-s", "-X", "POST", "-H", "content-type: application/json", "--data",
                                      R"({"op":"air","id":7})", base + "/api/action?key=" + app->saved.web_key});
    EXPECT_EQ(air.status, 204u);
    auto current = kelvra::testing::curl({"-s", base + "/api/current"});
    EXPECT_NE(current.body.find(fmt::format("\"image_path\":\"{}\"", file.string())), std::string::npos) << current.body;
    const std::string local = "/avatar/" + avatars::file_name(url);
    EXPECT_NE(current.body.find(fmt::format("\"image_local\":\"{}\"", local)), std::string::npos) << current.body;
    // The app has an avatars collection apart from the shared state's; the address must be in it
    // once a Tick has been handled.
    app->update(msg::Tick{});
    EXPECT_TRUE(app->avatars.contains(url));
}

}  // namespace
}  // namespace kelvra_4
