// The harness program end to end: the real mixer behind the server, its actions printed as the studio
// would take them and its state document served.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/devtools.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using kelvra::testing::Browser;
using kelvra::testing::curl;
using kelvra::testing::Runner;
using kelvra::testing::wait_until;
using namespace std::chrono_literals;

struct Harness {
    explicit Harness(std::vector<std::string> args) {
        args.insert(args.begin(), {"--listen", "0"});
        auto r = Runner::start({.program = KELVRA_REMOTE_HARNESS, .args = std::move(args)});
        if (!r) {
            ADD_FAILURE() << r.error().text();
            return;
        }
        runner = std::move(*r);
        wait_until([&] { return runner->output().find("listening on ") != std::string::npos; }, 20s);
        const std::string out = runner->output();
        auto at = out.find("listening on ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "no port: " << out << runner->log();
            return;
        }
        port = static_cast<std::uint16_t>(std::stoul(out.substr(at + 13)));
    }
    ~Harness() {
        if (runner) runner->stop();
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }

    std::unique_ptr<Runner> runner;
    std::uint16_t port = 0;
};

TEST(RemoteHarness, ServesTheMixersProgramTakesActionsAndPublishesState) {
    Harness h({"--password", "p w"});
    ASSERT_NE(h.port, 0);
    EXPECT_EQ(curl({h.url("/snapshot/program.jpg")}).status, 401u);

    // The first programs are black until the test pattern's first picture reaches the mixer.
    kelvra::testing::CurlResult program;
    std::optional<kelvra_media::frame::Frame> pic;
    auto shows_bars = [&] {
        program = curl({h.url("/snapshot/program.jpg?key=p+w")});
        if (program.status != 200) return false;
        auto decoded = kelvra_media::picture::decode_picture_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(program.body.data()), program.body.size()));
        if (!decoded || decoded->width != 640 || decoded->height != 360) return false;
        pic = std::move(*decoded);
        // The colour bars: yellow second from the left, blue at the right of the top row.
        auto at = [&](std::uint32_t x, std::uint32_t y) { return &pic->data[(std::size_t{y} * 640 + x) * 4]; };
        const auto* yellow = at(640 * 3 / 14, 60);
        const auto* blue = at(640 * 13 / 14, 60);
        return yellow[0] > 150 && yellow[1] > 150 && yellow[2] < 60 && blue[0] < 60 && blue[2] > 150;
    };
    ASSERT_TRUE(wait_until(shows_bars, 20s)) << program.status;
    EXPECT_EQ(program.header("content-type"), "image/jpeg");

    EXPECT_EQ(curl({h.url("/api?Function=QuickPlay&Input=2&key=p%20w")}).status, 200u);
    EXPECT_EQ(curl({h.url("/api?Function=OverlayInput&Input=1&Value=3&key=p+w")}).status, 200u);
    EXPECT_TRUE(wait_until([&] {
        return h.runner->output().find("QuickPlay(2)\nOverlayToggle { slot: 3, input: 1 }\n") != std::string::npos;
    }, 10s)) << h.runner->output();

    std::string doc;
    ASSERT_TRUE(wait_until([&] {
        doc = curl({h.url("/api/state?key=p+w")}).body;
        return doc != "{}";
    }, 10s));
    EXPECT_EQ(doc,
              R"({"fadeToBlack":false,"inputs":[{"id":1,"muted":true,"name":"Test pattern","number":1},)"
              R"({"id":2,"muted":false,"name":"Colour","number":2}],"overlays":[null,null,null,null,null,null,null,null],)"
              R"("preview":2,"program":1,"recording":false,"stingers":[false,false,false,false,false,false,false,false],)"
              R"("streaming":false})");
}

// The segment names a playlist lists, in order.
std::vector<std::string> segments_of(const std::string& playlist) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = playlist.find("segment", at)) != std::string::npos) {
        auto end = playlist.find('\n', at);
        out.push_back(playlist.substr(at, end - at));
        at = end;
    }
    return out;
}

// Waits until the harness's LiveLAN playlist lists `n` segments; its text.
std::string playlist_with(const Harness& h, std::size_t n, const std::string& query = {}) {
    std::string text;
    wait_until([&] {
        auto r = curl({h.url("/livelan/live.m3u8" + query)});
        text = r.status == 200 ? r.body : std::string();
        return segments_of(text).size() >= n;
    }, 30s);
    return text;
}

// A browser whose video elements answer `answer` when asked whether they play HLS themselves.
std::unique_ptr<Browser> browser_answering(std::string_view answer) {
    auto b = std::make_unique<Browser>();
    b->call("Page.addScriptToEvaluateOnNewDocument",
            {{"source", fmt::format(R"(const kelvraCanPlay = HTMLMediaElement.prototype.canPlayType;
HTMLMediaElement.prototype.canPlayType = function (t) {{
  return t === "application/vnd.apple.mpegurl" ? "{}" : kelvraCanPlay.call(this, t);
}};)", answer)}});
    return b;
}

constexpr std::string_view kPlaying = "v.currentTime > 4 && v.readyState >= 3";
constexpr std::string_view kAskedForPlayer =
    "performance.getEntriesByType('resource').some(e => e.name.endsWith('/hls.min.js'))";

TEST(RemoteHarness, LiveLanServesTheProgramAsHlsThatBrowsersPlay) {
    {
        Harness before({});
        ASSERT_NE(before.port, 0);
        EXPECT_EQ(curl({before.url("/livelan/live.m3u8")}).status, 404u);
    }
    Harness h({"--livelan"});
    ASSERT_NE(h.port, 0);
    const std::string playlist = playlist_with(h, 3);
    ASSERT_TRUE(playlist.starts_with("#EXTM3U")) << playlist << h.runner->output() << h.runner->log();
    auto head = curl({"-I", h.url("/livelan/live.m3u8?key=ignored")});
    EXPECT_EQ(head.header("content-type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(head.header("cache-control"), "no-store");

    const auto names = segments_of(playlist);
    const std::filesystem::path file = kelvra::testing::temp_dir("segment") / "s.ts";
    auto segment = curl({h.url("/livelan/" + names.front())});
    EXPECT_EQ(segment.status, 200u);
    EXPECT_EQ(segment.header("content-type"), "video/mp2t");
    std::ofstream(file, std::ios::binary) << segment.body;
    auto probed = kelvra::testing::probe(file);
    ASSERT_TRUE(probed);
    const auto* video = kelvra::testing::stream_of(*probed, "video");
    const auto* audio = kelvra::testing::stream_of(*probed, "audio");
    ASSERT_TRUE(video && audio) << probed->dump();
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*audio)["codec_name"], "aac");

    // A browser that plays HLS itself gets the playlist's address and never the player script.
    {
        auto b = browser_answering("maybe");
        b->navigate(h.url("/livelan"));
        ASSERT_TRUE(b->wait_for("document.getElementById('v').src.endsWith('/livelan/live.m3u8?key=')"));
        EXPECT_EQ(b->eval(std::string(kAskedForPlayer)), false);
        EXPECT_EQ(b->eval("typeof Hls"), "undefined");
    }
    // One that cannot fetches the player from the studio and plays the program through it.
    auto b = browser_answering("");
    b->navigate(h.url("/livelan"));
    b->eval("window.v = document.getElementById('v'), true");
    ASSERT_TRUE(b->wait_for(std::string(kPlaying))) << b->eval("v.currentTime + ' ' + v.readyState");
    EXPECT_EQ(b->eval(std::string(kAskedForPlayer)), true);
    EXPECT_EQ(b->eval("v.src.startsWith('blob:')"), true);

    // The test pattern's bars show in the page.
    b->set_viewport(1280, 800);
    auto png = b->screenshot();
    ASSERT_TRUE(png) << png.error().text();
    if (const char* keep = std::getenv("KELVRA_KEEP_SCREENSHOTS")) {
        std::ofstream(std::filesystem::path(keep) / "livelan.png", std::ios::binary) << *png;
    }
    auto shot = kelvra_media::picture::decode_picture_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(shot);
    const auto rect = b->eval("JSON.stringify(v.getBoundingClientRect())").get<std::string>();
    const auto box = nlohmann::json::parse(rect);
    const auto x = static_cast<std::uint32_t>(box["x"].get<double>() + box["width"].get<double>() * 3 / 14);
    const auto y = static_cast<std::uint32_t>(box["y"].get<double>() + box["height"].get<double>() / 6);
    const auto* yellow = &shot->data[(std::size_t{y} * shot->width + x) * 4];
    EXPECT_TRUE(yellow[0] > 150 && yellow[1] > 150 && yellow[2] < 90)
        << int(yellow[0]) << " " << int(yellow[1]) << " " << int(yellow[2]);
}

TEST(RemoteHarness, LiveLanWithAPasswordPlaysOnlyWithTheKey) {
    Harness h({"--livelan", "--password", "p w&"});
    ASSERT_NE(h.port, 0);
    const std::string playlist = playlist_with(h, 3, "?key=p+w%26");
    const auto names = segments_of(playlist);
    ASSERT_GE(names.size(), 3u) << h.runner->log();
    for (const auto& name : names) EXPECT_TRUE(name.ends_with(".ts?key=p%20w%26")) << name;
    EXPECT_EQ(curl({h.url("/livelan/live.m3u8")}).status, 401u);
    EXPECT_EQ(curl({h.url("/livelan/" + names.front().substr(0, names.front().find('?')))}).status, 401u);

    auto b = browser_answering("");
    b->navigate(h.url("/livelan?key=p%20w%26"));
    b->eval("window.v = document.getElementById('v'), true");
    EXPECT_TRUE(b->wait_for(std::string(kPlaying))) << b->eval("v.currentTime + ' ' + v.readyState");

    auto locked = browser_answering("");
    locked->navigate(h.url("/livelan"));
    locked->eval("window.v = document.getElementById('v'), true");
    ASSERT_TRUE(locked->wait_for(std::string(kAskedForPlayer)));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(locked->eval("v.readyState"), 0);
}

}  // namespace
