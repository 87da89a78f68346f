// The window's views as plain functions of the App: the centre panel, the comment cards and the on-air
// panel, what they show and what each control sends.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_4 {
namespace {

using namespace kelvra_ui;
using kelvra_i18n::t;

// Unlike its author, each comment's handle contains its id, such as "ann_7", so the two differ
// unless a test makes them equal.
model::Comment comment(std::uint64_t id, std::string author = "Ann", std::string text = "hello") {
    return model::Comment{.id = id, .platform = model::Platform::Twitch, .user = "u" + std::to_string(id),
                          .author = std::move(author), .username = "ann_" + std::to_string(id),
                          .text = std::move(text), .time = "12:00:00"};
}

// The App is built directly and not booted; the tests fill its fields and look at the element
// trees it returns. A new fixture is made for each test, so no field carries over.
class SocialView : public ::testing::Test {
protected:
    // The chosen language belongs to the process and not to the App. It is set before and after
    // each test, so the Arabic one cannot affect its neighbours whatever the order.
    void SetUp() override { kelvra_i18n::choose(kAppId, "en"); }
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }

    // The cards of the comment list, in order.
    std::vector<const Element*> cards(const Element& root) const {
        // The list wraps a single column, whose children are the cards. With no list in the tree
        // the result is empty. The pointers lead into the given root, so they are good only while
        // it lives; card_keys copies the keys for that reason.
        const Element* list = find_key(root, "comment-list");
        if (!list) return {};
        const auto* column = children_of(*list).at(0);
        return children_of(*column);
    }
    std::vector<std::string> card_keys(const Element& root) const {
        std::vector<std::string> out;
        for (auto* c : cards(root)) out.push_back(c->key);
        return out;
    }
    // Returns a value, so it cannot use ASSERT. A control that sends nothing fails the test and
    // gives a default message instead of reading an empty optional.
    static Message message(const std::optional<Msg>& m) {
        EXPECT_TRUE(m && m->as<Message>());
        return m && m->as<Message>() ? *m->as<Message>() : Message{};
    }

    App app;
};

TEST_F(SocialView, TheFeedShowsAtMost200CardsPinnedFirstAndCountsEveryComment) {
    // Comment 3 lies at place 498 of 500, far beyond the 200 shown. It can come first only if
    // pinned comments are moved up before the list is cut; the other 199 cards are then 500 down
    // to 302. The tab title still counts all 500.
    for (std::uint64_t id = 500; id >= 1; --id) app.feed.push_back(comment(id));
    app.pinned = {3};
    app.favourites = {comment(7), comment(3)};
    auto view = app.centre_panel();
    EXPECT_TRUE(find_text(view, "Feed (500)"));
    EXPECT_TRUE(find_text(view, "Favourites (2)"));
    auto keys = card_keys(view);
    ASSERT_EQ(keys.size(), 200u);
    EXPECT_EQ(keys[0], "3");
    EXPECT_EQ(keys[1], "500");

    app.tab = Tab::Favourites;
    // Comment 3 is still pinned here but stays second: the favourites keep their own order.
    EXPECT_EQ(card_keys(app.centre_panel()), (std::vector<std::string>{"7", "3"}));
}

TEST_F(SocialView, TheSearchMatchesTextOrAuthorInAnyCaseButNeverTheHandle) {
    // Each comment tests one place: the first has the word in its author, the second in its text,
    // and the third only in its handle, so it must not be found.
    app.feed = {comment(1, "Zoe", "nothing here"), comment(2, "Bob", "I love ZOE's show"), comment(3, "Cy", "bye")};
    app.feed[2].username = "zoe_fan";
    app.filter = "zOe";
    EXPECT_EQ(card_keys(app.centre_panel()), (std::vector<std::string>{"1", "2"}));
    app.filter = "nomatch";
    EXPECT_TRUE(find_text(app.centre_panel(), t("social.empty_feed")));
    app.tab = Tab::Favourites;
    app.filter = "";
    EXPECT_TRUE(find_text(app.centre_panel(), t("social.empty_favourites")));
}

TEST_F(SocialView, FeedCardsCanBlockAndDismissButFavouriteCardsCannot) {
    app.feed = {comment(1)};
    app.favourites = {comment(1)};
    // The second argument says whether the card is drawn for the favourites tab. The same comment
    // is in both lists, so that flag alone accounts for the missing buttons, while the star shows
    // that a feed card knows it is a favourite.
    auto feed_card = app.comment_card(app.feed[0], false);
    EXPECT_TRUE(find_key(feed_card, "block"));
    EXPECT_TRUE(find_key(feed_card, "dismiss"));
    EXPECT_TRUE(find_text(feed_card, "★"));
    auto fav_card = app.comment_card(app.favourites[0], true);
    EXPECT_FALSE(find_key(fav_card, "block"));
    EXPECT_FALSE(find_key(fav_card, "dismiss"));
}

TEST_F(SocialView, BordersShowOnAirInRedAndPinnedInOrange) {
    struct Case {
        bool aired, pinned;
        std::optional<Color> border;
    } cases[] = {{false, false, std::nullopt},
                 {false, true, Color::rgb8(240, 160, 32)},
                 {true, false, Color::rgb8(224, 48, 58)},
                 {true, true, Color::rgb8(224, 48, 58)}};
    // One App serves all four cases, so both marks are cleared first. When both apply, the red of
    // the aired comment wins over the orange.
    for (const auto& c : cases) {
        app.on_air.reset();
        app.pinned.clear();
        if (c.aired) app.on_air = comment(1);
        if (c.pinned) app.pinned = {1};
        auto card = app.comment_card(comment(1), false);
        const auto& style = card.as<Container>()->style;
        if (c.border) {
            EXPECT_EQ(style.border_width, 1.5f);
            EXPECT_EQ(style.border_color, *c.border);
        } else {
            EXPECT_EQ(style.border_width, 0.0f);
        }
        EXPECT_EQ(style.background, Color::rgb8(39, 43, 52));
    }
}

TEST_F(SocialView, EveryCardControlSendsItsOperation) {
    // With comment 9 already queued, the approve button is in its other look, which is what the
    // checks after the loop need.
    app.queue = {comment(9)};
    auto card = app.comment_card(comment(9), false);
    const std::pair<const char*, const char*> table[] = {{"pin", "pin"},         {"favourite", "favourite"},
                                                         {"block", "block"},     {"approve", "approve"},
                                                         {"air", "air"},         {"dismiss", "dismiss"}};
    for (auto [key, op] : table) {
        const Element* control = find_key(card, key);
        ASSERT_TRUE(control) << key;
        // Some controls sit inside a tooltip that carries the key. The press has to go to the
        // tooltip's content, since that is the part that reacts.
        const Element* pressable = control->as<Tooltip>() ? control->as<Tooltip>()->content.get() : control;
        EXPECT_EQ(message(press(*pressable)), Message(msg::Op{op, 9})) << key;
    }
    // A queued card says so and its approve button still sends "approve".
    const Element* approve = find_key(card, "approve");
    EXPECT_EQ(approve->as<Button>()->style, ButtonStyle::Success);
    EXPECT_TRUE(find_text(*approve, t("social.queued")));
}

TEST_F(SocialView, AHandleEqualToTheAuthorIsNotRepeated) {
    auto c = comment(1, "same");
    c.username = "same";
    // The count covers the texts of the whole card, so 1 means the author line alone shows the
    // name.
    EXPECT_EQ(std::ranges::count(texts(app.comment_card(c, false)), "same"), 1);
    c.username = "other";
    EXPECT_TRUE(find_text(app.comment_card(c, false), "other"));
}

TEST_F(SocialView, SearchAndExportOnlyOnTheCommentTabs) {
    for (auto [tab, shown] : {std::pair{Tab::Feed, true}, std::pair{Tab::Favourites, true}, std::pair{Tab::Poll, false},
                              std::pair{Tab::Style, false}}) {
        app.tab = tab;
        auto view = app.centre_panel();
        EXPECT_EQ(find_key(view, "search") != nullptr, shown);
        EXPECT_EQ(find_key(view, "export") != nullptr, shown);
        if (shown)
            EXPECT_EQ(message(press(*find_key(view, "export"))),
                      Message{msg::Export{tab == Tab::Feed ? ExportList::Feed : ExportList::Favourites}});
    }
    app.tab = Tab::Feed;
    // The helpers return the message a control would send and do not apply it, so app.filter is
    // still empty afterwards. Tab keys count from zero, which makes Poll, the third tab, "tab-2".
    EXPECT_EQ(message(type_text(*find_key(app.centre_panel(), "search"), "abc")), Message{msg::Filter{"abc"}});
    EXPECT_EQ(message(press(*find_key(app.centre_panel(), "tab-2"))), Message{msg::ShowTab{Tab::Poll}});
}

TEST_F(SocialView, TheOnAirPanelFollowsWhatIsOnAir) {
    auto panel = app.air_panel();
    const Element* status = find_key(panel, "air-status");
    EXPECT_EQ(status->as<Text>()->content, t("social.nothing_on_air"));
    EXPECT_EQ(status->as<Text>()->color, Color::rgb8(138, 144, 160));
    EXPECT_FALSE(find_key(panel, "pin-air"));
    EXPECT_EQ(message(press(*find_key(panel, "hide"))), Message(msg::Op{"hide", 0}));
    EXPECT_EQ(message(press(*find_key(panel, "next"))), Message(msg::Op{"next", 0}));

    app.on_air = comment(4);
    // The panel is a snapshot, built anew after each change of the App. Elements found in the
    // previous tree are not reused but looked up again.
    panel = app.air_panel();
    EXPECT_EQ(find_key(panel, "air-status")->as<Text>()->content, "● " + t("social.on_air"));
    EXPECT_EQ(find_key(panel, "pin-air")->as<Button>()->style, ButtonStyle::Secondary);
    app.pinned = {4};
    panel = app.air_panel();
    const auto* line = find_key(panel, "air-status")->as<Text>();
    EXPECT_TRUE(line->content.ends_with(" · 📌"));
    EXPECT_EQ(line->color, Color::rgb8(224, 48, 58));
    const Element* unpin = find_key(panel, "pin-air");
    EXPECT_EQ(unpin->as<Button>()->style, ButtonStyle::Warning);
    // Unpinning sends the same "pin" operation as pinning, with the aired comment's id; only the
    // button's style tells the two states apart.
    EXPECT_EQ(message(press(*unpin)), Message(msg::Op{"pin", 4}));
}

TEST_F(SocialView, QueueRowsAreNumberedEditedInPlaceAndSendTheirOperations) {
    app.queue = {comment(11, "A", "first"), comment(12, "B", "second"), comment(13, "C", "third")};
    // The draft belongs to comment 12, so only the second row turns into an editor. The field
    // shows the draft and not the queued text "second", which remains unchanged until the edit is
    // saved.
    app.editing = Editing{12, "second, edited"};
    auto panel = app.air_panel();
    EXPECT_TRUE(find_text(panel, kelvra_i18n::tf("social.queue", {{"n", "3"}})));
    const Element* list = find_key(panel, "queue-list");
    auto rows = children_of(*children_of(*list).at(0));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(find_text(*rows[0], "1"));
    EXPECT_TRUE(find_text(*rows[2], "3"));
    EXPECT_FALSE(find_key(*rows[0], "edit-field"));
    const Element* field = find_key(*rows[1], "edit-field");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->as<TextInput>()->value, "second, edited");
    EXPECT_EQ(message(submit(*field)), Message{msg::SaveEdit{}});
    EXPECT_EQ(message(type_text(*field, "x")), Message{msg::EditText{"x"}});
    EXPECT_EQ(message(press(*find_key(*rows[1], "edit-save"))), Message{msg::SaveEdit{}});
    EXPECT_EQ(message(press(*find_key(*rows[1], "edit-cancel"))), Message{msg::CancelEdit{}});
    // The third row is used so that the id, 13, differs from both the row number and the comment
    // being edited.
    EXPECT_EQ(message(press(*find_key(*rows[2], "q-air"))), Message(msg::Op{"air", 13}));
    EXPECT_EQ(message(press(*find_key(*rows[2], "q-up"))), Message(msg::Op{"up", 13}));
    EXPECT_EQ(message(press(*find_key(*rows[2], "q-edit"))), Message{msg::StartEdit{13}});
    EXPECT_EQ(message(press(*find_key(*rows[2], "q-remove"))), Message(msg::Op{"unqueue", 13}));
    EXPECT_EQ(message(press(*find_key(panel, "export-queue"))), Message{msg::Export{ExportList::Queue}});
}

TEST_F(SocialView, TheIntervalSliderStaysInItsRangeWhileTheTextShowsTheStoredSeconds) {
    // 45 s is beyond the slider's end at 30. The handle stops there, but the stored value is not
    // cut down, and the text goes on showing it.
    app.saved.auto_secs = 45;
    auto panel = app.air_panel();
    EXPECT_EQ(find_key(panel, "auto-secs")->as<Slider>()->value, 30.0f);
    EXPECT_TRUE(find_text(panel, "45 s"));
    // Fractions are dropped, not rounded: 7.9 becomes 7.
    EXPECT_EQ(message(slide(*find_key(panel, "auto-secs"), 7.9f)), Message{msg::AutoSecs{7}});
    EXPECT_EQ(message(toggle(*find_key(panel, "auto"), true)), Message{msg::AutoToggle{true}});
    EXPECT_EQ(message(toggle(*find_key(panel, "repeat"), true)), Message{msg::Repeat{true}});
}

TEST_F(SocialView, InArabicTheMainRowAndTheCardRowsReadFromTheRight) {
    app.feed = {comment(1)};
    auto order = [&](const Element& row, std::string_view first_key) {
        return children_of(row).front()->key == first_key;
    };
    auto body = [&] { return find_key(app.view_app(), "body"); };
    ASSERT_TRUE(order(*body(), "sources-panel"));
    kelvra_i18n::choose(kAppId, "ar");
    ASSERT_TRUE(order(*body(), "air-panel"));
    // The card's avatar moves to the right end of its row.
    auto card = app.comment_card(app.feed[0], false);
    // The avatar is a container and the texts are a column, so the kinds at both ends tell the
    // order: texts first, avatar last.
    const auto* row = card.as<Container>()->content.get();
    EXPECT_EQ(children_of(*row).back()->kind(), Kind::Container);
    EXPECT_EQ(children_of(*row).front()->kind(), Kind::Column);
}

TEST_F(SocialView, AnAvatarShowsInitialsUntilItsPictureArrivesThenACircle) {
    auto c = comment(1, "ann lee");
    c.avatar = "https://p/a.png";
    auto initials = app.avatar(c, 34);
    ASSERT_TRUE(initials.as<Container>());
    // The background is the Twitch accent, 0x91, 0x46 and 0xff, as decimal numbers. The comment
    // has a picture address, but as long as no picture is stored under it the initials of "ann
    // lee" are shown.
    EXPECT_EQ(initials.as<Container>()->style.background, Color::rgb8(145, 70, 255).with_alpha(1));
    EXPECT_TRUE(find_text(initials, "AL"));
    // Two by two pixels of four bytes each make the 16 bytes. The key is the comment's avatar
    // address, which is how the view finds the picture.
    app.avatars["https://p/a.png"] = ImageHandle::from_rgba(2, 2, std::vector<std::uint8_t>(16, 255));
    auto picture = app.avatar(c, 34);
    ASSERT_TRUE(picture.as<Image>());
    // Half of the size asked for, 34 / 2 = 17, which rounds the square into a circle.
    EXPECT_EQ(picture.as<Image>()->radius, 17.0f);
    EXPECT_EQ(picture.as<Image>()->width, Fixed(34));
}

}  // namespace
}  // namespace kelvra_4
