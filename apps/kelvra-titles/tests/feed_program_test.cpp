// kelvra-titles and its live feed as a new user meets them, inside a network namespace of its own so
// that the fixed port 8089 is this test's alone: the program under a private X server with a fresh
// HOME, a name typed into the Play out tab and taken on air with clicks, read back with curl; the
// address copied to the X clipboard; a second copy that cannot bind shows why in red.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelvra/media/title/presets.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/wait.hpp"
#include "walk_rig.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelvra_5::walk;
using kelvra::testing::curl;

constexpr const char* kAddress = "http://127.0.0.1:8089/api/title/current";

// The local addresses of listening TCP sockets in this namespace, as /proc shows them ("0100007F:1F99").
std::vector<std::string> listening() {
    std::vector<std::string> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (fields >> slot >> local >> remote >> state && state == "0A") out.push_back(local);
        }
    }
    return out;
}

Runner::Options program() {
    return {.program = KELVRA_TITLES_PROGRAM,
            .display = Runner::Display::Xvfb,
            .screen = {.width = 1600, .height = 1000},
            .env = {"LANG=C"}};
}

TEST(TitlesFeedProgram, TypedTakenCopiedAndASecondCopyRefused) {
    const std::string field = kelvra_media::title::default_template().fields().at(0);
    // The Copy button is placed as it is once on air (the on-air line pushes the panel down); the error
    // line as the second copy, off air, shows it.
    auto at = layout({"where:value-" + field, "where:take", "feed-error:Address already in use", "where:feed-error", "take",
                      "where:feed-copy"});
    for (const std::string& key : {"value-" + field, std::string("take"), std::string("feed-copy"), std::string("feed-error")})
        ASSERT_TRUE(at.contains(key)) << key;
    EXPECT_TRUE(listening().empty());

    auto run = Runner::start(program());
    ASSERT_TRUE(run) << run.error().text();
    Runner& r = **run;
    auto id = r.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << r.log();
    const Box o = origin(r, *id);
    const fs::path dir = shots();

    // Only the feed listens, on loopback: Xvfb serves its own display over a local socket only.
    EXPECT_EQ(listening(), std::vector<std::string>{"0100007F:1F99"});
    const auto cold = curl({kAddress});
    ASSERT_EQ(cold.status, 200u) << r.log();
    EXPECT_FALSE(nlohmann::json::parse(cold.body)["visible"].get<bool>());

    const Box input = at["value-" + field];
    ASSERT_TRUE(r.click(o.x + input.cx(), o.y + input.cy()));
    ASSERT_TRUE(r.key({"ctrl+a"}));
    ASSERT_TRUE(r.type("Ada Lovelace"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(r.click(o.x + at["take"].cx(), o.y + at["take"].cy()));
    nlohmann::json doc;
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] {
            const auto got = curl({kAddress});
            if (got.status != 200) return false;
            doc = nlohmann::json::parse(got.body);
            return doc["visible"].get<bool>();
        },
        10s, 200ms))
        << r.log();
    EXPECT_EQ(doc["values"][field], "Ada Lovelace");
    ASSERT_TRUE(r.screenshot(dir / "titles-feed-on-air.png"));

    ASSERT_TRUE(r.click(o.x + at["feed-copy"].cx(), o.y + at["feed-copy"].cy()));
    std::string copied;
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] {
            auto c = r.clipboard();
            copied = c ? *c : std::string();
            return copied == kAddress;
        },
        10s, 200ms))
        << copied;
    ASSERT_TRUE(r.screenshot(dir / "titles-feed-copied.png"));

    // A second copy with its own HOME and display: it runs, says why the feed is missing, and the
    // first copy keeps answering.
    auto run2 = Runner::start(program());
    ASSERT_TRUE(run2) << run2.error().text();
    Runner& second = **run2;
    auto id2 = second.wait_window(20s);
    ASSERT_TRUE(id2) << id2.error().text() << second.log();
    EXPECT_TRUE(second.wait_log("the live feed could not start: Address already in use")) << second.log();
    const Box o2 = origin(second, *id2);
    const Box error = at["feed-error"];
    int red = 0;
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] {
            const fs::path png = dir / "titles-feed-second-copy.png";
            if (!second.screenshot(png)) return false;
            auto pic = kelvra::testing::frame_at(png);
            if (!pic) return false;
            red = 0;
            for (int y = error.y; y < error.y + error.h; ++y)
                for (int x = error.x; x < error.x + error.w; ++x)
                    if (reddish(pic->at(o2.x + x, o2.y + y))) ++red;
            return red > 20;
        },
        10s, 300ms))
        << "no red error line where the panel shows it; " << red << " red pixels";
    EXPECT_TRUE(second.running());
    EXPECT_EQ(curl({kAddress}).status, 200u);
    EXPECT_EQ(listening(), std::vector<std::string>{"0100007F:1F99"});

    EXPECT_EQ(second.stop(10s).code, 0) << second.log();
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

}  // namespace
