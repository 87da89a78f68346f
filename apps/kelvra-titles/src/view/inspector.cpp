// The Layer tab: every property of the selected layer as a control that sends one message. The
// inspector keeps no state; each control reads the layer and sends an edit.

#include <fmt/format.h>

#include <cmath>

#include "app.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "numbers.hpp"
#include "view/widgets.hpp"

namespace kelvra_5 {

using namespace kelvra_ui;
using kelvra_i18n::t;
using view::edit_slider;
using view::label;

using numbers::length_of;
using numbers::read_whole;
using numbers::whole;

namespace {

// Red, green and blue only: a press keeps the alpha the layer's colour already has. The position
// in the table is part of each swatch's key.
constexpr std::array<std::array<std::uint8_t, 3>, 10> kSwatches{{{255, 255, 255},
                                                                 {20, 20, 25},
                                                                 {16, 20, 32},
                                                                 {47, 124, 246},
                                                                 {210, 30, 40},
                                                                 {34, 180, 90},
                                                                 {240, 160, 32},
                                                                 {150, 70, 230},
                                                                 {0, 170, 200},
                                                                 {120, 120, 130}}};
// Ready-made choices for the clock format; the text box beside the list accepts others.
constexpr std::array<std::string_view, 8> kFormats{"HH:MM:SS", "HH:MM", "h:MM AP", "H:MM:SS",
                                                   "MM:SS",    "M:SS",  "M:SS.t",  "SS"};
// Names for tmpl::AnimKind by position: anim_controls casts the index to the enum, so the order
// here must follow the enum's values. A name out of place would set a different animation from the
// one shown.
constexpr std::array<const char*, 11> kAnimKeys{
    "titles.anim.none",      "titles.anim.fade",      "titles.anim.slide_left", "titles.anim.slide_right",
    "titles.anim.slide_top", "titles.anim.slide_bottom", "titles.anim.wipe_left", "titles.anim.wipe_right",
    "titles.anim.wipe_top",  "titles.anim.wipe_bottom", "titles.anim.scale"};
// Names for tmpl::ClockMode, bound to the enum by position in the same way.
constexpr std::array<const char*, 4> kModeKeys{"titles.clock.time_of_day", "titles.clock.count_down",
                                               "titles.clock.count_up", "titles.clock.countdown_to"};

// Wraps an edit as the message most controls here send. It holds no layer index, so the edit is
// not tied to the layer the controls were built from.
Msg edit_msg(edit::Edit e) { return Msg(Message{msg::EditLayer{std::move(e)}}); }

Element heading(std::string text) { return Text{.content = std::move(text), .size = 13}; }

// A text input that sends the edit `make` builds from the whole new text.
template <class E>
Element edit_input(std::string key, std::string value, std::string placeholder) {
    // The edit goes out on every change of the text, not just on Enter. E has to be constructible
    // from a single string in braces.
    return keyed(std::move(key), TextInput{.value = std::move(value),
                                           .placeholder = std::move(placeholder),
                                           .on_input = [](std::string text) { return edit_msg(E{std::move(text)}); },
                                           .size = 12});
}

// `make` turns the new state into an edit. It is moved into the callback because the callback
// outlives this call.
Element checkbox(std::string key, std::string text, bool checked, std::function<edit::Edit(bool)> make,
                 float size = 12) {
    return keyed(std::move(key), Checkbox{.label = std::move(text),
                                          .checked = checked,
                                          .on_toggle = [make = std::move(make)](bool on) { return edit_msg(make(on)); },
                                          .size = size});
}

Element field_box(const std::string& field, std::string placeholder) {
    return Column{.children = {label(t("titles.field_name")),
                               edit_input<edit::Field>("field", field, std::move(placeholder))},
                  .spacing = 2,
                  .width = Fill};
}

// Four boxes for the position and size of the layer. Unlike the other controls they send
// GeometryText with the layer's index and the raw text, so nothing is parsed here.
Element geometry_row(std::size_t index, const tmpl::Box2& b) {
    struct Axis {
        char axis;
        const char* letter;
        float value;
    };
    Children boxes;
    // The axis letter serves both as part of the box's key and as the selector in the message. A
    // stored -2.5 shows as -3, and NaN shows as 0 because `whole` maps it so.
    for (const Axis a : {Axis{'x', "X", b.x}, Axis{'y', "Y", b.y}, Axis{'w', "W", b.w}, Axis{'h', "H", b.h}}) {
        // Shown rounded half away from zero, as the numbers are typed.
        const std::int64_t shown = whole(std::round(double(a.value)));
        boxes.push_back(Column{
            .children = {label(a.letter),
                         keyed(fmt::format("geometry-{}", a.axis),
                               TextInput{.value = std::to_string(shown),
                                         .on_input =
                                             [index, axis = a.axis](std::string text) {
                                                 return Msg(Message{msg::GeometryText{index, std::move(text), axis}});
                                             },
                                         .size = 12})},
            .spacing = 2,
            .width = Fill});
    }
    Row row = dir_row(std::move(boxes));
    row.spacing = 4;
    row.width = Fill;
    return row;
}

// Serves the entrance and the exit alike: `out` picks the label and the keys, and travels in each
// edit so that the receiver knows which of the two animations to change.
Element anim_controls(const tmpl::Anim& a, bool out) {
    std::vector<view::Choice<tmpl::AnimKind>> kinds;
    for (std::size_t i = 0; i < kAnimKeys.size(); ++i) kinds.push_back({static_cast<tmpl::AnimKind>(i), t(kAnimKeys[i])});
    Children col{label(t(out ? "titles.anim.out" : "titles.anim.in")),
                 keyed(out ? "anim-out-kind" : "anim-in-kind",
                       view::pick_list<tmpl::AnimKind>(std::move(kinds), a.kind, [out](const tmpl::AnimKind& k) {
                           return Message{msg::EditLayer{edit::AnimationKind{out, k}}};
                       }))};
    // Without an animation there is no duration to set, so that slider is left out. The delay
    // slider stays for every kind.
    if (a.kind != tmpl::AnimKind::None)
        col.push_back(edit_slider(t("titles.anim.duration"), {0.05f, 3.0f}, a.duration, 0.05f,
                                  [out](float v) { return edit::AnimationDuration{out, v}; }));
    col.push_back(edit_slider(t("titles.anim.delay"), {0.0f, 5.0f}, a.delay, 0.05f,
                              [out](float v) { return edit::AnimationDelay{out, v}; }));
    return keyed(out ? "anim-out" : "anim-in", Column{.children = std::move(col), .spacing = 4, .width = Fill});
}

// The minutes and seconds of a count-down's length; each box reads its own text and keeps the other's.
Element length_row(float duration) {
    // Fractions are dropped: a duration of 125.7 gives 125, shown as 2 and 05.
    const std::int64_t secs = whole(double(duration));
    const std::int64_t minutes = secs / 60, seconds = secs % 60;
    auto send = [](std::int64_t length) {
        // The length is stored as a float, which holds whole seconds exactly up to 16777216;
        // longer lengths may be rounded.
        return edit_msg(edit::Duration{static_cast<float>(length)});
    };
    Row row = dir_row(
        {label(t("titles.clock.length")),
         keyed("length-minutes", TextInput{.value = std::to_string(minutes),
                                           .on_input = [seconds, send](std::string text) {
                                               // Text that is no whole number reads as 0, so
                                               // emptying the minutes box of 2:05 sends a length of
                                               // 5 seconds. Very large minutes stop at the 64-bit
                                               // limit instead of overflowing.
                                               return send(length_of(read_whole(text), seconds));
                                           },
                                           .size = 12,
                                           .width = Fixed(56)}),
         label(":"),
         keyed("length-seconds", TextInput{.value = fmt::format("{:02}", seconds),
                                           .on_input = [minutes, send](std::string text) {
                                               // Seconds are clamped and do not carry into the
                                               // minutes: typing 75 at 2:05 gives 2 * 60 + 59 =
                                               // 179, not 195.
                                               return send(length_of(minutes, std::clamp<std::int64_t>(read_whole(text), 0, 59)));
                                           },
                                           .size = 12,
                                           .width = Fixed(44)})});
    row.spacing = 4;
    row.align_y = Align::Center;
    return row;
}

}  // namespace

// Builds the swatches, hex box and opacity slider for one colour of the layer. A layer that has no
// colour for `target` gets an empty column. Callers put several of these groups into one
// inspector, so `target` goes into every edit and its name into every key.
Element App::color_controls(const tmpl::Layer& layer, edit::ColorTarget target, std::string text) const {
    const auto current = edit::color_of(layer, target);
    if (!current) return Column{};
    const tmpl::Color c = *current;
    // The enum value indexes the name table, so the two have to stay in step. The name keeps the
    // keys of the fill, outline and shadow groups apart.
    const std::string name(edit::kColorTargetNames[static_cast<std::size_t>(target)]);

    Children swatches;
    for (std::size_t i = 0; i < kSwatches.size(); ++i) {
        const auto& s = kSwatches[i];
        // Alpha is left out of the comparison, so a half-transparent white still marks the white
        // swatch. The press handler likewise passes on the current c[3], which means that picking
        // a swatch does not change the opacity.
        const bool chosen = s[0] == c[0] && s[1] == c[1] && s[2] == c[2];
        swatches.push_back(keyed(
            fmt::format("swatch-{}-{}", name, i),
            MouseArea{.content = Container{.width = Fixed(18),
                                           .height = Fixed(18),
                                           .style = {.background = Color::rgb8(s[0], s[1], s[2]),
                                                     .border_color = chosen ? Color::rgb8(255, 255, 255) : view::kGrey,
                                                     .border_width = chosen ? 3.0f : 1.0f,
                                                     .radius = 9}},
                      .on_press = edit_msg(edit::Color{target, {s[0], s[1], s[2], c[3]}}),
                      .cursor = Cursor::Pointer}));
    }
    // The box shows the text held in `hex`, not the layer's colour, so an unfinished code stays as
    // typed while the panel is rebuilt. With no entry for the target it is empty and shows the
    // placeholder.
    auto hex_it = hex.find(target);
    // The percentage beside the box is the alpha byte divided by 2.55 and rounded: 255 gives 100
    // and 128 gives 50.
    Row code = dir_row({keyed(fmt::format("hex-{}", name),
                              TextInput{.value = hex_it != hex.end() ? hex_it->second : std::string(),
                                        .placeholder = "#ffffff",
                                        .on_input = [target](std::string t) {
                                            return Msg(Message{msg::HexColor{target, std::move(t)}});
                                        },
                                        .size = 12,
                                        .width = Fixed(90)}),
                        label(kelvra_i18n::tf("titles.opacity", {{"pct", static_cast<int>(std::lround(c[3] / 2.55))}}))});
    code.spacing = 8;
    code.align_y = Align::Center;
    // The slider runs from 0 to 1 while the colour stores alpha as 0 to 255, so the value is
    // scaled on the way in and again on the way out.
    Element opacity = keyed(fmt::format("alpha-{}", name),
                            Slider{.min = 0,
                                   .max = 1,
                                   .step = 0.01f,
                                   .value = std::min(c[3] / 255.0f, 1.0f),
                                   .on_change =
                                       [target, c](float v) {
                                           // NaN is caught first because rounding it gives no
                                           // defined number. The clamp then keeps the value within
                                           // a byte before the cast: 0.5 becomes 127.5 and is sent
                                           // as 128.
                                           const long a = std::isnan(v) ? 0 : std::clamp(std::lround(v * 255.0f), 0L, 255L);
                                           return edit_msg(edit::Color{target, {c[0], c[1], c[2], std::uint8_t(a)}});
                                       },
                                   .height = Fixed(16)});
    return keyed(fmt::format("color-{}", name),
                 Column{.children = {label(std::move(text)), kelvra_ui::dir_wrap(std::move(swatches), 4, 4), std::move(code),
                                     std::move(opacity)},
                        .spacing = 5,
                        .width = Fill});
}

// Builds the controls shared by layers that hold text: text, ticker and clock. Other kinds give an
// empty column. Settings that have no effect in the current state are left out, so the set of
// controls changes with the layer.
Element App::text_style_controls(const tmpl::Layer& layer) const {
    const tmpl::TextStyle* style = nullptr;
    float size = 0;
    bool bold = false, shadow = false;
    std::visit(
        [&](const auto& k) {
            // Picks the kinds by the presence of a `style` member, at compile time. A new kind
            // with that member gets these controls without a change here, but it must also have
            // `size`, `bold` and `shadow` or the code does not compile. `style` points into
            // `layer`, so it is valid as long as the layer is.
            if constexpr (requires { k.style; }) {
                style = &k.style;
                size = k.size;
                bold = k.bold;
                shadow = k.shadow;
            }
        },
        layer.kind);
    if (!style) return Column{};
    const tmpl::TextStyle& s = *style;

    // The default entry first, then the families as the font job delivered them.
    std::vector<view::Choice<std::string>> fonts{{std::string(), t("titles.font_default")}};
    // The local list hides the member of the same name, hence the `this->`.
    for (const std::string& f : this->fonts) fonts.push_back({f, f});
    Children col{label(t("titles.font")),
                 keyed("font", view::pick_list<std::string>(std::move(fonts), s.font, [](const std::string& f) {
                           return Message{msg::EditLayer{edit::Font{f}}};
                       })),
                 keyed("size", edit_slider(t("titles.size"), {12, 220}, size, 1, [](float v) { return edit::Size{v}; }))};
    Row checks{.children = {checkbox("bold", t("titles.bold"), bold, [](bool on) { return edit::Bold{on}; }),
                            checkbox("italic", t("titles.italic"), s.italic, [](bool on) { return edit::Italic{on}; }),
                            checkbox("uppercase", t("titles.uppercase"), s.uppercase,
                                     [](bool on) { return edit::Uppercase{on}; })},
               .spacing = 10};
    col.push_back(std::move(checks));
    // Wrapping is offered for text layers and not for tickers or clocks, although their style has
    // the same member. Line height appears once wrapping is on.
    if (std::holds_alternative<tmpl::Text>(layer.kind)) {
        col.push_back(checkbox("wrap", t("titles.wrap"), s.wrap, [](bool on) { return edit::Wrap{on}; }));
        if (s.wrap)
            col.push_back(edit_slider(t("titles.line_height"), {0.7f, 2.5f}, s.line_height, 0.05f,
                                      [](float v) { return edit::LineHeight{v}; }));
    }
    col.push_back(label(t("titles.valign")));
    // The last argument tells this vertical row of choices from the horizontal one, for which
    // properties() passes false.
    col.push_back(keyed("valign", view::align_buttons(s.valign, [](tmpl::Align a) { return edit::VAlign{a}; }, true)));
    col.push_back(edit_slider(t("titles.letter_spacing"), {-10, 60}, s.letter_spacing, 1,
                              [](float v) { return edit::LetterSpacing{v}; }));
    col.push_back(color_controls(layer, edit::ColorTarget::Fill, t("titles.color")));
    col.push_back(heading(t("titles.outline")));
    col.push_back(edit_slider(t("titles.outline_width"), {0, 20}, s.outline, 0.5f, [](float v) { return edit::Outline{v}; }));
    // The colour is shown from the first step above 0, since an outline without width has nothing
    // to paint. The border of a shape follows the same rule.
    if (s.outline > 0) col.push_back(color_controls(layer, edit::ColorTarget::Outline, t("titles.outline_color")));
    col.push_back(checkbox("shadow", t("titles.shadow"), shadow, [](bool on) { return edit::Shadow{on}; }, 13));
    // Offset, blur and colour are hidden while the shadow is off. Hiding sends no edit, so the
    // layer keeps the values.
    if (shadow) {
        col.push_back(Row{.children = {edit_slider(t("titles.shadow_x"), {-30, 30}, s.shadow_offset[0], 1,
                                                   [](float v) { return edit::ShadowX{v}; }),
                                       edit_slider(t("titles.shadow_y"), {-30, 30}, s.shadow_offset[1], 1,
                                                   [](float v) { return edit::ShadowY{v}; })},
                          .spacing = 8});
        col.push_back(edit_slider(t("titles.shadow_blur"), {0, 40}, s.shadow_blur, 1,
                                  [](float v) { return edit::ShadowBlur{v}; }));
        col.push_back(color_controls(layer, edit::ColorTarget::Shadow, t("titles.shadow_color")));
    }
    return keyed("text-style", Column{.children = std::move(col), .spacing = 6, .width = Fill});
}

// Builds the whole inspector for the selected layer: name and geometry first, then the controls of
// its kind, then both animations. Everything is read from the template at each call, so an edit
// becomes visible when the inspector is next built.
Element App::properties() const {
    if (!selected) return Column{.children = {view::note(t("titles.select_hint"))}, .spacing = 8, .width = Fill};
    // A selection at or past the end of the layers gives an empty column, which keeps the index
    // below in range.
    if (*selected >= template_.layers.size()) return Column{};
    const std::size_t index = *selected;
    const tmpl::Layer& layer = template_.layers[index];

    Children col{edit_input<edit::Name>("name", layer.name, t("titles.layer_name")), geometry_row(index, layer.bounds)};
    // Horizontal alignment, shared by the text and clock branches; the ticker branch does not
    // offer it.
    auto align = [](tmpl::Align a) {
        return view::align_buttons(a, [](tmpl::Align v) { return edit::Align{v}; }, false);
    };
    // One branch per layer kind, chosen at compile time. The last `else` is the clock and takes
    // whatever is not named above it, so a new kind needs a branch of its own unless it has all
    // the members a clock has.
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, tmpl::Text>) {
                col.push_back(field_box(k.field, t("titles.field_none")));
                col.push_back(label(t("titles.text_value")));
                col.push_back(edit_input<edit::Text>("text", k.text, {}));
                col.push_back(keyed("align", align(k.align)));
                col.push_back(text_style_controls(layer));
            } else if constexpr (std::is_same_v<K, tmpl::Rect>) {
                col.push_back(checkbox("ellipse", t("titles.ellipse"), k.ellipse, [](bool on) { return edit::Ellipse{on}; }));
                // An ellipse has no corners, so the radius slider goes away while that box is
                // ticked.
                if (!k.ellipse)
                    col.push_back(edit_slider(t("titles.corner_radius"), {0, 200}, k.radius, 1,
                                              [](float v) { return edit::Radius{v}; }));
                col.push_back(color_controls(layer, edit::ColorTarget::Fill, t("titles.color")));
                // The gradient is an optional part of the shape: the box shows whether it exists,
                // and the tick sends just on or off. Its colour and angle are read below only
                // after the same test.
                col.push_back(checkbox("gradient", t("titles.gradient"), k.gradient.has_value(),
                                       [](bool on) { return edit::Gradient{on}; }));
                if (k.gradient) {
                    col.push_back(color_controls(layer, edit::ColorTarget::Gradient, t("titles.gradient_color")));
                    col.push_back(edit_slider(t("titles.gradient_angle"), {0, 360}, k.gradient->angle, 5,
                                              [](float v) { return edit::GradientAngle{v}; }));
                }
                col.push_back(edit_slider(t("titles.border"), {0, 40}, k.border, 1, [](float v) { return edit::Border{v}; }));
                if (k.border > 0) col.push_back(color_controls(layer, edit::ColorTarget::Border, t("titles.border_color")));
            } else if constexpr (std::is_same_v<K, tmpl::Image>) {
                // A file name need not be valid UTF-8, so it is converted for display; the stored
                // path is not touched.
                col.push_back(view::note(kelvra::unicode::lossy(k.path.native())));
                // Sends ChangeImage without a path; the note above is for reading, and the path
                // cannot be typed here.
                col.push_back(keyed("change-image", view::small_button(t("titles.change_image"), msg::ChangeImage{})));
                col.push_back(keyed("image-opacity", edit_slider(t("titles.image_opacity"), {0, 1}, k.opacity, 0.01f,
                                                                 [](float v) { return edit::Opacity{v}; })));
                col.push_back(field_box(k.field, t("titles.image_field_hint")));
            } else if constexpr (std::is_same_v<K, tmpl::Ticker>) {
                col.push_back(field_box(k.field, t("titles.field_none")));
                col.push_back(label(t("titles.ticker_items")));
                // Uses the same edit::Text as a text layer, so the handler of that edit has to
                // deal with both kinds.
                col.push_back(edit_input<edit::Text>("text", k.text, t("titles.ticker_items_hint")));
                col.push_back(edit_slider(t("titles.ticker_speed"), {20, 800}, k.speed, 5, [](float v) { return edit::Speed{v}; }));
                col.push_back(label(t("titles.ticker_separator")));
                col.push_back(edit_input<edit::Separator>("separator", k.separator, {}));
                // Both buttons test the same value, so at most one of them shows as chosen, and
                // pressing one replaces the other's direction.
                col.push_back(Row{.children = {view::toggle_button(t("titles.ticker_left"), k.direction == tmpl::TickerDirection::Left,
                                                                   msg::EditLayer{edit::Direction{tmpl::TickerDirection::Left}}),
                                               view::toggle_button(t("titles.ticker_right"), k.direction == tmpl::TickerDirection::Right,
                                                                   msg::EditLayer{edit::Direction{tmpl::TickerDirection::Right}})},
                                  .spacing = 4});
                col.push_back(text_style_controls(layer));
            } else {
                col.push_back(field_box(k.field, t("titles.clock.field_hint")));
                col.push_back(label(t("titles.clock.mode")));
                std::vector<view::Choice<tmpl::ClockMode>> modes;
                // The index becomes the mode, which is why kModeKeys must keep the order of the
                // enum.
                for (std::size_t i = 0; i < kModeKeys.size(); ++i) modes.push_back({static_cast<tmpl::ClockMode>(i), t(kModeKeys[i])});
                col.push_back(keyed("mode", view::pick_list<tmpl::ClockMode>(std::move(modes), k.mode, [](const tmpl::ClockMode& m) {
                                        return Message{msg::EditLayer{edit::Mode{m}}};
                                    })));
                col.push_back(label(t("titles.clock.format")));
                std::vector<view::Choice<std::string>> formats;
                for (auto f : kFormats) formats.push_back({std::string(f), std::string(f)});
                // Two controls for one property: the list and the text box both show k.format and
                // both send edit::Format. A choice from the list therefore appears in the box,
                // where it can be altered further.
                col.push_back(Row{.children = {keyed("format-preset", view::pick_list<std::string>(std::move(formats), k.format,
                                                                                                [](const std::string& f) {
                                                                                                    return Message{msg::EditLayer{edit::Format{f}}};
                                                                                                })),
                                               keyed("format", TextInput{.value = k.format,
                                                                         .on_input = [](std::string f) { return edit_msg(edit::Format{std::move(f)}); },
                                                                         .size = 12,
                                                                         .width = Fixed(110)})},
                                  .spacing = 4});
                col.push_back(view::note(t("titles.clock.format_hint")));
                // The length belongs to a count-down and the target to a countdown to a time, so
                // each appears in its own mode. The other two modes need neither.
                if (k.mode == tmpl::ClockMode::CountDown) col.push_back(keyed("length", length_row(k.duration)));
                if (k.mode == tmpl::ClockMode::CountdownTo) {
                    col.push_back(label(t("titles.clock.target")));
                    col.push_back(edit_input<edit::Target>("target", k.target, "20:00"));
                }
                col.push_back(keyed("align", align(k.align)));
                col.push_back(text_style_controls(layer));
            }
        },
        layer.kind);
    // Entrance and exit use the same helper, told apart by the flag, and are offered for every
    // kind of layer.
    col.push_back(Column{.children = {Space{.height = Fixed(4)}, heading(t("titles.animation")),
                                      anim_controls(layer.anim_in, false), anim_controls(layer.anim_out, true)},
                         .spacing = 6,
                         .width = Fill});
    // The index is part of the key, so the inspectors of two layers have different keys even when
    // their controls are the same.
    return keyed(fmt::format("inspector-{}", index), Column{.children = std::move(col), .spacing = 8, .width = Fill});
}

}  // namespace kelvra_5
