// The harness program end to end: the real mixer behind the server, its actions printed as the studio
// would take them and its state document served.
#include <array>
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

// Starts the harness program for a test and gives access to its port and output, so the tests
// below can drive a real mixer over HTTP and in a browser. A test builds one, checks that `port`
// is not 0, then sends requests and polls until the printed lines, the program snapshot or the
// page show the result. The harness prints actions without carrying them out, so output shows
// commands, while drawings are judged by their pixels in the snapshot. The LiveLAN tests read the
// playlist and its segments, then play them. Destroying the object stops the program.
struct Harness {
    explicit Harness(std::vector<std::string> args) {
        // Port 0 lets the system pick a free port, so harnesses can run side by side. The real
        // number is read from the output below.
        args.insert(args.begin(), {"--listen", "0"});
        auto r = Runner::start({.program = KELVRA_REMOTE_HARNESS, .args = std::move(args)});
        if (!r) {
            // A constructor cannot use the ASSERT macros, so a failure is recorded here and `port`
            // stays 0, which the test's own ASSERT_NE then stops on.
            ADD_FAILURE() << r.error().text();
            return;
        }
        runner = std::move(*r);
        wait_until([&] { return runner->output().find("listening on ") != std::string::npos; }, 20s);
        // One copy is searched and cut, so the position found belongs to the same text even if the
        // program prints more. The line need not come first: with --livelan, "livelan DIR"
        // precedes it.
        const std::string out = runner->output();
        auto at = out.find("listening on ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "no port: " << out << runner->log();
            return;
        }
        // 13 is the length of "listening on ". From "listening on 40123\n" the rest is "40123\n",
        // and stoul stops at the newline.
        port = static_cast<std::uint16_t>(std::stoul(out.substr(at + 13)));
    }
    ~Harness() {
        // There is no runner when the program failed to start.
        if (runner) runner->stop();
    }
    // The path is pasted in as it is: it must begin with a slash and have its query already
    // percent-encoded.
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }

    std::unique_ptr<Runner> runner;
    std::uint16_t port = 0;
};

// The password holds a space, so the requests can spell it both as + and as %20.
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
        // The snapshot is half the engine's 1280×720. Checking the size first also keeps `at`
        // inside the data, as it counts 640 pixels of four bytes to a row.
        if (!decoded || decoded->width != 640 || decoded->height != 360) return false;
        pic = std::move(*decoded);
        // The colour bars: yellow second from the left, blue at the right of the top row.
        auto at = [&](std::uint32_t x, std::uint32_t y) { return &pic->data[(std::size_t{y} * 640 + x) * 4]; };
        // With seven equal bars, the middle of the second is 3/14 of the width: 640 * 3 / 14 =
        // 137. The seventh's is 13/14, or 594. Row 60 is a sixth of the way down.
        const auto* yellow = at(640 * 3 / 14, 60);
        const auto* blue = at(640 * 13 / 14, 60);
        // The limits are wide because JPEG shifts the colours a little.
        return yellow[0] > 150 && yellow[1] > 150 && yellow[2] < 60 && blue[0] < 60 && blue[2] > 150;
    };
    ASSERT_TRUE(wait_until(shows_bars, 20s)) << program.status;
    EXPECT_EQ(program.header("content-type"), "image/jpeg");

    EXPECT_EQ(curl({h.url("/api?Function=QuickPlay&Input=2&key=p%20w")}).status, 200u);
    EXPECT_EQ(curl({h.url("/api?Function=OverlayInput&Input=1&Value=3&key=p+w")}).status, 200u);
    // Both lines must appear next to each other and in the order of the requests. A search is used
    // because "listening on" stands before them.
    EXPECT_TRUE(wait_until([&] {
        return h.runner->output().find("QuickPlay(2)\nOverlayToggle { slot: 3, input: 1 }\n") != std::string::npos;
    }, 10s)) << h.runner->output();

    std::string doc;
    // "{}" is the answer until the harness's tick has written its first document.
    ASSERT_TRUE(wait_until([&] {
        doc = curl({h.url("/api/state?key=p+w")}).body;
        return doc != "{}";
    }, 10s));
    // Input 1 was cut to program and input 2 put on preview at start-up. QuickPlay and the overlay
    // have changed nothing here, because the harness prints actions and does not apply them.
    EXPECT_EQ(doc,
              R"({"fadeToBlack":false,"inputs":[{"id":1,"muted":true,"name":"Test pattern","number":1},)"
              R"({"id":2,"muted":false,"name":"Colour","number":2}],"overlays":[null,null,null,null,null,null,null,null],)"
              R"("preview":2,"program":1,"recording":false,"stingers":[false,false,false,false,false,false,false,false],)"
              R"("streaming":false})");
}

// The program snapshot, decoded; none while there is none.
std::optional<kelvra_media::frame::Frame> program_of(const Harness& h, const std::string& key) {
    // The key goes into the address unencoded, so callers pass one that needs no escaping, such as
    // "pw".
    auto r = curl({h.url("/snapshot/program.jpg?key=" + key)});
    if (r.status != 200) return std::nullopt;
    auto pic = kelvra_media::picture::decode_picture_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()));
    // An unreadable picture counts as none, so a polling caller simply tries again.
    if (!pic) return std::nullopt;
    return std::move(*pic);
}

// Whether the picture is plainly red at the fractions (x, y) of its size.
bool red_at(const kelvra_media::frame::Frame& f, double x, double y) {
    // The row is cut to a whole number before it is multiplied by the width; otherwise its
    // fraction would shift the column. In a 640×360 picture (0.8, 0.2) is column 512 of row 72,
    // byte (72 * 640 + 512) * 4 = 186368. Both fractions must be below 1.
    const auto* p = &f.data[(static_cast<std::size_t>(y * f.height) * f.width + static_cast<std::size_t>(x * f.width)) * 4];
    // Limits on green and blue keep yellow, white and magenta from passing as red.
    return p[0] > 170 && p[1] < 100 && p[2] < 100;
}

// Points on the program's diagonal over the bars that hold no red (yellow, green, the dark bottom
// row), and one beside it.
constexpr std::array<std::array<double, 2>, 3> kDiagonal{{{0.2, 0.2}, {0.45, 0.45}, {0.8, 0.8}}};
// It has the column of the middle diagonal point but lies higher: in 640×360, row 72 against row
// 162.
constexpr std::array<double, 2> kBeside{0.45, 0.2};

// The point beside the line must stay free of red, so a picture that is red all over does not pass
// for a stroke.
bool diagonal_red(const kelvra_media::frame::Frame& f) {
    for (const auto& [x, y] : kDiagonal) {
        if (!red_at(f, x, y)) return false;
    }
    return !red_at(f, kBeside[0], kBeside[1]);
}

// This is not the opposite of `diagonal_red`: with one or two of the diagonal points red, both are
// false. Waiting for it therefore means the whole stroke has gone.
bool nothing_red(const kelvra_media::frame::Frame& f) {
    for (const auto& [x, y] : kDiagonal) {
        if (red_at(f, x, y)) return false;
    }
    return !red_at(f, kBeside[0], kBeside[1]);
}

void keep_screenshot(kelvra::testing::Browser& b, std::string_view name) {
    // Without the variable nothing is saved. A failed save is reported but does not end the test.
    if (const char* keep = std::getenv("KELVRA_KEEP_SCREENSHOTS")) {
        auto saved = b.screenshot(std::filesystem::path(keep) / name);
        EXPECT_TRUE(saved) << saved.error().text();
    }
}

TEST(RemoteHarness, ARedStrokeShowsAlongTheProgramsDiagonalUntilCleared) {
    Harness h({"--password", "pw"});
    ASSERT_NE(h.port, 0);
    std::optional<kelvra_media::frame::Frame> pic;
    // The bars first: before them the program is black.
    ASSERT_TRUE(wait_until([&] {
        pic = program_of(h, "pw");
        // (0.8, 0.2) falls in the sixth of the seven bars, the red one. A black picture fails
        // here, so the wait ends on the real pattern.
        return pic && pic->width == 640 && red_at(*pic, 0.8, 0.2);
    }, 20s));
    // `pic` still holds the snapshot that ended the wait. The sampled points must be free of red
    // before the stroke, or finding red there later would prove nothing.
    ASSERT_TRUE(nothing_red(*pic));

    // Points are fractions of the picture, so the line from 0.05 to 0.95 passes through the
    // samples at 0.2, 0.45 and 0.8.
    auto drawn = curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                       R"({"points":[[0.05,0.05],[0.95,0.95]],"color":[255,0,0,255],"width":0.05})",
                       h.url("/api/draw?key=pw")});
    ASSERT_EQ(drawn.status, 204u) << drawn.body;
    // The reply confirms the request, not the picture, so snapshots are fetched until one has the
    // stroke.
    EXPECT_TRUE(wait_until([&] {
        pic = program_of(h, "pw");
        return pic && diagonal_red(*pic);
    }, 10s));

    ASSERT_EQ(curl({"-X", "POST", h.url("/api/draw/clear?key=pw")}).status, 204u);
    EXPECT_TRUE(wait_until([&] {
        pic = program_of(h, "pw");
        return pic && nothing_red(*pic);
    }, 10s));
}

TEST(RemoteHarness, TheControllerAsANewUserSeesAndPressesIt) {
    Harness h({"--password", "p w"});
    ASSERT_NE(h.port, 0);
    Browser b;
    b.set_viewport(1000, 900);
    b.navigate(h.url("/?key=p%20w"));
    // Kept as script text, not a result, so each use looks the tiles up afresh in whichever page
    // evaluates it.
    const std::string tiles = "document.querySelectorAll('#inputs .tile')";
    // After a refresh: both tiles, and every picture (program and thumbnails) loaded.
    ASSERT_TRUE(b.wait_for(tiles + ".length === 2 && [...document.querySelectorAll('#inputs img'), pgm]"
                                   ".every(i => i.complete && i.naturalWidth > 0)"))
        << b.eval(tiles + ".length");
    EXPECT_EQ(b.eval("[...document.querySelectorAll('#inputs .n')].map(e => e.textContent).join('|')"),
              "1 · Test pattern|2 · Colour");
    // The harness starts with input 1 on program and input 2 on preview, hence "live" and "prev".
    EXPECT_EQ(b.eval(tiles + "[0].className"), "tile live");
    // The computed colour shows that the style really applies, which the class name alone would
    // not.
    EXPECT_EQ(b.eval("getComputedStyle(" + tiles + "[0]).borderTopColor"), "rgb(224, 48, 58)");
    EXPECT_EQ(b.eval(tiles + "[1].className"), "tile prev");
    keep_screenshot(b, "remote-controller.png");

    // `button` is a script expression that finds the element, `printed` the line the harness must
    // print for it.
    struct Press {
        std::string button;
        std::string printed;
    };
    // The fifth button in the first tile's row toggles overlay slot 3, and the Fade button arrives
    // as Auto. The positions are part of what is tested.
    const std::vector<Press> presses{
        {tiles + "[1].querySelector('button.r')", "QuickPlay(2)"},
        {tiles + "[0].querySelectorAll('.row button')[4]", "OverlayToggle { slot: 3, input: 1 }"},
        {"document.querySelector('button[data-f=Fade]')", "Auto"},
    };
    std::string expected;
    for (const auto& press : presses) {
        SCOPED_TRACE(press.printed);
        // The expected text grows with each press, so the output must end with the lines of all
        // presses so far, in order and with nothing between them.
        expected += press.printed + "\n";
        ASSERT_TRUE(b.click(press.button));
        EXPECT_TRUE(wait_until([&] { return h.runner->output().ends_with(expected); }, 10s)) << h.runner->output();
    }
    // Read after the presses, so errors thrown by the button handlers count as well.
    EXPECT_EQ(b.script_errors(), std::vector<std::string>{});

    // Without the key: no tiles, no picture, and pressing what there is changes nothing.
    const std::string printed = h.runner->output();
    // A separate browser opens the page without a key, while the harness and its earlier output
    // stay the same.
    Browser locked;
    locked.navigate(h.url("/"));
    ASSERT_TRUE(locked.wait_for("document.readyState === 'complete' && pgm.complete"));
    std::this_thread::sleep_for(2500ms);  // two refreshes
    EXPECT_EQ(locked.eval(tiles + ".length"), 0);
    EXPECT_EQ(locked.eval("pgm.naturalWidth"), 0);
    ASSERT_TRUE(locked.click("document.querySelector('button[data-f=Cut]')"));
    // That nothing happens cannot be polled for. Half a second is about 15 of the harness's 33 ms
    // ticks, enough for a queued action to be printed.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(h.runner->output(), printed);
}

TEST(RemoteHarness, TheTelestratorPostsWhatIsDrawnAndTheProgramShowsIt) {
    Harness h({"--password", "pw"});
    ASSERT_NE(h.port, 0);
    Browser b;
    b.set_viewport(1000, 900);
    // Every POST the page makes, as it made it.
    b.call("Page.addScriptToEvaluateOnNewDocument", {{"source", R"(window.posts = [];
const kelvraFetch = window.fetch;
window.fetch = (u, o) => {
  if (o && o.method === "POST") posts.push({ url: String(u), body: o.body ?? null });
  return kelvraFetch(u, o);
};)"}});
    // The page is opened after the script is registered, because the script runs only in documents
    // created from then on.
    b.navigate(h.url("/telestrator?key=pw"));
    ASSERT_TRUE(b.wait_for("pgm.complete && pgm.naturalWidth > 0"));
    // The box travels as JSON text, since a DOMRect is not a plain value.
    const auto box = nlohmann::json::parse(b.eval("JSON.stringify(c.getBoundingClientRect())").get<std::string>());
    // Turns fractions of the drawing area into page coordinates: in a box at x 10 that is 800
    // wide, 0.5 becomes 410.
    auto at = [&](double x, double y) {
        return std::array{box["x"].get<double>() + x * box["width"].get<double>(),
                          box["y"].get<double>() + y * box["height"].get<double>()};
    };
    std::vector<std::array<double, 2>> diagonal;
    // Nine points, from 0.1 to 0.9 in both directions.
    for (int i = 0; i <= 8; ++i) diagonal.push_back(at(0.1 + 0.1 * i, 0.1 + 0.1 * i));

    auto post = [&](std::size_t n) {
        EXPECT_TRUE(b.wait_for(fmt::format("posts.length === {}", n + 1))) << b.eval("posts.length");
        return nlohmann::json::parse(b.eval(fmt::format("JSON.stringify(posts[{}] ?? null)", n)).get<std::string>());
    };
    // The body is JSON text inside the recorded JSON, so it is parsed a second time. Anything else
    // becomes null, which the is_object check catches.
    auto stroke_of = [](const nlohmann::json& p) {
        return p.is_object() && p["body"].is_string() ? nlohmann::json::parse(p["body"].get<std::string>())
                                                       : nlohmann::json();
    };

    b.drag(diagonal);
    const auto first = post(0);
    EXPECT_TRUE(first.value("url", "").ends_with("/api/draw?key=pw")) << first.dump();
    const auto stroke = stroke_of(first);
    ASSERT_TRUE(stroke.is_object()) << first.dump();
    ASSERT_GE(stroke["points"].size(), 2u);
    // Only the ends are compared, as the page may send a different number of points than the drag
    // had. Values near 0.1 and 0.9 show that it sends fractions, not pixels.
    for (const auto& [which, want] : {std::pair{stroke["points"].front(), 0.1}, {stroke["points"].back(), 0.9}}) {
        EXPECT_NEAR(which[0].get<double>(), want, 0.01) << stroke.dump();
        EXPECT_NEAR(which[1].get<double>(), want, 0.01) << stroke.dump();
    }
    // This colour also meets the limits of `red_at` (224 > 170, 48 and 58 < 100), which the
    // snapshot check below depends on.
    EXPECT_EQ(stroke["color"], nlohmann::json::array({224, 48, 58, 255}));
    EXPECT_EQ(stroke["width"], 0.012);

    // Size L doubles the starting width, from 0.012 to 0.024.
    ASSERT_TRUE(b.click("[...document.querySelectorAll('button[data-width]')].find(e => e.textContent === 'L')"));
    b.drag(diagonal);
    EXPECT_EQ(stroke_of(post(1))["width"], 0.024);

    // A press without movement must still be posted, as a stroke of a single point.
    b.drag({at(0.5, 0.5)});
    const auto tap = stroke_of(post(2));
    ASSERT_EQ(tap["points"].size(), 1u) << tap.dump();
    EXPECT_NEAR(tap["points"][0][0].get<double>(), 0.5, 0.01);

    // The strokes reached the engine: the program the page shows has them.
    std::optional<kelvra_media::frame::Frame> pic;
    EXPECT_TRUE(wait_until([&] {
        pic = program_of(h, "pw");
        return pic && diagonal_red(*pic);
    }, 10s));
    std::this_thread::sleep_for(700ms);  // the page's own picture refreshes
    keep_screenshot(b, "remote-telestrator.png");

    ASSERT_TRUE(b.click("document.getElementById('clear')"));
    const auto cleared = post(3);
    EXPECT_TRUE(cleared.value("url", "").ends_with("/api/draw/clear?key=pw")) << cleared.dump();
    // Clearing sends no body, which the recording script stores as null.
    EXPECT_TRUE(cleared["body"].is_null());
    EXPECT_TRUE(wait_until([&] {
        pic = program_of(h, "pw");
        return pic && nothing_red(*pic);
    }, 10s));
    EXPECT_EQ(b.script_errors(), std::vector<std::string>{});
}

// The segment names a playlist lists, in order.
std::vector<std::string> segments_of(const std::string& playlist) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = playlist.find("segment", at)) != std::string::npos) {
        auto end = playlist.find('\n', at);
        // The name runs to the end of its line, so a "?key=…" stays attached. On a last line
        // without a newline, substr takes the rest and the next search, starting at npos, ends the
        // loop.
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
        // Any other status empties the text, so an earlier playlist is not returned by mistake.
        // After a timeout the text may be empty or list too few segments, so callers check it.
        text = r.status == 200 ? r.body : std::string();
        return segments_of(text).size() >= n;
    }, 30s);
    return text;
}

// A browser whose video elements answer `answer` when asked whether they play HLS themselves.
std::unique_ptr<Browser> browser_answering(std::string_view answer) {
    auto b = std::make_unique<Browser>();
    // Only the HLS type gets the given answer; other types go to the real method. An empty answer
    // means "no" in canPlayType. Callers navigate afterwards, since the script affects only new
    // documents.
    b->call("Page.addScriptToEvaluateOnNewDocument",
            {{"source", fmt::format(R"(const kelvraCanPlay = HTMLMediaElement.prototype.canPlayType;
HTMLMediaElement.prototype.canPlayType = function (t) {{
  return t === "application/vnd.apple.mpegurl" ? "{}" : kelvraCanPlay.call(this, t);
}};)", answer)}});
    return b;
}

// More than four seconds played, with data ready beyond the current frame (readyState 3 or more).
// The page must have `v` defined.
constexpr std::string_view kPlaying = "v.currentTime > 4 && v.readyState >= 3";
// The browser's resource timing list shows whether the page requested the player script.
constexpr std::string_view kAskedForPlayer =
    "performance.getEntriesByType('resource').some(e => e.name.endsWith('/hls.min.js'))";

TEST(RemoteHarness, LiveLanServesTheProgramAsHlsThatBrowsersPlay) {
    {
        // Without --livelan there is no playlist. The block ends this harness before the next one
        // starts.
        Harness before({});
        ASSERT_NE(before.port, 0);
        EXPECT_EQ(curl({before.url("/livelan/live.m3u8")}).status, 404u);
    }
    Harness h({"--livelan"});
    ASSERT_NE(h.port, 0);
    const std::string playlist = playlist_with(h, 3);
    ASSERT_TRUE(playlist.starts_with("#EXTM3U")) << playlist << h.runner->output() << h.runner->log();
    // A HEAD request with some key: with no password set, the key does not matter.
    auto head = curl({"-I", h.url("/livelan/live.m3u8?key=ignored")});
    EXPECT_EQ(head.header("content-type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(head.header("cache-control"), "no-store");

    const auto names = segments_of(playlist);
    const std::filesystem::path file = kelvra::testing::temp_dir("segment") / "s.ts";
    auto segment = curl({h.url("/livelan/" + names.front())});
    EXPECT_EQ(segment.status, 200u);
    EXPECT_EQ(segment.header("content-type"), "video/mp2t");
    // The temporary stream closes at the end of this statement, so the file is complete when it is
    // probed.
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
        // Asked once the address is set, when the page has already chosen native playback.
        EXPECT_EQ(b->eval(std::string(kAskedForPlayer)), false);
        EXPECT_EQ(b->eval("typeof Hls"), "undefined");
    }
    // One that cannot fetches the player from the studio and plays the program through it.
    auto b = browser_answering("");
    b->navigate(h.url("/livelan"));
    // Gives `kPlaying` its `v`. The trailing `true` makes the expression return a plain value
    // instead of the element.
    b->eval("window.v = document.getElementById('v'), true");
    ASSERT_TRUE(b->wait_for(std::string(kPlaying))) << b->eval("v.currentTime + ' ' + v.readyState");
    EXPECT_EQ(b->eval(std::string(kAskedForPlayer)), true);
    // A blob address shows that the script feeds the video, not the playlist's own address.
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
    // The same spot as in the snapshot test, the middle of the yellow bar a sixth of the way down,
    // here within the video's box. Page coordinates are used directly as screenshot pixels.
    const auto x = static_cast<std::uint32_t>(box["x"].get<double>() + box["width"].get<double>() * 3 / 14);
    const auto y = static_cast<std::uint32_t>(box["y"].get<double>() + box["height"].get<double>() / 6);
    const auto* yellow = &shot->data[(std::size_t{y} * shot->width + x) * 4];
    EXPECT_TRUE(yellow[0] > 150 && yellow[1] > 150 && yellow[2] < 90)
        << int(yellow[0]) << " " << int(yellow[1]) << " " << int(yellow[2]);
}

// An unescaped & would end the key early, so this password shows whether every step encodes it.
TEST(RemoteHarness, LiveLanWithAPasswordPlaysOnlyWithTheKey) {
    Harness h({"--livelan", "--password", "p w&"});
    ASSERT_NE(h.port, 0);
    const std::string playlist = playlist_with(h, 3, "?key=p+w%26");
    const auto names = segments_of(playlist);
    ASSERT_GE(names.size(), 3u) << h.runner->log();
    // The request spelled the space as +, yet the lines carry %20: the server encodes the key
    // itself.
    for (const auto& name : names) EXPECT_TRUE(name.ends_with(".ts?key=p%20w%26")) << name;
    EXPECT_EQ(curl({h.url("/livelan/live.m3u8")}).status, 401u);
    // Cutting at the question mark asks for the same existing segment without its key.
    EXPECT_EQ(curl({h.url("/livelan/" + names.front().substr(0, names.front().find('?')))}).status, 401u);

    auto b = browser_answering("");
    b->navigate(h.url("/livelan?key=p%20w%26"));
    b->eval("window.v = document.getElementById('v'), true");
    EXPECT_TRUE(b->wait_for(std::string(kPlaying))) << b->eval("v.currentTime + ' ' + v.readyState");

    auto locked = browser_answering("");
    locked->navigate(h.url("/livelan"));
    locked->eval("window.v = document.getElementById('v'), true");
    // The page and the player script load without a key; only the playlist and segments are
    // refused.
    ASSERT_TRUE(locked->wait_for(std::string(kAskedForPlayer)));
    std::this_thread::sleep_for(3s);
    // readyState 0 means that the video has received nothing, not even its metadata.
    EXPECT_EQ(locked->eval("v.readyState"), 0);
}

}  // namespace
