// The sources column and the poll and style tabs as plain functions of the App, and the sources column
// in process with the IRC fake and a held port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/irc_fake.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_4 {
namespace {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;

// Unwraps what a simulated press, toggle, slide or typed text gave back. An empty result or
// another message type is recorded as a non-fatal failure, and an empty Message is returned so
// that the caller's comparison can still run.
Message message(const std::optional<Msg>& m) {
    EXPECT_TRUE(m && m->as<Message>());
    return m && m->as<Message>() ? *m->as<Message>() : Message{};
}

// Works on a plain App that is never booted: each test writes the fields it needs and then calls a
// view function, so the panels are checked as a result of the App's data alone.
class SocialPanels : public ::testing::Test {
protected:
    void SetUp() override {
        // The language is set through a free function and not on the App, so it outlives a test.
        // Starting from English matters for literal texts such as the IRC placeholder below.
        kelvra_i18n::choose(kAppId, "en");
        app.state = model::new_state();
    }
    // Puts English back after the Arabic test, which would otherwise leave its choice to whatever
    // runs next.
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }
    App app;
};

TEST_F(SocialPanels, StatusDotsFollowTheSourceAndItsLastStatus) {
    using model::SourceConfig;
    // Source 0 is switched off and the other four are on. The position in this list is the index
    // used in the element keys, in the messages and in the statuses below.
    app.saved.sources = {{false, SourceConfig::Twitch{"a"}}, {true, SourceConfig::Kick{"b"}}, {true, SourceConfig::Irc{"s", "#c"}},
                         {true, SourceConfig::Rss{"https://x"}}, {true, SourceConfig::Bluesky{"q"}}};
    // Four statuses for five sources: the last source has none yet and must look like a waiting
    // one. Source 0 carries a stale failure, which must stay hidden because the source is off.
    app.statuses = {model::status::Failed{"old failure"}, model::status::Waiting{}, model::status::Connected{},
                    model::status::Failed{"the server answered 404"}};
    struct Case {
        std::size_t index;
        std::string dot;
        Color color;
        std::optional<std::string> error;
    } cases[] = {{0, "○", Color::rgb8(138, 144, 160), std::nullopt},
                 {1, "●", Color::rgb8(240, 160, 32), std::nullopt},
                 {2, "●", Color::rgb8(34, 180, 90), std::nullopt},
                 {3, "●", Color::rgb8(224, 48, 58), "the server answered 404"},
                 {4, "●", Color::rgb8(240, 160, 32), std::nullopt}};
    // The tree is kept in a variable because find_key returns pointers into it, and these are used
    // across several statements.
    auto panel = app.sources_panel();
    for (const auto& c : cases) {
        const Element* entry = find_key(panel, fmt::format("source-{}", c.index));
        // Stops the test here if the row is missing, as the next lines dereference the entry.
        ASSERT_TRUE(entry) << c.index;
        const auto* dot = find_key(*entry, "dot")->as<Text>();
        EXPECT_EQ(dot->content, c.dot) << c.index;
        EXPECT_EQ(dot->color, c.color) << c.index;
        const Element* error = find_key(*entry, "error");
        // The error element must be absent, not merely empty, unless the source is on and failed.
        // Only source 3 meets that.
        EXPECT_EQ(error != nullptr, c.error.has_value()) << c.index;
        if (error && c.error) {
            EXPECT_EQ(error->as<Text>()->content, *c.error);
        }
        EXPECT_EQ(message(toggle(*find_key(*entry, "enabled"), false)), Message(msg::SourceEnabled{c.index, false}));
        EXPECT_EQ(message(press(*find_key(*entry, "remove"))), Message(msg::RemoveSource{c.index}));
    }
}

TEST_F(SocialPanels, TheAddSourceFormHasOneOrTwoBoxesByKind) {
    // Without a form in progress the panel offers the menu of kinds. Once new_source is set, the
    // menu gives way to the form, which the loop checks through the missing "kinds" element.
    auto menu = app.sources_panel();
    EXPECT_EQ(message(press(*find_key(menu, "kind-YouTube"))), Message(msg::NewSource{NewKind::YouTube}));
    // YouTube and Facebook take a second, masked value. IRC also has a second box, but its text
    // stays readable.
    struct Case {
        NewKind kind;
        int boxes;
        bool masked;
    } cases[] = {{NewKind::Twitch, 1, false}, {NewKind::YouTube, 2, true}, {NewKind::Facebook, 2, true},
                 {NewKind::Bluesky, 1, false}, {NewKind::Kick, 1, false}, {NewKind::Rss, 1, false},
                 {NewKind::Irc, 2, false}};
    for (const auto& c : cases) {
        // Both values are filled in for each kind, so a missing second box is decided by the kind
        // and not by an empty value.
        app.new_source = NewSourceForm{c.kind, {"one", "two"}};
        auto panel = app.sources_panel();
        EXPECT_FALSE(find_key(panel, "kinds"));
        const Element* first = find_key(panel, "source-field-0");
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->as<TextInput>()->secure);
        const Element* second = find_key(panel, "source-field-1");
        EXPECT_EQ(second != nullptr, c.boxes == 2) << static_cast<int>(c.kind);
        if (second) {
            EXPECT_EQ(second->as<TextInput>()->secure, c.masked);
            EXPECT_EQ(message(type_text(*second, "k")), Message(msg::NewSourceField{1, "k"}));
        }
        EXPECT_EQ(message(press(*find_key(panel, "source-add"))), Message(msg::AddSource{}));
    }
    // The loop ended with Irc, so the form still open here is the IRC one and its first box asks
    // for the server.
    EXPECT_EQ(find_key(app.sources_panel(), "source-field-0")->as<TextInput>()->placeholder, "Server (irc.example.net)");
}

TEST_F(SocialPanels, FiltersBlockedPeopleAndTheLocalLink) {
    app.filtered = 4;
    // A filter made of blanks counts as no filter, so the line stays hidden although four messages
    // are recorded as filtered.
    app.saved.only_keywords = "   ";
    EXPECT_FALSE(find_key(app.sources_panel(), "filtered"));
    app.saved.only_keywords = "#q";
    EXPECT_EQ(find_key(app.sources_panel(), "filtered")->as<Text>()->content, tf("social.filtered", {{"n", "4"}}));
    // With a real filter set, a count of zero hides the line too.
    app.filtered = 0;
    EXPECT_FALSE(find_key(app.sources_panel(), "filtered"));

    EXPECT_TRUE(find_key(app.sources_panel(), "blocked-hint"));
    // The hint stands in for an empty list, so one blocked person is enough to remove it. The
    // row's key and the Unblock message both carry the position in this list.
    app.saved.blocked_users = {{model::Platform::Kick, "u1", "Troll"}};
    auto panel = app.sources_panel();
    EXPECT_FALSE(find_key(panel, "blocked-hint"));
    EXPECT_EQ(message(press(*find_key(*find_key(panel, "blocked-0"), "unblock"))), Message(msg::Unblock{0}));
    EXPECT_EQ(message(type_text(*find_key(panel, "blocked"), "spam")), Message(msg::Blocked{"spam"}));
    EXPECT_EQ(message(submit(*find_key(panel, "manual-text"))), Message(msg::SendManual{}));

    app.saved.port = 8088;
    app.saved.web_key = "0a1b2c3d";
    EXPECT_EQ(message(press(*find_key(app.sources_panel(), "copy-moderation"))),
              Message(msg::Copy{"http://127.0.0.1:8088/moderate?key=0a1b2c3d"}));
    // These characters have a meaning of their own in a query: an unencoded & would end the key
    // early and # would start a fragment. They become %2B, %26 and %23.
    app.saved.web_key = "a+b&c#d";
    EXPECT_EQ(app.moderation_link(), "http://127.0.0.1:8088/moderate?key=a%2Bb%26c%23d");
    EXPECT_FALSE(find_key(app.sources_panel(), "server-error"));
}

TEST_F(SocialPanels, ThePollTabEditsOptionsAndDrawsTheResults) {
    // Two options are the least a poll may keep, so neither row offers to remove itself. A third
    // option brings the button to all three rows.
    app.saved.poll.options.resize(2);
    auto view = app.poll_view();
    EXPECT_FALSE(find_key(*find_key(view, "option-0"), "remove"));
    EXPECT_TRUE(find_key(view, "poll-add"));
    app.saved.poll.options.push_back(poll::PollSpec::option_for(2, ""));
    view = app.poll_view();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(find_key(*find_key(view, fmt::format("option-{}", i)), "remove"));
    EXPECT_EQ(message(press(*find_key(*find_key(view, "option-1"), "remove"))), Message(msg::RemovePollOption{1}));
    EXPECT_EQ(message(type_text(*find_key(*find_key(view, "option-2"), "keywords"), "x")), Message(msg::PollKeywords{2, "x"}));
    while (app.saved.poll.options.size() < 8) app.saved.poll.options.push_back(poll::PollSpec::option_for(app.saved.poll.options.size(), ""));
    // Eight options are the limit in this tab: the add button is gone once the list is that long.
    EXPECT_FALSE(find_key(app.poll_view(), "poll-add"));

    // Equal largest counts: the later option leads; a percent above 100 fills the bar.
    app.saved.poll.options.resize(3);
    // Only the first option gets a label. The second stays blank and must be shown by its number,
    // which counts from one, so index 1 reads as option 2.
    app.saved.poll.options[0].label = "Red";
    // A question of blanks counts as missing, and the heading falls back to the general translated
    // text.
    app.saved.poll.question = "   ";
    app.poll_votes = {5, 2, 5};
    // These percents are set by hand and not derived from the votes. The 142 is there to show that
    // the bar stops at 100.
    app.poll_percent = {42, 17, 142};
    app.poll_total = 12;
    view = app.poll_view();
    EXPECT_EQ(find_key(view, "results-heading")->as<Text>()->content, t("social.poll_results"));
    // Captures view by reference, so after view is assigned again below, the same lambda reads the
    // new tree.
    auto bar = [&](int i) { return find_key(*find_key(view, fmt::format("result-{}", i)), "bar")->as<Meter>(); };
    EXPECT_EQ(bar(0)->color->a, 0.65f);
    EXPECT_EQ(bar(1)->color->a, 0.65f);
    // Full opacity marks the leader. Options 0 and 2 both have five votes, yet just the later one
    // is drawn at 1.0.
    EXPECT_EQ(bar(2)->color->a, 1.0f);
    EXPECT_EQ(bar(2)->value, 100.0f);
    EXPECT_EQ(bar(0)->track_color, Color::rgb8(58, 63, 75));
    EXPECT_TRUE(find_text(*find_key(view, "result-1"), tf("social.poll_option", {{"n", "2"}})));
    EXPECT_TRUE(find_text(*find_key(view, "result-0"), "Red"));

    app.poll_votes = {0, 0, 0};
    app.poll_percent = {0, 0, 0};
    app.poll_total = 0;
    view = app.poll_view();
    // Three zeros are a tie as well, but without votes nobody leads, so no bar is drawn at full
    // opacity.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bar(i)->color->a, 0.65f);
    EXPECT_TRUE(find_text(view, tf("social.poll_total", {{"n", "0"}})));
    // The button carries the state to change to: on an open poll it sends false.
    app.poll_open = true;
    EXPECT_EQ(message(press(*find_key(app.poll_view(), "poll-open"))), Message(msg::PollOpen{false}));
}

TEST_F(SocialPanels, TheStyleTabChoosesLookPositionColourAndSizes) {
    app.saved.style.kind = style::Kind::Ticker;
    // A ticker has just a top and a bottom. The stored TopRight therefore shows as top, and
    // choosing bottom stores BottomCenter.
    app.saved.style.position = style::Position::TopRight;
    auto view = app.style_view();
    EXPECT_EQ(find_key(view, "pos-top")->as<Button>()->style, ButtonStyle::Primary);
    EXPECT_EQ(find_key(view, "pos-bottom")->as<Button>()->style, ButtonStyle::Secondary);
    EXPECT_EQ(message(press(*find_key(view, "pos-bottom"))), Message(msg::Position{style::Position::BottomCenter}));
    EXPECT_FALSE(find_key(view, "pos-top-right"));

    // A stored size may lie beyond the slider's range. The text shows the real 200 while the
    // slider is held at its end, 160.
    app.saved.style.size = 200;
    view = app.style_view();
    EXPECT_EQ(find_key(view, "size-text")->as<Text>()->content, tf("social.style_size", {{"n", "200"}}));
    EXPECT_EQ(find_key(view, "size")->as<Slider>()->value, 160.0f);
    // Slider values are cut down to whole numbers, not rounded: 64.9 gives 64. The speed is also
    // kept from going below zero, so -3 gives 0.
    EXPECT_EQ(message(slide(*find_key(view, "size"), 64.9f)), Message(msg::Size{64}));
    EXPECT_EQ(message(slide(*find_key(view, "speed"), -3.0f)), Message(msg::TickerSpeed{0}));

    // Picking the last swatch, then typing the same colour in capitals, keeps it selected.
    EXPECT_EQ(message(press(*find_key(view, "#f0f0f0"))), Message(msg::Swatch{{240, 240, 240}}));
    app.update(msg::Swatch{{240, 240, 240}});
    EXPECT_EQ(app.accent_hex, "#f0f0f0");
    EXPECT_EQ(find_key(app.style_view(), "#f0f0f0")->as<Button>()->fixed_look->border_width, 2.5f);
    // The selected swatch is found by comparing colours, so the capitals in the typed text make no
    // difference.
    app.update(msg::AccentHex{"#F0F0F0"});
    view = app.style_view();
    EXPECT_EQ(find_key(view, "#f0f0f0")->as<Button>()->fixed_look->border_width, 2.5f);
    EXPECT_EQ(find_key(view, "#2f7cf6")->as<Button>()->fixed_look->border_width, 0.0f);
    EXPECT_FALSE(find_key(view, "platform-accent")->as<Checkbox>()->checked);
}

TEST_F(SocialPanels, InArabicThePanelsRowsReadFromTheRight) {
    app.saved.sources = {{true, model::SourceConfig::Kick{"b"}}};
    app.saved.blocked_users = {{model::Platform::Kick, "u1", "Troll"}};
    kelvra_i18n::choose(kAppId, "ar");
    auto panel = app.sources_panel();
    // In Arabic the child order itself is reversed, so the tests look at which child comes first
    // or last. The button that closes a row in English is the first child here.
    const auto* head = children_of(*find_key(panel, "source-0")->as<Container>()->content).front();
    EXPECT_EQ(children_of(*head).front()->key, "remove");
    EXPECT_EQ(children_of(*find_key(panel, "blocked-0")).front()->key, "unblock");
    auto poll_row = children_of(*find_key(app.poll_view(), "option-0"));
    EXPECT_EQ(poll_row.back()->kind(), Kind::Text);
    auto accents = children_of(*find_key(app.style_view(), "accent-row"));
    EXPECT_EQ(accents.back()->key, "accent-hex");
}

TEST(SocialPanelsLive, AnIrcSourceAddedThroughTheFormTurnsGreenThenGrey) {
    kelvra_i18n::choose(kAppId, "en");
    using kelvra::testing::IrcFake;
    // The script runs in step with the client: the welcome goes out after USER, and the 366 reply,
    // which ends the list of names after a join, follows 300 ms after JOIN.
    IrcFake fake({.script = {IrcFake::Await{"USER"}, IrcFake::Send{":srv 001 me :hi\r\n"}, IrcFake::Await{"JOIN"},
                             IrcFake::Pause{std::chrono::milliseconds(300)}, IrcFake::Send{":srv 366 me #live :End\r\n"}}});
    testing::Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    app->update(msg::NewSource{NewKind::Irc});
    app->update(message(type_text(*find_key(app->sources_panel(), "source-field-0"), "irc://" + fake.address())));
    app->update(msg::NewSourceField{1, "#live"});
    app->update(message(press(*find_key(app->sources_panel(), "source-add"))));
    // Sends a Tick and builds a new panel on each call, so that wait_until looks at the current
    // state and not at one old tree.
    auto dot = [&] {
        app->update(msg::Tick{});
        return find_key(*find_key(app->sources_panel(), "source-0"), "dot")->as<Text>()->color;
    };
    // Straight after the source is added the dot has the waiting colour. Green may take a while,
    // hence the wait of up to five seconds below.
    EXPECT_EQ(dot(), Color::rgb8(240, 160, 32));
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return dot() == Color::rgb8(34, 180, 90); }, std::chrono::seconds(5)));
    app->update(msg::SourceEnabled{0, false});
    app->update(msg::Tick{});
    EXPECT_EQ(find_key(*find_key(app->sources_panel(), "source-0"), "dot")->as<Text>()->content, "○");
}

TEST(SocialPanelsLive, APortHeldByAnotherProgramShowsTheServerErrorLine) {
    kelvra_i18n::choose(kAppId, "en");
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    // The port stays zero, which lets the system pick a free one. getsockname then reads back the
    // number to hand to the App.
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    testing::Rig rig;
    auto options = rig.options();
    // The socket address holds the port in network byte order, so it must be converted before it
    // goes into the options.
    options.port = ntohs(at.sin_port);
    auto app = App::boot(options);
    // A port that is taken does not make the boot fail: the App still comes up and reports the
    // trouble in its panel.
    ASSERT_TRUE(app);
    const Element panel = app->sources_panel();
    const Element* line = find_key(panel, "server-error");
    ASSERT_TRUE(line);
    // Only the start is compared, because the rest of the line gives the reason and is not fixed
    // by this test.
    EXPECT_TRUE(line->as<Text>()->content.starts_with("Overlay server could not start: ")) << line->as<Text>()->content;
    ::close(fd);
}

}  // namespace
}  // namespace kelvra_4
