// One property edit against every layer kind: the kinds that have the property change exactly it, the
// others stay equal.

#include <cmath>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "edit.hpp"

namespace kelvra_5::edit {
namespace {

using tmpl::Layer;

// Compares apply with a second, hand-written form of the same edit. The table pairs an Edit with
// an expectation built by on, on_style or with_gradient or written in place, and the main loop
// runs both on copies of the same fixture and compares whole layers. The expectation also returns
// whether the layer accepts the edit, which lets the loop tell a row that rightly changes nothing
// from one that tests nothing. The last two tests cover gradient state across several edits and
// the grouped predicate.
Layer layer(tmpl::LayerKind kind) { return Layer{.name = "L", .bounds = {10, 20, 300, 100}, .kind = std::move(kind)}; }

// One layer of each kind, and a Rect with a gradient, all with values no edit below writes.
std::vector<Layer> fixtures() {
    tmpl::Rect with_gradient{.color = {200, 100, 50, 128}, .radius = 4, .gradient = tmpl::Gradient{{1, 2, 3, 4}, 10}};
    // The Rect comes twice because gradient edits depend on whether one is present: changing or
    // removing it has to leave the plain Rect as it was.
    return {layer(tmpl::Text{.field = "f", .text = "t", .size = 20, .color = {9, 9, 9, 9}}),
            layer(tmpl::Rect{.color = {200, 100, 50, 128}, .radius = 4}),
            layer(with_gradient),
            layer(tmpl::Image{.path = "/a.png", .opacity = 0.5f, .field = "img"}),
            layer(tmpl::Ticker{.field = "f", .text = "a|b", .size = 20, .color = {9, 9, 9, 9}}),
            layer(tmpl::Clock{.field = "c", .size = 20, .color = {9, 9, 9, 9}, .format = "HH:MM:SS"})};
}

// Writes the expected change into the kinds named; false for any other kind.
template <class... Kinds>
std::function<bool(Layer&)> on(std::function<void(tmpl::LayerKind&)> write) {
    // The closure keeps its own copy of write, since it is stored in the table and runs after this
    // call has returned.
    return [write](Layer& l) {
        if (!(std::holds_alternative<Kinds>(l.kind) || ...)) return false;
        write(l.kind);
        return true;
    };
}

template <class... Kinds>
std::function<bool(Layer&)> on_style(std::function<void(tmpl::TextStyle&)> write) {
    return on<Kinds...>([write](tmpl::LayerKind& k) { std::visit([&](auto& v) {
        // visit compiles this body for each kind, so the access to style sits behind a
        // compile-time test; a kind without that member is skipped instead of failing to build.
        if constexpr (requires { v.style; }) write(v.style);
    }, k); });
}

// Writes into the gradient of a Rect that has one (or removes it); any other layer stays as it is.
std::function<bool(Layer&)> with_gradient(std::function<void(tmpl::Gradient&)> write, bool remove = false) {
    return [=](Layer& l) {
        auto* r = std::get_if<tmpl::Rect>(&l.kind);
        if (!r || !r->gradient) return false;
        // write comes before the removal because it needs a gradient to refer to. The row that
        // removes one passes an empty write.
        write(*r->gradient);
        if (remove) r->gradient.reset();
        return true;
    };
}

// The macro is variadic because braces do not shield commas from the preprocessor: a color with
// four numbers arrives as several arguments and is joined again. The outer lambda captures
// nothing, so the Fill row spells out its color instead of using c. A listed kind without the
// member would be left unchanged with no compile error, and the loop below reports such a row.
#define ON(...) [](tmpl::LayerKind& k) { std::visit([&](auto& v) { if constexpr (requires { __VA_ARGS__; }) __VA_ARGS__; }, k); }

TEST(EditApply, EachVariantWritesItsPropertyOnlyOnTheKindsThatHaveIt) {
    using tmpl::Clock, tmpl::Image, tmpl::Rect, tmpl::Ticker;
    using TextK = tmpl::Text;
    const tmpl::Color c{11, 22, 33, 44};
    struct Row {
        Edit edit;
        std::function<bool(Layer&)> expect;
    };
    // Besides plain writes the table holds values that apply corrects: the negative and NaN
    // durations and delays are stored as 0. Edits that several kinds share name those kinds in the
    // template arguments; the name and animation rows accept any layer.
    const Row rows[] = {
        {Name{"new"}, [](Layer& l) { l.name = "new"; return true; }},
        {Field{"g"}, on<TextK, Image, Ticker, Clock>(ON(v.field = "g"))},
        {Text{"hello"}, on<TextK, Ticker>(ON(v.text = "hello"))},
        {Size{33}, on<TextK, Ticker, Clock>(ON(v.size = 33))},
        {Bold{true}, on<TextK, Ticker, Clock>(ON(v.bold = true))},
        {Shadow{true}, on<TextK, Ticker, Clock>(ON(v.shadow = true))},
        {Align{tmpl::Align::End}, on<TextK, Clock>(ON(v.align = tmpl::Align::End))},
        {Font{"Serif"}, on_style<TextK, Ticker, Clock>([](auto& s) { s.font = "Serif"; })},
        {Italic{true}, on_style<TextK, Ticker, Clock>([](auto& s) { s.italic = true; })},
        {Uppercase{true}, on_style<TextK, Ticker, Clock>([](auto& s) { s.uppercase = true; })},
        {Wrap{true}, on_style<TextK, Ticker, Clock>([](auto& s) { s.wrap = true; })},
        {VAlign{tmpl::Align::End}, on_style<TextK, Ticker, Clock>([](auto& s) { s.valign = tmpl::Align::End; })},
        {LetterSpacing{2}, on_style<TextK, Ticker, Clock>([](auto& s) { s.letter_spacing = 2; })},
        {LineHeight{2}, on_style<TextK, Ticker, Clock>([](auto& s) { s.line_height = 2; })},
        {Outline{2}, on_style<TextK, Ticker, Clock>([](auto& s) { s.outline = 2; })},
        {ShadowX{-7}, on_style<TextK, Ticker, Clock>([](auto& s) { s.shadow_offset[0] = -7; })},
        {ShadowY{-7}, on_style<TextK, Ticker, Clock>([](auto& s) { s.shadow_offset[1] = -7; })},
        {ShadowBlur{9}, on_style<TextK, Ticker, Clock>([](auto& s) { s.shadow_blur = 9; })},
        {Color{ColorTarget::Fill, c}, on<TextK, Rect, Ticker, Clock>(ON(v.color = tmpl::Color{11, 22, 33, 44}))},
        {Color{ColorTarget::Outline, c}, on_style<TextK, Ticker, Clock>([c](auto& s) { s.outline_color = c; })},
        {Color{ColorTarget::Shadow, c}, on_style<TextK, Ticker, Clock>([c](auto& s) { s.shadow_color = c; })},
        {Color{ColorTarget::Gradient, c}, with_gradient([c](tmpl::Gradient& g) { g.color = c; })},
        {Color{ColorTarget::Border, c}, on<Rect>([c](auto& k) { std::get<Rect>(k).border_color = c; })},
        {Radius{30}, on<Rect>([](auto& k) { std::get<Rect>(k).radius = 30; })},
        {Ellipse{true}, on<Rect>([](auto& k) { std::get<Rect>(k).ellipse = true; })},
        {Gradient{true}, on<Rect>([](auto& k) { std::get<Rect>(k).gradient = tmpl::Gradient{{66, 33, 16, 128}, 90}; })},
        {Gradient{false}, with_gradient([](tmpl::Gradient&) {}, true)},
        {GradientAngle{45}, with_gradient([](tmpl::Gradient& g) { g.angle = 45; })},
        {Border{3}, on<Rect>([](auto& k) { std::get<Rect>(k).border = 3; })},
        {Opacity{0.25f}, on<Image>([](auto& k) { std::get<Image>(k).opacity = 0.25f; })},
        {Speed{300}, on<Ticker>([](auto& k) { std::get<Ticker>(k).speed = 300; })},
        {Separator{" / "}, on<Ticker>([](auto& k) { std::get<Ticker>(k).separator = " / "; })},
        {Direction{tmpl::TickerDirection::Right}, on<Ticker>([](auto& k) { std::get<Ticker>(k).direction = tmpl::TickerDirection::Right; })},
        {Mode{tmpl::ClockMode::CountUp}, on<Clock>([](auto& k) {
             std::get<Clock>(k).mode = tmpl::ClockMode::CountUp;
             // Setting the mode also replaces the format, so one chosen earlier is lost: the
             // fixture's HH:MM:SS becomes MM:SS for CountUp.
             std::get<Clock>(k).format = "MM:SS";
         })},
        {Mode{tmpl::ClockMode::TimeOfDay}, on<Clock>([](auto& k) {
             std::get<Clock>(k).mode = tmpl::ClockMode::TimeOfDay;
             // The Clock fixture already has this format, so here the mode alone has to change for
             // the row to have an effect.
             std::get<Clock>(k).format = "HH:MM:SS";
         })},
        {Format{"SS"}, on<Clock>([](auto& k) { std::get<Clock>(k).format = "SS"; })},
        {Duration{90}, on<Clock>([](auto& k) { std::get<Clock>(k).duration = 90; })},
        {Duration{-5}, on<Clock>([](auto& k) { std::get<Clock>(k).duration = 0; })},
        {Duration{NAN}, on<Clock>([](auto& k) { std::get<Clock>(k).duration = 0; })},
        {Target{"21:30"}, on<Clock>([](auto& k) { std::get<Clock>(k).target = "21:30"; })},
        {AnimationKind{true, tmpl::AnimKind::Scale}, [](Layer& l) { l.anim_out.kind = tmpl::AnimKind::Scale; return true; }},
        {AnimationKind{false, tmpl::AnimKind::Fade}, [](Layer& l) { l.anim_in.kind = tmpl::AnimKind::Fade; return true; }},
        {AnimationDuration{true, 2}, [](Layer& l) { l.anim_out.duration = 2; return true; }},
        {AnimationDuration{false, -1}, [](Layer& l) { l.anim_in.duration = 0; return true; }},
        {AnimationDelay{false, 1.5f}, [](Layer& l) { l.anim_in.delay = 1.5f; return true; }},
        {AnimationDelay{true, -1}, [](Layer& l) { l.anim_out.delay = 0; return true; }},
        {AnimationDelay{true, NAN}, [](Layer& l) { l.anim_out.delay = 0; return true; }},
    };
    // Every variant is in the table.
    std::set<std::size_t> seen;
    // Indexes are gathered in a set, so the three Duration rows count once and a variant without a
    // row leaves the set too small.
    for (const Row& row : rows) seen.insert(row.edit.index());
    EXPECT_EQ(seen.size(), std::variant_size_v<Edit>);

    for (const Row& row : rows) {
        for (Layer original : fixtures()) {
            // Starting values the delay and duration rows can visibly change.
            original.anim_in = {tmpl::AnimKind::None, 0.7f, 0.2f};
            original.anim_out = {tmpl::AnimKind::None, 0.7f, 0.2f};
            Layer expected = original;
            const bool accepts = row.expect(expected);
            Layer got = original;
            apply(got, row.edit);
            EXPECT_EQ(got, expected) << "variant " << row.edit.index() << " on " << tmpl::name(original.kind);
            // If the expectation accepts a layer but leaves it equal, an apply that did nothing
            // would pass, so such a row counts as a failure.
            if (accepts && expected == original)
                ADD_FAILURE() << "row for variant " << row.edit.index() << " does not change a "
                              << tmpl::name(original.kind) << " layer";
        }
    }
}

TEST(EditApply, GradientOnStartsAgainFromTheFillEvenOverAnEditedGradient) {
    Layer l = layer(tmpl::Rect{.color = {200, 100, 50, 128}});
    apply(l, Gradient{true});
    apply(l, GradientAngle{10});
    apply(l, Color{ColorTarget::Gradient, {1, 1, 1, 1}});
    // The edited gradient is asserted first; if these edits had not taken, the restart below would
    // prove nothing.
    ASSERT_EQ(std::get<tmpl::Rect>(l.kind).gradient, (tmpl::Gradient{{1, 1, 1, 1}, 10}));
    apply(l, Gradient{true});
    // The new color is a third of the fill's red, green and blue in whole numbers with the alpha
    // kept: 200, 100, 50, 128 gives 66, 33, 16, 128.
    EXPECT_EQ(std::get<tmpl::Rect>(l.kind).gradient, (tmpl::Gradient{{66, 33, 16, 128}, 90}));
    apply(l, Gradient{false});
    // With the gradient off, an angle edit has nothing to write to and must not bring one back.
    apply(l, GradientAngle{45});
    EXPECT_FALSE(std::get<tmpl::Rect>(l.kind).gradient);
}

TEST(EditApply, GroupedVariantsAreThoseThatComeInRuns) {
    // These are positions in the Edit variant, so inserting, removing or moving an alternative
    // shifts them and the list has to follow.
    const std::set<std::size_t> own_step{4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 27, 28, 32};
    for (std::size_t i = 0; i < std::variant_size_v<Edit>; ++i) {
        Edit e = [&]<std::size_t... I>(std::index_sequence<I...>) {
            Edit out;
            ((I == i ? (out = std::variant_alternative_t<I, Edit>{}, 0) : 0), ...);
            return out;
        }(std::make_index_sequence<std::variant_size_v<Edit>>{});
        EXPECT_EQ(grouped(e), !own_step.contains(i)) << "variant " << i;
    }
}

}  // namespace
}  // namespace kelvra_5::edit
