// Views as pure functions: build the tree from a state, find nodes, "press" them, compare messages.

#include <gtest/gtest.h>

#include <variant>

#include "kelvra/ui/inspect.hpp"
#include "kelvra/ui/task.hpp"
#include "kelvra/ui/theme.hpp"

namespace kelvra_ui {
namespace {

// Exercises view trees, messages, tasks and palette shades through plain function calls. The
// handlers in item_view and list_view wrap these structs in the variant M; helpers such as press,
// toggle and slide run a node's handler and return its message, which the tests compare with an
// expected Msg. Defaulted equality on each alternative is what makes M comparable by value, so a
// new alternative needs it too.
struct Select { int id; bool operator==(const Select&) const = default; };
struct Rename { int id; std::string name; bool operator==(const Rename&) const = default; };
struct Volume { float v; bool operator==(const Volume&) const = default; };
struct Mute { int id; bool on; bool operator==(const Mute&) const = default; };
struct Format { size_t index; bool operator==(const Format&) const = default; };
using M = std::variant<Select, Rename, Volume, Mute, Format>;

struct Item {
    int id;
    std::string name;
    bool muted;
};

// The row key and the input id both derive from the item's id, so id 2 gives "item-2" and
// "name-2". Two items with the same id would make those lookups ambiguous.
Element item_view(const Item& it) {
    // A local copy lets the handlers capture the id by value. They are stored in the returned
    // element and run after this call ends, when a reference to the item might no longer be valid.
    const int id = it.id;
    return keyed("item-" + std::to_string(id),
                 Row{.children = {button(it.name, M{Select{id}}, ButtonStyle::Text),
                                  TextInput{.id = "name-" + std::to_string(id),
                                            .value = it.name,
                                            .on_input = [id](std::string s) { return M{Rename{id, std::move(s)}}; }},
                                  Checkbox{.label = "Mute", .checked = it.muted,
                                           .on_toggle = [id](bool on) { return M{Mute{id, on}}; }}},
                     .spacing = 6});
}

// Item rows come first, in the order given, followed by one slider, one pick list and one button.
// The tests rely on that order when they index the checkboxes.
Element list_view(const std::vector<Item>& items, float volume) {
    Children rows;
    for (auto& it : items) rows.push_back(item_view(it));
    rows.push_back(Slider{.min = 0, .max = 1.4f, .value = volume, .on_change = [](float v) { return M{Volume{v}}; }});
    rows.push_back(PickList{.options = {"MP4", "MKV"}, .selected = 0, .on_select = [](size_t i) { return M{Format{i}}; }});
    // Without a message the button still appears in the tree and can be found by its label, but
    // pressing it yields nothing.
    rows.push_back(button("Disabled", std::nullopt));
    return Column{.children = std::move(rows), .spacing = 4};
}

TEST(View, FindAndPressNodes) {
    const Element root = list_view({{1, "Camera", false}, {2, "Screen", true}}, 0.7f);

    const Element* second = find_key(root, "item-2");
    ASSERT_NE(second, nullptr);
    // Only the button's label is collected. The text input holding the same name and the checkbox
    // label "Mute" add nothing to the list.
    EXPECT_EQ(texts(*second), (std::vector<std::string>{"Screen"}));

    const Element* cam = find_pressable(root, "Camera");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(press(*cam), Msg(M{Select{1}}));
    EXPECT_NE(press(*cam), Msg(M{Select{2}}));

    const Element* input = find_input(root, "name-2");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(type_text(*input, "Screen 2"), Msg(M{Rename{2, "Screen 2"}}));

    // Matches come back in tree order: index 0 is Camera's checkbox (id 1, not muted) and index 1
    // is Screen's (id 2, muted).
    auto checks = find_all(root, [](const Element& e) { return e.as<Checkbox>() != nullptr; });
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[1]->as<Checkbox>()->checked);
    EXPECT_EQ(toggle(*checks[0], true), Msg(M{Mute{1, true}}));

    auto sliders = find_all(root, [](const Element& e) { return e.as<Slider>() != nullptr; });
    ASSERT_EQ(sliders.size(), 1u);
    EXPECT_EQ(slide(*sliders[0], 1.2f), Msg(M{Volume{1.2f}}));

    auto picks = find_all(root, [](const Element& e) { return e.as<PickList>() != nullptr; });
    EXPECT_EQ(select(*picks[0], 1), Msg(M{Format{1}}));
    // The list has two options, so 0 and 1 are the valid indices and 2 is one past the end. The
    // result is an empty optional rather than a Format message with a bad index.
    EXPECT_EQ(select(*picks[0], 2), std::nullopt) << "no such option";

    const Element* disabled = find_pressable(root, "Disabled");
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(press(*disabled), std::nullopt);
    EXPECT_EQ(find_text(root, "Nothing"), nullptr);
}

TEST(View, MessagesCompareByTypeAndValue) {
    // Has the same single int member as Select, so with the value 3 on both sides only the type
    // can make the messages differ.
    struct Other { int id; bool operator==(const Other&) const = default; };
    EXPECT_EQ(Msg(M{Select{3}}), Msg(M{Select{3}}));
    EXPECT_NE(Msg(M{Select{3}}), Msg(M{Select{4}}));
    EXPECT_NE(Msg(M{Select{3}}), Msg(Other{3})) << "different types never compare equal";
    EXPECT_NE(Msg(), Msg(M{Select{3}}));
    EXPECT_EQ(Msg(), Msg());
    // The message holds the whole variant, so it is read in two steps: as<M>() first, then
    // std::get for the alternative. Asking for a type it does not hold gives null.
    const Msg m = M{Rename{1, "x"}};
    ASSERT_NE(m.as<M>(), nullptr);
    EXPECT_EQ(std::get<Rename>(*m.as<M>()).name, "x");
    EXPECT_EQ(m.as<Other>(), nullptr);
}

TEST(View, TasksListTheirEffects) {
    // all<T>() filters the batch by effect type, so indices count within one type: the Send is
    // second in the batch but is still at index 0 of its own list.
    Task t = Task::batch({Task::focus("search"), Task::send(M{Select{1}}), Task::job([] { return M{Select{9}}; }),
                          Task::clipboard("hi")});
    ASSERT_EQ(t.all<effect::FocusWidget>().size(), 1u);
    EXPECT_EQ(t.all<effect::FocusWidget>()[0]->id, "search");
    EXPECT_EQ(t.all<effect::Send>()[0]->message, Msg(M{Select{1}}));
    ASSERT_EQ(t.all<effect::Job>().size(), 1u);
    // The job runs here because the test calls run itself. Its callable takes no argument, while
    // run is passed an empty one.
    EXPECT_EQ(t.all<effect::Job>()[0]->run({}), Msg(M{Select{9}}));
    EXPECT_TRUE(Task::none().empty());
    EXPECT_NE(WindowId::unique(), WindowId::unique());
}

TEST(View, ChildrenFillingMakeTheTreeWalkable) {
    // Single-child kinds expose their content; keys survive copies of the tree.
    Element e = Container{.content = MouseArea{.content = Opaque{.content = keyed("deep", text("x"))}}};
    // Lookups below go through the copy, so they show that the key was copied along with the three
    // nested single-child levels above it.
    Element copy = e;
    ASSERT_NE(find_key(copy, "deep"), nullptr);
    EXPECT_EQ(find_key(copy, "deep")->as<Text>()->content, "x");
    // Counts direct children only: the container has the mouse area, while the text is a leaf with
    // none.
    EXPECT_EQ(children_of(copy).size(), 1u);
    EXPECT_EQ(children_of(*find_key(copy, "deep")).size(), 0u);
}

// A row of the controls the programs' views build, as a view test sees them.
struct Jog { Point lines; bool operator==(const Jog&) const = default; };
// The optional keeps a read that gave no text distinct from one that gave an empty string.
struct Pasted { std::optional<std::string> text; bool operator==(const Pasted&) const = default; };

// Each control has its own key, and find_key returns the control itself, so as<T>() works on the
// result without a further step down and the order of the children does not matter.
TEST(View, ControlsCarryWhatTheyShowAndSend) {
    const ContainerStyle swatch{.background = Color::rgb8(240, 160, 32), .radius = 10};
    const Element root = Column{.children = {
        keyed("swatch", Button{.content = Space{}, .on_press = M{Select{1}}, .fixed_look = swatch}),
        keyed("unpin", Button{.content = text("Unpin"), .on_press = M{Select{2}}, .style = ButtonStyle::Warning}),
        keyed("name", Text{.content = "A very long camera name", .width = Fixed(80), .elide = true}),
        keyed("chat", Scrollable{.content = Column{}, .follow_end = true}),
        keyed("avatar", Image{.width = Fixed(34), .height = Fixed(34), .radius = 17}),
        keyed("bar", Meter{.value = 0.4f, .track_color = Color::rgb8(58, 63, 75), .radius = 7}),
        keyed("monitor", MouseArea{.content = text("A"), .on_wheel = [](Point p) { return M{Volume{p.y}}; }}),
        keyed("tip", Tooltip{.content = text("?"), .tip = "Pin", .position = TooltipPosition::Bottom, .padding = Padding(4)}),
    }};
    EXPECT_EQ(find_key(root, "swatch")->as<Button>()->fixed_look, swatch);
    EXPECT_EQ(press(*find_key(root, "swatch")), Msg(M{Select{1}}));
    EXPECT_EQ(find_key(root, "unpin")->as<Button>()->style, ButtonStyle::Warning);
    EXPECT_TRUE(find_key(root, "name")->as<Text>()->elide);
    EXPECT_TRUE(find_key(root, "chat")->as<Scrollable>()->follow_end);
    EXPECT_EQ(find_key(root, "avatar")->as<Image>()->radius, 17);
    EXPECT_EQ(find_key(root, "bar")->as<Meter>()->track_color, Color::rgb8(58, 63, 75));
    // The handler uses only the vertical part of the wheel movement, so Point{0, -2} becomes
    // Volume{-2}.
    EXPECT_EQ(wheel(*find_key(root, "monitor"), Point{0, -2}), Msg(M{Volume{-2}}));
    EXPECT_EQ(wheel(*find_key(root, "tip"), Point{0, 1}), std::nullopt) << "not a mouse area";
    EXPECT_EQ(wheel(MouseArea{.content = text("x")}, Point{0, 1}), std::nullopt) << "no wheel handler";
    const auto& tip = *find_key(root, "tip")->as<Tooltip>();
    EXPECT_EQ(tip.position, TooltipPosition::Bottom);
    // The tooltip above sets no text size, so this pins the default value.
    EXPECT_EQ(tip.text_size, 11);
    EXPECT_EQ(tip.style, std::nullopt) << "the theme's box unless a style is given";
}

// An index within the options wins, then a non-empty selection text, then the placeholder. With
// two options, index 1 shows "1080p" despite "Custom", index 7 falls back to "Custom", and no
// index with an empty text shows "Choose". Index 0 must count as a real choice and show "720p".
TEST(View, PickListShowsTheOptionTheKeptChoiceOrThePlaceholder) {
    struct Case {
        std::optional<size_t> selected;
        std::string selection_text, want;
    };
    for (const Case& c : {Case{size_t(1), "Custom", "1080p"}, Case{std::nullopt, "Custom", "Custom"},
                          Case{size_t(7), "Custom", "Custom"}, Case{std::nullopt, "", "Choose"},
                          Case{size_t(0), "", "720p"}}) {
        const PickList p{.options = {"720p", "1080p"}, .selected = c.selected, .selection_text = c.selection_text,
                         .placeholder = "Choose"};
        EXPECT_EQ(shown_choice(p), c.want) << c.selection_text;
    }
}

TEST(View, ClipboardReadTaskMakesTheProgramsMessage) {
    const Task t = Task::read_clipboard([](std::optional<std::string> text) { return Pasted{std::move(text)}; });
    ASSERT_EQ(t.all<effect::ReadClipboard>().size(), 1u);
    const auto& read = *t.all<effect::ReadClipboard>()[0];
    // Calling on_result by hand stands in for the clipboard's answer; the returned Pasted becomes
    // a Msg.
    EXPECT_EQ(read.on_result("{}"), Msg(Pasted{"{}"}));
    EXPECT_EQ(read.on_result(std::nullopt), Msg(Pasted{std::nullopt}));
}

TEST(Theme, ShadesFollowTheDocumentedDerivation) {
    const Palette p{Color::rgb8(21, 23, 28), Color::rgb8(232, 234, 240), Color::rgb8(47, 124, 246),
                    Color::rgb8(34, 180, 90), Color::rgb8(240, 160, 32), Color::rgb8(224, 48, 58)};
    const ExtendedPalette x = derive(p);
    EXPECT_TRUE(x.is_dark);
    EXPECT_EQ(x.background.base.color, p.background);
    // The expected shades are computed with the same mix call instead of written-out colours, so
    // rounding cannot cause a mismatch. Changing the 0.40 factor or the blended pair in derive
    // means changing these two lines as well.
    EXPECT_EQ(x.background.strong.color, mix(p.background, p.text, 0.40f));
    EXPECT_EQ(x.primary.weak.color, mix(p.primary, p.background, 0.40f));
    // Darker shades on a dark theme read with the light text; the pale warning colour with the dark one.
    EXPECT_EQ(x.background.base.text, p.text);
    EXPECT_EQ(x.warning.base.text, p.background);
    // Strong accents are lighter than the base on a dark theme.
    EXPECT_GT(relative_luminance(x.primary.strong.color), relative_luminance(x.primary.base.color));
}

}  // namespace
}  // namespace kelvra_ui
