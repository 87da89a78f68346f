// The Layer tab as data: which rows each kind shows, in order, and the one message each control sends.

#include <algorithm>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/widgets.hpp"

namespace kelvra_5 {
namespace {

using namespace kelvra_ui;
using testing::AppRig;

// Builds the message a control is expected to send, so that a result of press, slide, select or
// type_text can be compared with it by ==.
Msg edit_msg(edit::Edit e) { return Msg(Message{msg::EditLayer{std::move(e)}}); }

// The controls in tree order, one short line each: texts as they read, inputs, boxes and lists marked.
std::vector<std::string> describe(const Element& root) {
    // The lines tell what is there, not its state: a checkbox reads "[x]" whether it is ticked or
    // not, and a slider reads "--" without its value. A pick list with no selection reads "<>".
    std::vector<std::string> out;
    walk(root, [&](const Element& e) {
        if (auto* t = e.as<Text>()) out.push_back(t->content);
        if (auto* c = e.as<Checkbox>()) out.push_back("[x] " + c->label);
        if (auto* i = e.as<TextInput>()) out.push_back("[" + i->value + "]");
        if (auto* p = e.as<PickList>()) out.push_back("<" + (p->selected ? p->options.at(*p->selected) : "") + ">");
        if (e.as<Slider>()) out.push_back("--");
    });
    return out;
}

bool has(const std::vector<std::string>& lines, std::string_view line) {
    // Matches whole lines, so "Size: 48" is not found when the row reads "Size: 40". An absence
    // check therefore rules out that exact text, not the same row with another value.
    return std::ranges::find(lines, line) != lines.end();
}

const Element& find(const Element& root, std::string_view key) {
    // Throws with the key's name instead of returning null, so a missing control ends the test
    // with a readable reason. The reference points into root, which must outlive it.
    const Element* e = find_key(root, key);
    if (!e) throw std::logic_error("no node " + std::string(key));
    return *e;
}

// A rig whose only layer is `layer`, selected.
struct Inspecting : AppRig {
    // Writes the state directly instead of sending messages, so a test starts from exactly this
    // layer. reset_hex comes after the layer and the selection because it refills the colour box
    // texts, which the panel shows, from them.
    explicit Inspecting(tmpl::Layer layer) {
        app.template_.layers = {std::move(layer)};
        app.selected = 0;
        app.reset_hex();
    }
    // Builds a new tree on each call; a tree taken before a send does not show what the send
    // changed.
    Element view() const { return app.properties(); }
    tmpl::Layer& layer() { return app.template_.layers[0]; }
};

tmpl::Layer make(tmpl::LayerKind kind) {
    // The fractional bounds make the geometry boxes round: 10.4 reads 10, and -20.5 reads -21
    // because a half goes away from zero.
    return tmpl::Layer{.name = "L", .bounds = {10.4f, -20.5f, 300, 100}, .kind = std::move(kind)};
}

// The closing rows when both animations are cuts. A cut takes no time, so no duration row stands
// between the list and the delay.
const std::vector<std::string> kAnimation{"Animation", "In (when shown)", "<Cut (no animation)>", "Delay (s): 0.00", "--",
                                          "Out (when taken off)", "<Cut (no animation)>", "Delay (s): 0.00", "--"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TitlesInspector, ARectShowsItsRowsInOrderAndHidesWhatDoesNotApply) {
    tmpl::Rect rect{.color = {47, 124, 246, 128}, .radius = 8};
    Inspecting r(make(rect));
    const std::vector<std::string> head{"[L]", "X", "[10]", "Y", "[-21]", "W", "[300]", "H", "[100]"};
    // The code leaves out alpha, which has its own row: 47, 124, 246 is 2f, 7c, f6, and 128 of 255
    // reads as 50%.
    const std::vector<std::string> fill{"Colour", "[#2f7cf6]", "Opacity 50%", "--"};
    // Compares the complete list, so an extra, missing or moved row fails here; the checks after
    // the edits look for single lines.
    EXPECT_EQ(describe(r.view()),
              concat(concat(concat(concat(head, {"[x] Ellipse", "Rounded corners: 8", "--"}), fill),
                            {"[x] Gradient", "Border: 0", "--"}),
                     kAnimation));

    // An ellipse has no corners; a gradient brings its colour and angle; a border its colour.
    r.send(msg::EditLayer{edit::Ellipse{true}});
    r.send(msg::EditLayer{edit::Gradient{true}});
    // The width itself is the switch: at 0 the border colour row is hidden, at 2 it is shown.
    r.send(msg::EditLayer{edit::Border{2}});
    const auto lines = describe(r.view());
    EXPECT_FALSE(has(lines, "Rounded corners: 8"));
    EXPECT_TRUE(has(lines, "Second colour"));
    EXPECT_TRUE(has(lines, "Gradient angle: 90"));
    EXPECT_TRUE(has(lines, "Border colour"));
    // Each channel is divided by three and cut to a whole number: 47, 124, 246 become 15, 41, 82,
    // which is 0f, 29, 52.
    EXPECT_TRUE(has(lines, "[#0f2952]"));  // the gradient starts from a third of the fill
}

TEST(TitlesInspector, TextStyleRowsComeAndGoWithTheirSwitches) {
    tmpl::Text text{.field = "name", .text = "Ada", .size = 48, .color = {255, 255, 255, 255}};
    Inspecting r(make(text));
    auto lines = describe(r.view());
    // Each of these texts is looked for again below once the switches are on, so a misspelt label
    // cannot pass for an absent row.
    for (const char* absent : {"Line height: 1.25", "Outline colour", "Shadow X: 3", "Shadow softness: 0", "Shadow colour"})
        EXPECT_FALSE(has(lines, absent)) << absent;
    for (const char* present : {"Field name (filled in at play out)", "[name]", "Text", "[Ada]", "Start", "Centre", "End",
                                "Font", "<Default (sans-serif)>", "Size: 48", "[x] Bold", "[x] Italic", "[x] UPPERCASE",
                                "[x] Wrap onto several lines", "Vertical position", "Top", "Middle", "Bottom",
                                "Letter spacing: 0", "Colour", "Outline", "Outline width: 0.00", "[x] Shadow"})
        EXPECT_TRUE(has(lines, present)) << present;

    r.send(msg::EditLayer{edit::Wrap{true}});
    r.send(msg::EditLayer{edit::Outline{2}});
    r.send(msg::EditLayer{edit::Shadow{true}});
    lines = describe(r.view());
    for (const char* present : {"Line height: 1.25", "Outline colour", "Shadow X: 3", "Shadow Y: 3", "Shadow softness: 0",
                                "Shadow colour"})
        EXPECT_TRUE(has(lines, present)) << present;

    // Tickers and clocks have no wrap switch.
    for (tmpl::LayerKind kind : {tmpl::LayerKind{tmpl::Ticker{.size = 40}}, tmpl::LayerKind{tmpl::Clock{.size = 40}}}) {
        // The size check proves that the panel was filled for this kind; without it, an empty
        // panel would pass the wrap check too.
        Inspecting other(make(kind));
        EXPECT_FALSE(has(describe(other.view()), "[x] Wrap onto several lines"));
        EXPECT_TRUE(has(describe(other.view()), "Size: 40"));
    }
}

TEST(TitlesInspector, ClockAndAnimationRowsFollowTheirModes) {
    struct Case {
        tmpl::ClockMode mode;
        bool length, target;
    };
    // The length and the target are set in all four modes, so a missing row is due to the mode and
    // not to an empty value.
    for (const Case c : {Case{tmpl::ClockMode::TimeOfDay, false, false}, Case{tmpl::ClockMode::CountDown, true, false},
                         Case{tmpl::ClockMode::CountUp, false, false}, Case{tmpl::ClockMode::CountdownTo, false, true}}) {
        Inspecting r(make(tmpl::Clock{.size = 60, .mode = c.mode, .duration = 90, .target = "21:00"}));
        const auto lines = describe(r.view());
        EXPECT_EQ(has(lines, "Length (min:s)"), c.length) << int(c.mode);
        EXPECT_EQ(has(lines, "Target time (HH:MM)"), c.target) << int(c.mode);
        EXPECT_EQ(has(lines, "[21:00]"), c.target) << int(c.mode);
    }
    // Kind None shows the delay but no duration.
    Inspecting r(make(tmpl::Rect{}));
    EXPECT_FALSE(has(describe(r.view()), "Duration (s): 0.50"));
    // The first argument picks the animation: true is the one for taking off, false the one for
    // showing.
    r.send(msg::EditLayer{edit::AnimationKind{true, tmpl::AnimKind::Fade}});
    // Describes the out section alone, since the in section is still a cut. The temporary view
    // lives to the end of this statement, and describe returns copies of the texts.
    const auto out = describe(find(r.view(), "anim-out"));
    EXPECT_EQ(out, (std::vector<std::string>{"Out (when taken off)", "<Fade>", "Duration (s): 0.50", "--", "Delay (s): 0.00", "--"}));
}

TEST(TitlesInspector, EachControlSendsItsOneMessage) {
    tmpl::Text text{.field = "name", .text = "Ada", .size = 48, .color = {47, 124, 246, 128}};
    Inspecting r(make(text));
    r.app.fonts = {"DejaVu Sans", "Noto Serif"};
    // The tree is kept in a variable because the references found below point into it. It is built
    // after the fonts are set, or the font list would lack them.
    const Element v = r.view();
    const Element& fill = find(v, "color-Fill");

    // A swatch replaces the colour but keeps the layer's alpha of 128.
    EXPECT_EQ(press(find(fill, "swatch-Fill-0")), edit_msg(edit::Color{edit::ColorTarget::Fill, {255, 255, 255, 128}}));
    // The slider runs from 0 to 1 and alpha is rounded: 0.5 times 255 is 127.5, sent as 128.
    EXPECT_EQ(slide(find(fill, "alpha-Fill"), 0.5f), edit_msg(edit::Color{edit::ColorTarget::Fill, {47, 124, 246, 128}}));
    EXPECT_EQ(slide(find(fill, "alpha-Fill"), 1.0f), edit_msg(edit::Color{edit::ColorTarget::Fill, {47, 124, 246, 255}}));
    // The box sends the text as typed; reading it as a colour is left to the update step.
    EXPECT_EQ(type_text(find(fill, "hex-Fill"), "#ff0000"), Msg(Message{msg::HexColor{edit::ColorTarget::Fill, "#ff0000"}}));
    // Row 0 is the default font and sends an empty name, so row 2 is the second loaded font.
    EXPECT_EQ(select(find(v, "font"), 0), edit_msg(edit::Font{""}));
    EXPECT_EQ(select(find(v, "font"), 2), edit_msg(edit::Font{"Noto Serif"}));
    // Geometry also travels as raw text, with the layer's index and a letter for the axis.
    EXPECT_EQ(type_text(find(v, "geometry-x"), "-40"), Msg(Message{msg::GeometryText{0, "-40", 'x'}}));
    EXPECT_EQ(type_text(find(v, "geometry-h"), "12"), Msg(Message{msg::GeometryText{0, "12", 'h'}}));
    EXPECT_EQ(type_text(find(v, "name"), "Lower"), edit_msg(edit::Name{"Lower"}));
    EXPECT_EQ(type_text(find(v, "field"), "title"), edit_msg(edit::Field{"title"}));
    EXPECT_EQ(type_text(find(v, "text"), "Grace"), edit_msg(edit::Text{"Grace"}));
    EXPECT_EQ(toggle(find(v, "bold"), true), edit_msg(edit::Bold{true}));
    EXPECT_EQ(toggle(find(v, "italic"), false), edit_msg(edit::Italic{false}));
    EXPECT_EQ(toggle(find(v, "wrap"), true), edit_msg(edit::Wrap{true}));
    EXPECT_EQ(press(*find_pressable(find(v, "align"), "End")), edit_msg(edit::Align{tmpl::Align::End}));
    // Vertical positions reuse the Align values, so Top is Start.
    EXPECT_EQ(press(*find_pressable(find(v, "valign"), "Top")), edit_msg(edit::VAlign{tmpl::Align::Start}));
    EXPECT_EQ(select(find(v, "anim-in-kind"), 10), edit_msg(edit::AnimationKind{false, tmpl::AnimKind::Scale}));
    EXPECT_EQ(select(find(v, "anim-out-kind"), 1), edit_msg(edit::AnimationKind{true, tmpl::AnimKind::Fade}));
    // The blue swatch is the current one: a wide white border.
    const Element& blue = find(fill, "swatch-Fill-3");
    // The fill's alpha is 128, yet the blue swatch still counts as the current one.
    EXPECT_EQ(blue.as<MouseArea>()->content->as<Container>()->style.border_width, 3.0f);
    EXPECT_EQ(find(fill, "swatch-Fill-0").as<MouseArea>()->content->as<Container>()->style.border_width, 1.0f);

    Inspecting clock(make(tmpl::Clock{.size = 60, .mode = tmpl::ClockMode::CountDown}));
    const Element c = clock.view();
    EXPECT_EQ(select(find(c, "mode"), 3), edit_msg(edit::Mode{tmpl::ClockMode::CountdownTo}));
    // Choosing a preset and typing a format send the same kind of edit, so the update step cannot
    // tell them apart.
    EXPECT_EQ(select(find(c, "format-preset"), 2), edit_msg(edit::Format{"h:MM AP"}));
    EXPECT_EQ(type_text(find(c, "format"), "SS"), edit_msg(edit::Format{"SS"}));

    Inspecting ticker(make(tmpl::Ticker{.size = 40}));
    EXPECT_EQ(press(*find_pressable(ticker.view(), "Moves right")), edit_msg(edit::Direction{tmpl::TickerDirection::Right}));
    Inspecting image(make(tmpl::Image{.path = "/p/logo.png"}));
    EXPECT_EQ(press(*find_pressable(image.view(), "Change image\u2026")), Msg(Message{msg::ChangeImage{}}));
    EXPECT_TRUE(find_text(image.view(), "/p/logo.png"));
}

TEST(TitlesInspector, CountdownLengthBoxesReadMinutesAndSeconds) {
    struct Case {
        float duration;
        const char* minutes_shown;
        const char* seconds_shown;
        const char* box;  // "min" or "sec"
        const char* typed;
        float sent;
    };
    // The shown time drops the fraction: 754.9 is 12 min 34 s. A typed box is joined with the
    // other one: "75" seconds is capped at 59, giving 720 + 59 = 779, and "-4" is raised to 0,
    // giving 60. Minutes have no lower limit here, so "-3" gives -180 + 34 = -146. Text that is no
    // number counts as 0, and so does a duration that is not finite.
    const Case cases[] = {
        {754.9f, "12", "34", "sec", "75", 779},      {754.9f, "12", "34", "min", "x", 34},
        {754.9f, "12", "34", "min", "-3", -146},     {65, "1", "05", "sec", " 7 ", 67},
        {65, "1", "05", "min", "+2", 125},           {65, "1", "05", "sec", "-4", 60},
        {65, "1", "05", "min", "99999999999999999999", 5},  // past 64 bits reads as 0
        {65, "1", "05", "min", "153722867280912930", 9223372036854775807.0f},  // saturates
        {NAN, "0", "00", "min", "2", 120},           {INFINITY, "0", "00", "sec", "9", 9},
    };
    for (const Case& c : cases) {
        Inspecting r(make(tmpl::Clock{.size = 60, .mode = tmpl::ClockMode::CountDown, .duration = c.duration}));
        const Element v = r.view();
        const Element& minutes = find(v, "length-minutes");
        const Element& seconds = find(v, "length-seconds");
        EXPECT_EQ(minutes.as<TextInput>()->value, c.minutes_shown) << c.duration;
        EXPECT_EQ(seconds.as<TextInput>()->value, c.seconds_shown) << c.duration;
        // The string_view makes this compare characters; two plain char pointers would compare
        // addresses.
        const auto sent = type_text(std::string_view(c.box) == "min" ? minutes : seconds, c.typed);
        EXPECT_EQ(sent, edit_msg(edit::Duration{c.sent})) << c.box << " " << c.typed;
    }
    // A negative total is stored as 0.
    Inspecting r(make(tmpl::Clock{.size = 60, .mode = tmpl::ClockMode::CountDown, .duration = 754.9f}));
    // The box still sends the negative total, and the update step raises it to 0 when storing it.
    r.send(*type_text(find(r.view(), "length-minutes"), "-3")->as<Message>());
    EXPECT_EQ(std::get<tmpl::Clock>(r.layer().kind).duration, 0.0f);
}

TEST(TitlesInspector, EditSliderLabelsTheValueAndClampsOnlyTheKnob) {
    struct Case {
        float value, step;
        const char* text;
        float knob;
    };
    // The step decides the label's format: 1 and 5 give whole numbers, 0.1 and 0.05 two decimals.
    // The knob keeps the unrounded 47.6 under "Size: 48", while 500 stops at 220 and -3 at 12
    // although their labels show the real value.
    for (const Case c : {Case{47.6f, 1, "Size: 48", 47.6f}, Case{1, 0.1f, "Size: 1.00", 12}, Case{0.5f, 0.05f, "Size: 0.50", 12},
                         Case{500, 5, "Size: 500", 220}, Case{-3, 1, "Size: -3", 12}}) {
        const Element e = view::edit_slider("Size", {12, 220}, c.value, c.step, [](float v) { return edit::Size{v}; });
        EXPECT_TRUE(find_text(e, c.text)) << c.text;
        const Element* slider = find_all(e, [](const Element& n) { return n.as<Slider>() != nullptr; }).at(0);
        EXPECT_EQ(slider->as<Slider>()->value, c.knob) << c.text;
        EXPECT_EQ(slide(*slider, 30), edit_msg(edit::Size{30}));
        // Nothing is sent on release, so the end of a drag has no message of its own.
        EXPECT_FALSE(slider->as<Slider>()->on_release);
    }
}

TEST(TitlesInspector, NoSelectionShowsTheHintAndAStaleOneNothing) {
    AppRig r;
    r.app.selected.reset();
    EXPECT_EQ(describe(r.app.properties()), std::vector<std::string>{"Select a layer to change it."});
    // One past the last layer, the first index that no longer exists; the panel has to check the
    // range before it reads the layer.
    r.app.selected = r.app.template_.layers.size();
    EXPECT_TRUE(describe(r.app.properties()).empty());
    // The font list holds only the default entry until the font job has answered.
    const auto& layers = r.app.template_.layers;
    // Finds the first text layer, since the font row needs one. With no such layer the index
    // equals the size, which the assertion below catches before the index is used.
    r.app.selected = std::ranges::find_if(layers, [](const tmpl::Layer& l) {
                         return std::holds_alternative<tmpl::Text>(l.kind);
                     }) - layers.begin();
    ASSERT_LT(*r.app.selected, layers.size());
    EXPECT_EQ(find(r.app.properties(), "font").as<PickList>()->options, std::vector<std::string>{"Default (sans-serif)"});
    // The loaded names come after the default entry, so row 0 keeps its meaning.
    r.send(msg::FontsLoaded{{"A", "B"}});
    EXPECT_EQ(find(r.app.properties(), "font").as<PickList>()->options,
              (std::vector<std::string>{"Default (sans-serif)", "A", "B"}));
    // The Layer tab shows it.
    r.send(msg::ShowTab{0});
    EXPECT_TRUE(find_key(r.app.view_app(), "font"));
}

}  // namespace
}  // namespace kelvra_5
