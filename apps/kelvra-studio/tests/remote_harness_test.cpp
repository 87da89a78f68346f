// The harness program end to end: the real mixer behind the server, its actions printed as the studio
// would take them and its state document served.
#include <span>

#include <gtest/gtest.h>

#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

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

}  // namespace
