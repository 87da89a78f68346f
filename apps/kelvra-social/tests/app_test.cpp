// Boot of the social program in process: the settings it reads and writes at start, the state it fills,
// the server it starts, the top bar and the tick's notice.

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "app/saved.hpp"
#include "app_rig.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_4 {
namespace {

using testing::Rig;
using testing::mode_of;
using kelvra::testing::curl;

// The rig boots with port 0, so the real port is known only from the running app and is asked for
// on each call.
std::string url(App& app, std::string_view path) {
    return fmt::format("http://127.0.0.1:{}{}", app.port().value_or(0), path);
}

TEST(SocialBoot, AFirstStartWritesAPrivateFileWithANewKeyAndServes) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    // Rig::file flushes the pending saves before it reads, so this is the complete file boot left
    // behind.
    const std::string text = rig.file(*app);
    EXPECT_TRUE(text.starts_with("{\n  \"sources\": []")) << text;
    EXPECT_TRUE(text.ends_with("}"));
    // Only the owner may read the file or enter its folder, since the file holds the web key.
    EXPECT_EQ(mode_of(rig.settings), 0600u);
    EXPECT_EQ(mode_of(rig.settings.parent_path()), 0700u);
    auto saved = app::decode(text);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::regex_match(saved->web_key, std::regex("^[0-9a-f]{8}$"))) << saved->web_key;
    // The running state must hold the very key that was written, or links made from the file would
    // be refused.
    EXPECT_EQ(app->state->lock()->web_key, saved->web_key);
    // The rig's port option of 0 applies to this run only; the file keeps the default.
    EXPECT_EQ(saved->port, 8088);
    EXPECT_FALSE(app->auto_);

    ASSERT_TRUE(app->port());
    // The current comment is served without a key, while the feed wants the saved one and answers
    // 403 to another.
    EXPECT_EQ(curl({"-s", url(*app, "/api/current")}).status, 200u);
    EXPECT_EQ(curl({"-s", url(*app, "/api/feed?key=" + saved->web_key)}).status, 200u);
    EXPECT_EQ(curl({"-s", url(*app, "/api/feed?key=wrong")}).status, 403u);
}

TEST(SocialBoot, AnEmptyKeyIsReplacedAndEveryOtherValueKept) {
    Rig rig;
    // "theme" is not a setting the program knows, so it is gone once the file is written again.
    rig.given("{\"blocked\": \"spam, eggs\", \"auto_secs\": 12, \"web_key\": \"\", \"theme\": 1}");
    auto app = rig.boot();
    ASSERT_TRUE(app);
    auto saved = app::decode(rig.file(*app)).value();
    EXPECT_EQ(saved.blocked, "spam, eggs");
    EXPECT_EQ(saved.auto_secs, 12u);
    EXPECT_EQ(saved.web_key.size(), 8u);
    EXPECT_EQ(rig.file(*app).find("theme"), std::string::npos);
    // The saved text stays one string; the rules hold it split at the comma with the space
    // trimmed.
    EXPECT_EQ(app->state->lock()->rules.blocked, (std::vector<std::string>{"spam", "eggs"}));
}

TEST(SocialBoot, ABrokenFileIsKeptAsideAndTheProgramStartsOnDefaults) {
    Rig rig;
    // 70000 is above 65535, the highest port, and one bad value refuses the whole file: the valid
    // "blocked" falls back to its default too.
    rig.given("{\"port\": 70000, \"blocked\": \"x\"}");
    auto app = rig.boot();
    ASSERT_TRUE(app);
    auto saved = app::decode(rig.file(*app)).value();
    EXPECT_EQ(saved.blocked, "");
    // Each matching name adds 1, so the sum counts the copies set aside; a second one would fail
    // the test as well.
    int bad = 0;
    for (const auto& e : std::filesystem::directory_iterator(rig.settings.parent_path()))
        bad += e.path().filename().string().starts_with("social-settings.json.bad-");
    EXPECT_EQ(bad, 1);
}

TEST(SocialBoot, FavouritesRaiseTheIdsAndASavedPollStartsWithoutVotes) {
    kelvra::testing::HttpFake pictures;
    Rig rig;
    // Only the first favourite has an avatar, so exactly one picture request is expected below.
    rig.given(R"({"web_key": "k", "favourites": [
        {"id": 12, "platform": "Irc", "author": "A", "text": "a", "time": "10:00:00", "avatar": ")" + pictures.url("/a.png") + R"("},
        {"id": 5, "platform": "Kick", "author": "B", "text": "b", "time": "10:00:01"}],
        "poll": {"question": "Q", "options": [{"label": "Red", "keywords": "red"}, {"label": "Blue", "keywords": "blue"},
                                              {"label": "Green", "keywords": "green"}]}})");
    auto app = rig.boot();
    ASSERT_TRUE(app);
    {
        // The inner block ends the hold on the state before the wait for the picture, so the app's
        // own work is not kept out meanwhile.
        auto s = app->state->lock();
        const auto id = s->push(model::Platform::Manual, model::Incoming{.id = "x", .author = "C", .text = "new"});
        ASSERT_TRUE(id);
        // The highest favourite id is 12, so a new comment must get 13 or more; a lower start
        // could give it an id a favourite already has.
        EXPECT_GE(*id, 13u);
        EXPECT_EQ(s->favourites.size(), 2u);
        ASSERT_EQ(s->poll.spec.options.size(), 3u);
        EXPECT_EQ(s->poll.spec.options[2].keywords, "green");
        // The question and options come back from the file, but the poll starts closed and with no
        // votes.
        EXPECT_EQ(s->poll.total(), 0u);
        EXPECT_FALSE(s->poll.open);
        EXPECT_EQ(s->web_key, "k");
    }
    // The favourites' pictures are asked for at start.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return pictures.requests() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(pictures.log().at(0).path, "/a.png");
}

bool listening_on(const std::string& address) {
    auto done = kelvra::process::run({"ss", "-ltnH"}, std::chrono::seconds(10),
                                     {.output = kelvra::process::Output::Capture});
    return done && done->output.find(address + " ") != std::string::npos;
}

TEST(SocialBoot, TheServerListensOnLoopbackOrEveryInterfaceAndAHeldPortIsShown) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app && app->port());
    const auto port = *app->port();
    EXPECT_TRUE(listening_on(fmt::format("127.0.0.1:{}", port)));
    app->update(msg::Lan{true});
    // Read again instead of reusing `port`, so the check holds even if the switch to every
    // interface lands on another port.
    ASSERT_TRUE(app->port());
    EXPECT_TRUE(listening_on(fmt::format("0.0.0.0:{}", *app->port())));
    EXPECT_TRUE(app::decode(rig.file(*app)).value().lan);

    // Another program holds the port: the window runs on and the slot says why nothing listens.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero, so the system picks a free port at bind, and getsockname then reads
    // which one it was.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    // The second app gets its own settings folder and, unlike the first, a fixed port: the one
    // held above.
    Rig held;
    auto opts = held.options();
    opts.port = ntohs(at.sin_port);
    auto second = App::boot(opts);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->port());
    // Copies the error out, so the lock lasts for this statement only and is free again before the
    // tick.
    auto error = *second->server_error->lock();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    // Nothing is checked afterwards: the tick only has to get through without a server.
    second->update(msg::Tick{});
    ::close(fd);
}

TEST(SocialBoot, CopyPutsTheLinkOnTheClipboardWithANoticeThatGoesAfterFourSeconds) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    auto view = app->view_app();
    const auto* button = kelvra_ui::find_key(view, "copy-social.copy_overlay");
    ASSERT_TRUE(button);
    auto pressed = kelvra_ui::press(*button);
    ASSERT_TRUE(pressed && pressed->as<Message>());
    // The link carries the saved port 8088, not the free port this run listens on.
    EXPECT_EQ(*pressed->as<Message>(), Message{msg::Copy{"http://127.0.0.1:8088/overlay"}});
    auto task = app->update(*pressed->as<Message>());
    // The write is looked for in the task that update returns, so the test needs no real
    // clipboard.
    auto writes = task.all<kelvra_ui::effect::WriteClipboard>();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->text, "http://127.0.0.1:8088/overlay");
    ASSERT_TRUE(app->notice);
    EXPECT_TRUE(kelvra_ui::find_text(app->view_app(), app->notice->text));

    // The notice goes only on a tick that finds it more than four seconds old: at 4000 ms it
    // stays, at 4250 ms it is cleared. Moving the clock alone changes nothing.
    rig.advance(std::chrono::milliseconds(4000));
    app->update(msg::Tick{});
    EXPECT_TRUE(app->notice) << "exactly four seconds keeps it";
    rig.advance(std::chrono::milliseconds(250));
    app->update(msg::Tick{});
    EXPECT_FALSE(app->notice);
}

TEST(SocialBoot, TheTitleAndTheTopBarFollowTheLanguage) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    // The language is chosen for the app id and not for this App object, so it outlives the test's
    // app; the last choice below puts English back.
    kelvra_i18n::choose(kAppId, "en");
    EXPECT_EQ(app->title(), "Kelvra (Zudure)");
    kelvra_i18n::choose(kAppId, "ar");
    EXPECT_EQ(app->title(), fmt::format("Kelvra ({})", kelvra_i18n::t("social.product")));
    EXPECT_TRUE(kelvra_ui::find_text(app->view_app(), fmt::format("{} ⧉", kelvra_i18n::t("social.copy_overlay"))));
    // Guards the check above: if the Arabic text were missing and English came back instead, both
    // sides would still agree.
    EXPECT_NE(kelvra_i18n::t("social.copy_overlay"), "Overlay link");
    // The bar's controls read from the right: the copy buttons come in reverse order.
    auto view = app->view_app();
    auto all = kelvra_ui::find_all(view, [](const kelvra_ui::Element& e) { return e.key.starts_with("copy-social."); });
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->key, "copy-social.copy_api");
    kelvra_i18n::choose(kAppId, "en");
    view = app->view_app();
    // The found pointers lead into `view`, which has just been replaced, so they must be looked up
    // again.
    all = kelvra_ui::find_all(view, [](const kelvra_ui::Element& e) { return e.key.starts_with("copy-social."); });
    EXPECT_EQ(all[0]->key, "copy-social.copy_overlay");
}

}  // namespace
}  // namespace kelvra_4
