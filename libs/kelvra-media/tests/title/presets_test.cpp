// The built-in presets: order, keys, layers, fields, independence, file round trips and what they show.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kelvra/media/template/clock.hpp"
#include "kelvra/media/title/layer_sprite.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "kelvra/testing/env.hpp"

namespace {

using namespace kelvra_media::title;
namespace tmpl = kelvra_media::tmpl;
using tmpl::FieldKind;

// One row of the expected table. Rows are compared by position with what presets() returns, so a
// row's place counts as much as its contents.
struct Expected {
    std::string key;
    std::string name;
    std::vector<std::string> layers;  // "Name:Kind"
    // Not every text layer is a field: "Breaking news" has two text layers but lists only
    // Headline. The order counts too, since the whole list is compared with field_kinds().
    std::vector<tmpl::Field> fields;
};

// The table is built on the first call and kept, so the returned reference stays valid and can be
// indexed in a loop. Other tests reach presets by fixed index (0, 3, 5, 6, 7, 9), so a change of
// order here has to be carried over to them.
const std::vector<Expected>& expected() {
    static const std::vector<Expected> list = {
        {"titles.preset.lower_third", "Lower third",
         {"Bar:Rect", "Accent:Rect", "Name:Text", "Role:Text"},
         {{"Name", FieldKind::Text}, {"Role", FieldKind::Text}}},
        {"titles.preset.breaking", "Breaking news",
         {"Label:Rect", "Label text:Text", "Bar:Rect", "Headline:Text"},
         {{"Headline", FieldKind::Text}}},
        {"titles.preset.score", "Score bug",
         {"Back:Rect", "Home:Text", "Score box:Rect", "Score:Text", "Away:Text"},
         {{"Home", FieldKind::Text}, {"Score", FieldKind::Text}, {"Away", FieldKind::Text}}},
        {"titles.preset.full_screen", "Full screen",
         {"Background:Rect", "Line:Rect", "Title:Text", "Subtitle:Text"},
         {{"Title", FieldKind::Text}, {"Subtitle", FieldKind::Text}}},
        {"titles.preset.corner", "Corner tag", {"Tag:Rect", "Text:Text"}, {{"Text", FieldKind::Text}}},
        {"titles.preset.ticker", "News ticker",
         {"Bar:Rect", "Label:Rect", "Label text:Text", "Ticker:Ticker"},
         {{"Ticker", FieldKind::Ticker}}},
        {"titles.preset.clock", "Clock", {"Back:Rect", "Clock:Clock"}, {{"Clock", FieldKind::Clock}}},
        {"titles.preset.scoreboard", "Scoreboard",
         {"Back:Rect", "Home colour:Rect", "Home:Text", "Score box:Rect", "Home score:Text", "Away score:Text",
          "Dash:Text", "Away:Text", "Away colour:Rect", "Game clock:Clock", "Period back:Rect", "Period:Text"},
         {{"Home", FieldKind::Text},
          {"Home score", FieldKind::Text},
          {"Away score", FieldKind::Text},
          {"Away", FieldKind::Text},
          {"Game clock", FieldKind::Clock},
          {"Period", FieldKind::Text}}},
        {"titles.preset.two_people", "Two people",
         {"Bar left:Rect", "Accent left:Rect", "Name 1:Text", "Role 1:Text", "Bar right:Rect", "Accent right:Rect",
          "Name 2:Text", "Role 2:Text"},
         {{"Name 1", FieldKind::Text},
          {"Role 1", FieldKind::Text},
          {"Name 2", FieldKind::Text},
          {"Role 2", FieldKind::Text}}},
        {"titles.preset.countdown", "Starting soon",
         {"Background:Rect", "Title:Text", "Clock box:Rect", "Countdown:Clock", "Subtitle:Text"},
         {{"Title", FieldKind::Text}, {"Countdown", FieldKind::Clock}, {"Subtitle", FieldKind::Text}}},
    };
    return list;
}

// Returns the first layer with this name as a reference into the template, so the template must
// outlive it. A missing name throws, which ends the test as failed instead of handing back
// something unusable.
const tmpl::Layer& layer_named(const tmpl::Template& t, std::string_view name) {
    for (const tmpl::Layer& l : t.layers)
        if (l.name == name) return l;
    throw std::runtime_error("no layer " + std::string(name));
}

TEST(Presets, TenInOrderWithTheirKeysLayersAndFields) {
    const std::vector<Preset> all = presets();
    // Must stop the test on a mismatch: the loop below indexes expected() by the position in all,
    // and a longer preset list would read past its end.
    ASSERT_EQ(all.size(), expected().size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Expected& e = expected()[i];
        const tmpl::Template& t = all[i].tmpl;
        EXPECT_EQ(all[i].key, e.key);
        EXPECT_EQ(t.format, "kelvra-title-1");
        EXPECT_EQ(t.name, e.name);
        std::vector<std::string> layers;
        for (const tmpl::Layer& l : t.layers) {
            // Joining name and kind, as in "Name:Text", lets one vector comparison check number,
            // order, names and kinds of the layers together.
            layers.push_back(l.name + ":" + std::string(tmpl::name(l.kind)));
            EXPECT_TRUE(l.visible) << e.name << "/" << l.name;
        }
        EXPECT_EQ(layers, e.layers) << e.name;
        EXPECT_EQ(t.field_kinds(), e.fields) << e.name;
    }
}

TEST(Presets, LayerDetailsThatShapeTheirLook) {
    // Held in a variable because the references taken below point into it. The indexes follow the
    // table above: 3 is Full screen, 5 News ticker, 6 Clock, 7 Scoreboard, 9 Starting soon.
    const std::vector<Preset> all = presets();
    // std::get throws when the layer holds another kind, so a wrong kind fails the test before its
    // details are read.
    const auto& ticker = std::get<tmpl::Ticker>(layer_named(all[5].tmpl, "Ticker").kind);
    EXPECT_EQ(ticker.text, "Primeira notícia do dia | Segunda notícia | Terceira notícia");
    EXPECT_EQ(ticker.separator, "   \u2022   ");
    EXPECT_EQ(ticker.speed, 150.0f);
    EXPECT_EQ(ticker.direction, tmpl::TickerDirection::Left);

    const auto& clock = std::get<tmpl::Clock>(layer_named(all[6].tmpl, "Clock").kind);
    EXPECT_EQ(clock.mode, tmpl::ClockMode::TimeOfDay);
    EXPECT_EQ(clock.format, "HH:MM:SS");
    const auto& game = std::get<tmpl::Clock>(layer_named(all[7].tmpl, "Game clock").kind);
    EXPECT_EQ(game.mode, tmpl::ClockMode::CountUp);
    const auto& countdown = std::get<tmpl::Clock>(layer_named(all[9].tmpl, "Countdown").kind);
    EXPECT_EQ(countdown.mode, tmpl::ClockMode::CountDown);
    // In seconds: 300 is the 05:00 that ClocksShowWhatTheirTablesDescribe expects.
    EXPECT_EQ(countdown.duration, 300.0f);

    EXPECT_TRUE(std::get<tmpl::Text>(layer_named(all[9].tmpl, "Title").kind).style.uppercase);
    EXPECT_EQ(std::get<tmpl::Text>(layer_named(all[3].tmpl, "Subtitle").kind).style.letter_spacing, 6.0f);
    EXPECT_EQ(std::get<tmpl::Text>(layer_named(all[7].tmpl, "Period").kind).style.letter_spacing, 2.0f);
    const auto& background = std::get<tmpl::Rect>(layer_named(all[3].tmpl, "Background").kind);
    // Has to hold before the gradient is dereferenced on the next line.
    ASSERT_TRUE(background.gradient);
    EXPECT_EQ(background.gradient->angle, 90.0f);
    // An Anim lists kind, duration and delay: Back waits 0.15 s and then wipes out over 0.4 s.
    EXPECT_EQ(layer_named(all[7].tmpl, "Back").anim_out, (tmpl::Anim{tmpl::AnimKind::WipeRight, 0.4f, 0.15f}));
    EXPECT_EQ(layer_named(all[0].tmpl, "Bar").anim_in, (tmpl::Anim{tmpl::AnimKind::WipeLeft, 0.5f, 0.15f}));
}

TEST(Presets, CallsGiveEqualIndependentValues) {
    std::vector<Preset> a = presets();
    const std::vector<Preset> b = presets();
    EXPECT_EQ(a, b);
    // The three edits reach different depths: text inside a layer's kind, a template's layer list
    // and a preset's own key. Storage shared between calls at one of these depths would change b
    // as well.
    std::get<tmpl::Text>(a[0].tmpl.layers[2].kind).text = "changed";
    a[3].tmpl.layers.clear();
    a[9].key.clear();
    // Shows that the edits took effect. The next check compares b with a fresh call, which would
    // also expose a change to a master list behind presets().
    EXPECT_NE(a, b);
    EXPECT_EQ(b, presets());
}

TEST(Presets, EverySurvivesSaveAndLoad) {
    const auto dir = kelvra::testing::test_home();
    int n = 0;
    for (const Preset& p : presets()) {
        // Counting up gives each preset its own file, preset-1 onwards, so no round trip can read
        // back what another one wrote.
        const auto path = dir / ("preset-" + std::to_string(++n) + ".kvtitle");
        ASSERT_TRUE(p.tmpl.save(path)) << p.key;
        auto back = tmpl::Template::load(path);
        // The message is only evaluated when the check fails, so error() is not asked for after a
        // successful load.
        ASSERT_TRUE(back) << p.key << ": " << back.error().text();
        EXPECT_EQ(*back, p.tmpl) << p.key;
    }
}

TEST(Presets, DefaultTemplateIsLowerThird) {
    const tmpl::Template t = default_template();
    EXPECT_EQ(t, presets()[0].tmpl);
    // Pins the preset itself. If the list were reordered and the default followed its first entry,
    // the comparison above would still hold.
    EXPECT_EQ(t.name, "Lower third");
}

TEST(Presets, BuildersGiveTheCommonDefaults) {
    // Bounds and colour are given the same four numbers but have different types, so the two
    // checks below cannot stand in for each other.
    const tmpl::Layer t = text_layer("N", "F", "T", {1, 2, 3, 4}, 10, true, {1, 2, 3, 4}, tmpl::Align::End);
    const auto& k = std::get<tmpl::Text>(t.kind);
    EXPECT_EQ(t.name, "N");
    EXPECT_EQ(t.bounds, (tmpl::Box2{1, 2, 3, 4}));
    EXPECT_EQ(k.field, "F");
    EXPECT_EQ(k.text, "T");
    EXPECT_EQ(k.size, 10.0f);
    EXPECT_TRUE(k.bold);
    EXPECT_EQ(k.color, (tmpl::Color{1, 2, 3, 4}));
    EXPECT_EQ(k.align, tmpl::Align::End);
    EXPECT_FALSE(k.shadow);
    EXPECT_EQ(k.style, tmpl::TextStyle{});
    EXPECT_TRUE(t.visible);
    // The duration is part of the comparison although a None animation has no use for it: such a
    // layer only waits for its delay and then appears at once.
    EXPECT_EQ(t.anim_in, (tmpl::Anim{tmpl::AnimKind::None, 0.5f, 0}));
    EXPECT_EQ(t.anim_out, (tmpl::Anim{tmpl::AnimKind::None, 0.5f, 0}));

    // The braced group is the look: size, colour, alignment and bold. The mode, the format and the
    // duration in seconds follow it.
    const tmpl::Layer c = clock_layer("C", "G", {5, 6, 7, 8}, {20, {9, 9, 9, 9}, tmpl::Align::Center, false},
                                      tmpl::ClockMode::CountdownTo, "HH:MM", 12);
    const auto& ck = std::get<tmpl::Clock>(c.kind);
    EXPECT_EQ(ck.field, "G");
    EXPECT_EQ(ck.size, 20.0f);
    EXPECT_FALSE(ck.bold);
    EXPECT_EQ(ck.align, tmpl::Align::Center);
    EXPECT_EQ(ck.mode, tmpl::ClockMode::CountdownTo);
    EXPECT_EQ(ck.format, "HH:MM");
    EXPECT_EQ(ck.duration, 12.0f);
    EXPECT_EQ(ck.target, "");
    EXPECT_FALSE(ck.shadow);
    EXPECT_EQ(ck.style, tmpl::TextStyle{});
    EXPECT_EQ(c.anim_in, tmpl::Anim{});
}

// A clock layer draws exactly what a text layer with the expected text and the same look draws.
void expect_clock_shows(const tmpl::Layer& clock, const tmpl::FieldValues& values, std::int64_t now,
                        const std::string& text) {
    const auto& k = std::get<tmpl::Clock>(clock.kind);
    tmpl::Layer as_text = text_layer(clock.name, "", text, clock.bounds, k.size, k.bold, k.color, k.align);
    // text_layer takes no style, so it is copied over by hand; otherwise letter spacing or
    // capitals would make the pixels differ. It also leaves the shadow off, so the comparison
    // suits clock layers without one.
    std::get<tmpl::Text>(as_text.kind).style = k.style;
    // Without an in or out time the clock is drawn still, and now, in milliseconds, is the only
    // time that can affect its text.
    auto got = layer_sprite(clock, values, TimelineState{std::nullopt, std::nullopt, now}, 1920, 1080);
    auto want = layer_sprite(as_text, {}, {}, 1920, 1080);
    // Guards the dereferences below. In a helper this only leaves the helper, so the calling test
    // goes on to its next clock.
    ASSERT_TRUE(got && want) << text;
    // Compares the pixels of the two sprites, not where they are placed.
    EXPECT_EQ(*got->frame, *want->frame) << clock.name << " should show " << text;
}

TEST(Presets, ClocksShowWhatTheirTablesDescribe) {
    const std::vector<Preset> all = presets();
    // 2026-12-17 13:45:30.250 UTC.
    const std::int64_t now = 1797515130250;
    // Time of day in UTC without a clock value.
    expect_clock_shows(layer_named(all[6].tmpl, "Clock"), {}, now, "13:45:30");
    // The count-down shows 05:00 until it is started; the game clock 00:00, then counts up.
    expect_clock_shows(layer_named(all[9].tmpl, "Countdown"), {}, now, "05:00");
    expect_clock_shows(layer_named(all[7].tmpl, "Game clock"), {}, now, "00:00");
    tmpl::ClockState started;
    // 754,000 ms are 754 s, or 12 x 60 + 34, so a clock running since then reads 12:34 at now.
    started.running_since = now - 754000;
    // The running state reaches the layer as a field value, stored under the clock's field name,
    // which in this preset equals the layer's name.
    expect_clock_shows(layer_named(all[7].tmpl, "Game clock"), {{"Game clock", started.to_value()}}, now, "12:34");
}

TEST(Presets, StartingSoonTitleIsDrawnInCapitals) {
    // A copy, not a reference: the list returned by presets() is gone at the end of this
    // statement, and the layer inside it too.
    const tmpl::Layer title = layer_named(presets()[9].tmpl, "Title");
    tmpl::Layer capitals = title;
    auto& k = std::get<tmpl::Text>(capitals.kind);
    // With the style off, capitals can only come from the text set below. Equal pixels then show
    // that the style changes letters outside ASCII too, such as the Ç.
    k.style.uppercase = false;
    k.text = "COMEÇAMOS EM BREVE";
    auto a = layer_sprite(title, {}, {}, 1920, 1080);
    auto b = layer_sprite(capitals, {}, {}, 1920, 1080);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a->frame, *b->frame);
}

TEST(Presets, EachDrawsSomethingStillAndAtTheTake) {
    for (const Preset& p : presets()) {
        const auto still = render_timeline(p.tmpl, {}, 960, 540, {std::nullopt, std::nullopt, 0});
        // drawn_bounds gives no value for a frame without any alpha, so a preset that draws
        // nothing fails here.
        EXPECT_TRUE(title_test::drawn_bounds(still)) << p.key;
        // Every layer waits for its delay or starts from nothing at the take, except slides that enter
        // from beyond an edge; none is fully drawn yet.
        const auto take = render_timeline(p.tmpl, {}, 960, 540, {0.0f, std::nullopt, 0});
        EXPECT_NE(take, still) << p.key;
    }
}

}  // namespace
