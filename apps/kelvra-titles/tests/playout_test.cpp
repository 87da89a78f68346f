// The Play out tab and the field messages it sends: counters, pictures, clocks and the feed address.

#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/ui/inspect.hpp"
#include "numbers.hpp"

namespace kelvra_5 {
namespace {

using namespace kelvra_ui;
using testing::AppRig;
// The two ends of the 64-bit range, used to check that counters and clock times saturate instead
// of overflowing.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// Views and effects hand back the toolkit's Msg, so the expected app messages are wrapped the same
// way before they are compared.
Msg m(Message message) { return Msg(std::move(message)); }

// The result refers into root, so the tree must outlive it. With a temporary view it may only be
// used within the same full expression; tests that keep the reference store the view first.
const Element& find(const Element& root, std::string_view key) {
    const Element* e = find_key(root, key);
    if (!e) throw std::logic_error("no node " + std::string(key));
    return *e;
}

tmpl::Layer text_layer(std::string field, std::string text = "") {
    // The field is the key under which the value is stored and shown; the text is the value it
    // starts with.
    return tmpl::Layer{.name = "T", .bounds = {0, 0, 400, 80}, .kind = tmpl::Text{.field = std::move(field), .text = std::move(text), .size = 40}};
}
// The layer's duration is in seconds, while the clock commands and stored states below count in
// milliseconds. The default of 300 is five minutes.
tmpl::Layer clock_layer(std::string field, tmpl::ClockMode mode, float seconds = 300) {
    return tmpl::Layer{.name = "C", .bounds = {0, 0, 400, 80},
                       .kind = tmpl::Clock{.field = std::move(field), .size = 40, .mode = mode, .format = "MM:SS", .duration = seconds}};
}

// A rig editing a template of these layers.
struct Playing : AppRig {
    explicit Playing(std::vector<tmpl::Layer> layers) {
        tmpl::Template t;
        t.name = "Test";
        t.layers = std::move(layers);
        // Setting the template also fills the play-out values from its layers, so tests can read a
        // field's starting value without sending anything. No path means no bound file.
        app.set_template(std::move(t), std::nullopt);
    }
    // Each call builds a new tree from the current state, so a view taken earlier does not show
    // later messages.
    Element view() const { return app.playout(); }
};

// Direct children only, in order. A child without a key gives an empty string, which is why ""
// stands in the expected lists of the panel.
std::vector<std::string> keys_of(const Element& root) {
    std::vector<std::string> out;
    for (const Element* c : children_of(root)) out.push_back(c->key);
    return out;
}

TEST(TitlesNumbers, WholeNumberRule) {
    // Outer spaces and one sign are accepted; a lone sign, inner spaces, hex and decimals are not.
    // Both ends of the 64-bit range parse, and a number beyond them is refused, not clamped.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"12", 12},   {" -7 ", -7},        {"+5", 5},   {"+", std::nullopt},  {"-", std::nullopt},
        {"", std::nullopt}, {"12a", std::nullopt}, {"+-3", std::nullopt}, {"1 2", std::nullopt},
        {"99999999999999999999", std::nullopt},     {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},             {"0x10", std::nullopt}, {"1.5", std::nullopt}};
    for (auto [text, want] : cases) EXPECT_EQ(numbers::whole_number(text), want) << "'" << text << "'";
}

TEST(TitlesFields, StepValueCountsWholeNumbersAndSaturates) {
    struct Case {
        std::optional<std::string> stored;
        std::int64_t step;
        std::string want;
    };
    // A step of 0 sets the field to zero whatever it held, so 42 becomes 0. A missing or
    // unreadable value counts as 0, so abc plus 1 gives 1. The number with twenty digits is
    // unreadable as well and also ends at 1, while the largest readable one stays where it is.
    const Case cases[] = {{"7", 1, "8"},
                          {"abc", 1, "1"},
                          {"42", 0, "0"},
                          {" -3 ", -1, "-4"},
                          {std::nullopt, 1, "1"},
                          {std::to_string(kMax), 1, std::to_string(kMax)},
                          {std::to_string(kMin), -1, std::to_string(kMin)},
                          {"99999999999999999999", 1, "1"}};
    for (const Case& c : cases) {
        Playing r({text_layer("score")});
        // Loading the template has already stored a value, so the case without one has to erase
        // it.
        if (c.stored) r.send(msg::FieldValue{"score", *c.stored});
        else r.app.values.erase("score");
        // Taken after the setup, so the comparison covers the step alone.
        const auto undo = r.app.undo.size();
        r.send(msg::StepValue{"score", c.step});
        EXPECT_EQ(r.app.values.at("score"), c.want) << (c.stored ? *c.stored : "(none)") << " " << c.step;
        EXPECT_EQ(r.app.undo.size(), undo);  // play-out data, not the template
    }
}

TEST(TitlesFields, PicturesComeFromTheDialog) {
    // The layer's path is the field's starting value, and the cancelled pick below must leave it
    // as a.png.
    Playing r({tmpl::Layer{.name = "I", .bounds = {0, 0, 100, 100}, .kind = tmpl::Image{.path = "a.png", .field = "photo"}}});
    const Task task = r.send(msg::BrowseFieldImage{"photo"});
    const auto dialogs = task.all<effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->mode, FileDialogMode::OpenFile);
    ASSERT_EQ(dialogs[0]->filters.size(), 1u);
    EXPECT_EQ(dialogs[0]->filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif", "bmp"}));
    // The answer names the field it belongs to; a cancelled dialog changes nothing.
    EXPECT_EQ(dialogs[0]->on_result({"/pics/b.png"}), m(msg::FieldImagePicked{"photo", "/pics/b.png"}));
    // An empty list is a cancelled dialog. It becomes a message without a path, so the handler,
    // not the dialog, decides that nothing changes.
    EXPECT_EQ(dialogs[0]->on_result({}), m(msg::FieldImagePicked{"photo", std::nullopt}));

    r.send(msg::FieldImagePicked{"photo", std::nullopt});
    EXPECT_EQ(r.app.values.at("photo"), "a.png");
    r.send(msg::FieldImagePicked{"photo", "/pics/b.png"});
    EXPECT_EQ(r.app.values.at("photo"), "/pics/b.png");
}

TEST(TitlesFields, CopyTextPutsTheTextOnTheClipboardWithANotice) {
    AppRig r;
    const Task task = r.send(msg::CopyText{"http://127.0.0.1:8089/api/title/current"});
    const auto writes = task.all<effect::WriteClipboard>();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->text, "http://127.0.0.1:8089/api/title/current");
    ASSERT_TRUE(r.app.notice);
    EXPECT_EQ(r.app.notice->text, "Copied");
    EXPECT_FALSE(r.app.clipboard);  // the layer clipboard is not touched
}

class TitlesClock : public ::testing::Test {
protected:
    // A fixed zone one hour east of UTC, so the offset written into clock values is known.
    void SetUp() override {
        // POSIX counts the offset westward, so "UTC-1" lies one hour ahead of UTC. The clock
        // values then carry tz = 60, in minutes.
        env.set("TZ", "UTC-1");
        // Makes the C library read the changed variable before any local time is worked out.
        tzset();
    }
    void TearDown() override { tzset(); }
    kelvra::testing::EnvGuard env;
};

// Throws when the field has no value or its text is no clock, so a broken value fails the test
// instead of passing as a stopped clock.
tmpl::ClockState state_of(const App& app, const std::string& field) {
    auto s = tmpl::ClockState::from_value(app.values.at(field));
    if (!s) throw std::logic_error("no clock value");
    return *s;
}

TEST_F(TitlesClock, CommandsOnTheStoredValue) {
    Playing r({clock_layer("t", tmpl::ClockMode::CountDown)});
    // A fresh value carries the local offset.
    EXPECT_EQ(state_of(r.app, "t"), (tmpl::ClockState{.tz = 60}));

    // The rig's own wall clock moves only by advance, so the times below are exact.
    const std::int64_t t0 = r.wall;
    r.send(msg::ClockCommand{"t", clock_command::Start{}});
    r.advance(2);
    r.send(msg::ClockCommand{"t", clock_command::Start{}});
    EXPECT_EQ(state_of(r.app, "t").running_since, t0);  // the first start stays

    r.advance(3);
    r.send(msg::ClockCommand{"t", clock_command::Stop{}});
    // Counted from the first start: 2 s and then 3 s give 5000 ms. A second start that took effect
    // would have left 3000.
    EXPECT_EQ(state_of(r.app, "t"), (tmpl::ClockState{.elapsed = 5000, .tz = 60}));
    r.send(msg::ClockCommand{"t", clock_command::Stop{}});  // stopping a stopped clock changes nothing
    EXPECT_EQ(state_of(r.app, "t").elapsed, 5000);

    // Reset keeps a stopped clock stopped and restarts a running one from now.
    r.send(msg::ClockCommand{"t", clock_command::Reset{}});
    EXPECT_EQ(state_of(r.app, "t"), (tmpl::ClockState{.tz = 60}));
    r.send(msg::ClockCommand{"t", clock_command::Start{}});
    r.advance(4);
    r.send(msg::ClockCommand{"t", clock_command::Reset{}});
    // The 4 s that had run are dropped, not banked: elapsed is 0 and the start moves to the
    // present moment.
    EXPECT_EQ(state_of(r.app, "t"), (tmpl::ClockState{.running_since = r.wall, .elapsed = 0, .tz = 60}));

    // Lengths are stored in milliseconds with a floor of zero, so -5000 and the smallest integer
    // both become 0, while 1 ms is kept as it is.
    for (auto [ms, stored] : {std::pair<std::int64_t, std::int64_t>{150'000, 150'000}, {1, 1}, {0, 0}, {-5000, 0}, {kMin, 0}}) {
        r.send(msg::ClockCommand{"t", clock_command::SetLength{ms}});
        EXPECT_EQ(state_of(r.app, "t").duration, stored) << ms;
    }
}

TEST_F(TitlesClock, AnUnreadableValueCountsAsAStoppedClock) {
    Playing r({clock_layer("t", tmpl::ClockMode::CountUp)});
    r.send(msg::FieldValue{"t", "not a clock"});
    r.send(msg::ClockCommand{"t", clock_command::Start{}});
    // The unreadable text is replaced by a whole new clock value, with the local offset filled in
    // again.
    EXPECT_EQ(state_of(r.app, "t"), (tmpl::ClockState{.running_since = r.wall, .tz = 60}));

    // A start far in the past saturates the banked time instead of overflowing.
    r.send(msg::FieldValue{"t", tmpl::ClockState{.running_since = kMin, .elapsed = kMax}.to_value()});
    r.send(msg::ClockCommand{"t", clock_command::Stop{}});
    EXPECT_EQ(state_of(r.app, "t").elapsed, kMax);
}

TEST(TitlesPlayout, NoFieldsShowsTheNoteHintAddressAndShortcut) {
    // A rectangle has no field, so the panel has nothing to list.
    Playing r({tmpl::Layer{.name = "R", .bounds = {0, 0, 10, 10}, .kind = tmpl::Rect{}}});
    const Element v = r.view();
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"no-fields", "", "studio-hint", "feed", "shortcut"}));
    EXPECT_EQ(texts(find(v, "feed")), (std::vector<std::string>{"http://127.0.0.1:8089/api/title/current", "Copy"}));
    EXPECT_EQ(press(find(v, "feed-copy")), m(msg::CopyText{"http://127.0.0.1:8089/api/title/current"}));
    EXPECT_EQ(find_key(v, "feed-error"), nullptr);

    r.app.server_error = "Address already in use";
    // The view has to be built again to show the error, and it is kept in a variable because error
    // points into it.
    const Element shown = r.view();
    const Element* error = find_key(shown, "feed-error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->as<Text>()->content, "Live link could not start: Address already in use");
    EXPECT_EQ(error->as<Text>()->color, Color::rgb8(224, 48, 58));
}

TEST(TitlesPlayout, ATextFieldCountsWhileItHoldsAWholeNumber) {
    Playing r({text_layer("score", "12"), text_layer("name", "Anna")});
    Element v = r.view();
    // Each field gives two rows, its name and its editor, in the order of the layers.
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"name-score", "field-score", "name-name", "field-name", "", "studio-hint",
                                                    "feed", "shortcut"}));
    EXPECT_EQ(texts(find(v, "name-score")), std::vector<std::string>{"score"});
    const Element& score = find(v, "field-score");
    // "12" is a whole number, so the text box is followed by the three counter buttons. "Anna" is
    // not, and its row below has the box alone.
    EXPECT_EQ(keys_of(score), (std::vector<std::string>{"value-score", "minus", "plus", "zero"}));
    // The label uses the real minus sign, U+2212; a search with a plain hyphen would not match it.
    EXPECT_EQ(press(*find_pressable(score, "\u22121")), m(msg::StepValue{"score", -1}));
    EXPECT_EQ(press(*find_pressable(score, "+1")), m(msg::StepValue{"score", 1}));
    EXPECT_EQ(press(*find_pressable(score, "0")), m(msg::StepValue{"score", 0}));
    EXPECT_EQ(find(score, "zero").as<Tooltip>()->tip, "Reset to zero");
    EXPECT_EQ(keys_of(find(v, "field-name")), std::vector<std::string>{"value-name"});

    // Typing sends the whole text; the buttons follow what the field holds.
    EXPECT_EQ(type_text(find(v, "value-score"), "12a"), m(msg::FieldValue{"score", "12a"}));
    // The buttons follow the same rule as whole_number: outer spaces and a sign are fine, a lone
    // sign or a number beyond 64 bits is not. The last entry leaves 13 in the field for the step
    // below.
    const std::pair<const char*, bool> typed[] = {{"12a", false}, {" -7 ", true}, {"+", false}, {"99999999999999999999", false},
                                                  {"13", true}};
    for (auto [text, counts] : typed) {
        r.send(msg::FieldValue{"score", text});
        // Four children are the box and its three buttons; one is the box alone.
        EXPECT_EQ(keys_of(find(r.view(), "field-score")).size(), counts ? 4u : 1u) << text;
    }
    r.send(msg::StepValue{"score", 1});
    EXPECT_EQ(find(r.view(), "value-score").as<TextInput>()->value, "14");
}

TEST(TitlesPlayout, TickerAndImageEditors) {
    Playing r({tmpl::Layer{.name = "K", .bounds = {0, 0, 10, 10}, .kind = tmpl::Ticker{.field = "news", .text = "a|b", .size = 30}},
               tmpl::Layer{.name = "I", .bounds = {0, 0, 10, 10}, .kind = tmpl::Image{.path = "p.png", .field = "photo"}}});
    const Element v = r.view();
    const TextInput* ticker = find(v, "value-news").as<TextInput>();
    ASSERT_NE(ticker, nullptr);
    // The ticker is edited as one text with its separators, not item by item.
    EXPECT_EQ(ticker->value, "a|b");
    EXPECT_EQ(ticker->placeholder, "Items separated by |");
    EXPECT_EQ(type_text(find(v, "value-news"), "a|b|c"), m(msg::FieldValue{"news", "a|b|c"}));
    const Element& photo = find(v, "field-photo");
    // The box starts with the layer's own path, and the button beside it opens the dialog for the
    // same field.
    EXPECT_EQ(find(photo, "value-photo").as<TextInput>()->value, "p.png");
    EXPECT_EQ(press(*find_pressable(photo, "Browse\u2026")), m(msg::BrowseFieldImage{"photo"}));
}

TEST_F(TitlesClock, ClockEditorsByMode) {
    Playing r({clock_layer("down", tmpl::ClockMode::CountDown, 90), clock_layer("up", tmpl::ClockMode::CountUp),
               clock_layer("day", tmpl::ClockMode::TimeOfDay), clock_layer("to", tmpl::ClockMode::CountdownTo)});
    Element v = r.view();
    const Element& down = find(v, "field-down");
    // Only a countdown has all three parts. A stopwatch has no length to set, and the two modes
    // that follow the time of day cannot be started or stopped either.
    EXPECT_EQ(keys_of(down), (std::vector<std::string>{"clock-text", "run", "length"}));
    // The layer's 90 s appear as 01:30 and are split over the two boxes as 1 and 30.
    EXPECT_EQ(find(down, "clock-text").as<Text>()->content, "01:30");
    EXPECT_EQ(find(down, "clock-text").as<Text>()->size, 22);
    EXPECT_EQ(find(down, "minutes").as<TextInput>()->value, "1");
    EXPECT_EQ(find(down, "seconds").as<TextInput>()->value, "30");
    EXPECT_EQ(keys_of(find(v, "field-up")), (std::vector<std::string>{"clock-text", "run"}));
    EXPECT_EQ(keys_of(find(v, "field-day")), std::vector<std::string>{"clock-text"});
    EXPECT_EQ(keys_of(find(v, "field-to")), std::vector<std::string>{"clock-text"});

    // The length boxes: each reads its own text, keeps the other's value and never overflows.
    auto length = [](std::int64_t ms) { return m(msg::ClockCommand{"down", clock_command::SetLength{ms}}); };
    // 2 min with the 30 s kept is 150 s.
    EXPECT_EQ(type_text(find(down, "minutes"), "2"), length(150'000));
    // Seconds are capped at 59, so 75 gives 60 + 59 = 119 s and does not carry into the minutes.
    EXPECT_EQ(type_text(find(down, "seconds"), "75"), length(119'000));
    EXPECT_EQ(type_text(find(down, "minutes"), "abc"), length(30'000));
    // Negative minutes pass through, -60 + 30 = -30 s, and SetLength turns them into 0 when the
    // message is handled. Negative seconds, by contrast, already count as 0 in the box, which
    // leaves the 60 s of the minute.
    EXPECT_EQ(type_text(find(down, "minutes"), "-1"), length(-30'000));
    EXPECT_EQ(type_text(find(down, "seconds"), "-4"), length(60'000));
    // Turning this many minutes into milliseconds would overflow, so the result stops at the
    // limit, here and at the lower end.
    EXPECT_EQ(type_text(find(down, "minutes"), "9223372036854775807"), length(kMax));
    EXPECT_EQ(type_text(find(down, "minutes"), "-9223372036854775808"), length(kMin));

    // Start and Stop swap as the clock runs; Reset always resets.
    const Element& start = find(down, "start-stop");
    EXPECT_EQ(texts(start), std::vector<std::string>{"Start"});
    EXPECT_EQ(start.as<Button>()->style, ButtonStyle::Success);
    EXPECT_EQ(press(start), m(msg::ClockCommand{"down", clock_command::Start{}}));
    EXPECT_EQ(press(*find_pressable(down, "Reset")), m(msg::ClockCommand{"down", clock_command::Reset{}}));
    r.send(msg::ClockCommand{"down", clock_command::Start{}});
    r.advance(5);
    // Assigning the new view destroys the tree that down and start refer to, so neither may be
    // used from here on and the button is looked up again.
    v = r.view();
    const Element& stop = find(find(v, "field-down"), "start-stop");
    EXPECT_EQ(texts(stop), std::vector<std::string>{"Stop"});
    EXPECT_EQ(stop.as<Button>()->style, ButtonStyle::Danger);
    EXPECT_EQ(press(stop), m(msg::ClockCommand{"down", clock_command::Stop{}}));
    // 90 s minus the 5 s that have run is 85 s.
    EXPECT_EQ(find(find(v, "field-down"), "clock-text").as<Text>()->content, "01:25");

    // A stored length wins over the layer's; an unreadable value shows the layer's length, stopped.
    r.send(msg::ClockCommand{"down", clock_command::SetLength{150'000}});
    r.send(msg::ClockCommand{"down", clock_command::Stop{}});
    r.send(msg::ClockCommand{"down", clock_command::Reset{}});
    EXPECT_EQ(find(r.view(), "minutes").as<TextInput>()->value, "2");
    EXPECT_EQ(find(r.view(), "seconds").as<TextInput>()->value, "30");
    r.send(msg::FieldValue{"down", "garbage"});
    v = r.view();
    // Back to the 1 min of the layer's 90 s: the stored length was lost with the value that held
    // it.
    EXPECT_EQ(find(v, "minutes").as<TextInput>()->value, "1");
    EXPECT_EQ(texts(find(find(v, "field-down"), "start-stop")), std::vector<std::string>{"Start"});
}

TEST(TitlesPlayout, TwoLayersOnOneFieldListItOnce) {
    // The layers that share a field differ on purpose, in text and in clock mode, so the result
    // shows which of them was used. The countdown, coming second, would have added a length row.
    Playing r({text_layer("name", "First"), text_layer("name", "Second"), clock_layer("t", tmpl::ClockMode::CountUp),
               clock_layer("t", tmpl::ClockMode::CountDown, 60)});
    const Element v = r.view();
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"name-name", "field-name", "name-t", "field-t", "", "studio-hint", "feed",
                                                    "shortcut"}));
    EXPECT_EQ(find(v, "value-name").as<TextInput>()->value, "First");
    // The first Clock layer on the field decides: a stopwatch, with no length row.
    EXPECT_EQ(keys_of(find(v, "field-t")), (std::vector<std::string>{"clock-text", "run"}));
}

TEST(TitlesPlayout, TheTabShowsThePanel) {
    AppRig r;
    // Tab 1 is the play-out tab. This test goes through the whole window, where the others build
    // the panel directly.
    r.send(msg::ShowTab{1});
    const Element v = r.app.view_app();
    const Element& panel = find(v, "playout");
    EXPECT_NE(find_key(panel, "feed"), nullptr);
    // The default template's fields are listed with their values.
    for (const auto& f : r.app.template_.field_kinds()) EXPECT_NE(find_key(panel, "field-" + f.name), nullptr) << f.name;
}

TEST(TitlesClipboard, PasteReadsTheSystemClipboard) {
    AppRig r;
    // Pasting takes two steps: the message only asks for the clipboard, and the text comes back in
    // a second message.
    const Task task = r.send(msg::Paste{});
    const auto reads = task.all<effect::ReadClipboard>();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]->on_result(std::string("x")), m(msg::PasteText{"x"}));
    // A clipboard without text still sends its message, with no value, so the handler has to deal
    // with that case.
    EXPECT_EQ(reads[0]->on_result(std::nullopt), m(msg::PasteText{std::nullopt}));
}

}  // namespace
}  // namespace kelvra_5
