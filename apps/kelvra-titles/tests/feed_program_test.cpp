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
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/ports.hpp"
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

// A CSV served over HTTP fills the fields row by row: connected by typing its address, stepped with
// Next, then every 2 s by itself; the canvas and the feed follow.
TEST(TitlesFeedProgram, ADataSourceStepsTheTitleOnAir) {
    const fs::path site = kelvra::testing::temp_dir("site");
    {
        std::ofstream csv(site / "people.csv", std::ios::binary);
        csv << "Name,Role\r\nAda Lovelace,Mathematician\r\nGrace Hopper,Admiral\r\nAlan Turing,Codebreaker\r\n";
    }
    const std::uint16_t port = kelvra::testing::free_port();
    auto server = kelvra::process::spawn({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                          "--directory", site.string()});
    ASSERT_TRUE(server) << server.error().text();
    ASSERT_TRUE(kelvra::testing::wait_listening(port));
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/people.csv";

    // Placed as they are once on air, since the on-air line moves the tabs down.
    auto at = layout({"where:take", "take", "where:tab-data", "where:tab-playout", "tab:2", "where:data-url",
                      "data-url:" + address, "wait:1500", "where:data-nav", "where:data-auto", "where:data-auto-secs"});
    for (const char* key : {"take", "tab-data", "tab-playout", "data-url", "data-nav", "data-auto", "data-auto-secs"})
        ASSERT_TRUE(at.contains(key)) << key;

    auto run = Runner::start(program());
    ASSERT_TRUE(run) << run.error().text();
    Runner& r = **run;
    auto id = r.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << r.log();
    const Box o = origin(r, *id);
    const fs::path dir = shots();
    auto click_at = [&](int x, int y) {
        auto clicked = r.click(o.x + x, o.y + y);
        ASSERT_TRUE(clicked) << clicked.error().text();
        std::this_thread::sleep_for(300ms);
    };
    auto value = [&](const char* field) {
        const auto got = curl({kAddress});
        return got.status == 200 ? nlohmann::json::parse(got.body)["values"].value(field, std::string()) : std::string();
    };
    auto shows = [&](const char* name) { return kelvra::testing::wait_until([&] { return value("Name") == name; }, 10s, 200ms); };

    click_at(at["take"].cx(), at["take"].cy());
    click_at(at["tab-data"].cx(), at["tab-data"].cy());
    click_at(at["data-url"].cx(), at["data-url"].cy());
    ASSERT_TRUE(r.type(address));
    ASSERT_TRUE(r.key({"Return"}));
    EXPECT_TRUE(shows("Ada Lovelace")) << value("Name") << r.log();
    EXPECT_EQ(value("Role"), "Mathematician");
    ASSERT_TRUE(r.screenshot(dir / "titles-data-connected.png"));

    // Next is the navigation row's last button.
    const Box nav = at["data-nav"];
    click_at(nav.x + nav.w - 20, nav.cy());
    std::this_thread::sleep_for(500ms);  // two presses, not a double click
    click_at(nav.x + nav.w - 20, nav.cy());
    EXPECT_TRUE(shows("Alan Turing")) << value("Name");
    EXPECT_EQ(value("Role"), "Codebreaker");
    ASSERT_TRUE(r.screenshot(dir / "titles-data-third-row.png"));

    // Auto-next every 2 s: its seconds box is the row's input, its switch the row's start.
    const Box autos = at["data-auto"];
    click_at(at["data-auto-secs"].cx(), at["data-auto-secs"].cy());
    ASSERT_TRUE(r.key({"ctrl+a"}));
    ASSERT_TRUE(r.type("2"));
    click_at(autos.x + 10, autos.cy());
    EXPECT_TRUE(shows("Ada Lovelace")) << "auto-next did not wrap to the first row: " << value("Name");
    EXPECT_TRUE(shows("Grace Hopper")) << value("Name");
    ASSERT_TRUE(r.screenshot(dir / "titles-data-auto-next.png"));
    click_at(at["tab-playout"].cx(), at["tab-playout"].cy());
    ASSERT_TRUE(r.screenshot(dir / "titles-data-play-out.png"));
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

}  // namespace
