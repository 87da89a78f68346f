// The input editor's Picture tab and the slider row the editor's tabs share. Each control sends the
// whole effects record shown, with its one change.

#include <algorithm>

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/path_text.hpp"
#include "kelvra/ui/chrome.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;
using engine::effects::Effects;
namespace ef = edit_field;

// The key colours as R, G, B bytes. A preset is highlighted only on an exact match, so changing a
// value here leaves drafts that stored the old one without a highlighted button.
constexpr std::array<std::uint8_t, 3> kGreenScreen{0, 177, 64};
constexpr std::array<std::uint8_t, 3> kBlueScreen{0, 71, 187};

// The edit replaces the whole effects record, so callers must pass a full copy with their change
// made in it.
Message effects(Effects fx) { return msg::EditChanged{ef::Effects{std::move(fx)}}; }

// These helpers format only the text beside a slider: 0.456 reads "46%" here, while the stored
// value keeps its precision.
std::string percent(float v) { return fmt::format("{:.0f}%", v * 100); }
// Writes the sign for positive values too, so 0.1 reads "+0.10". It is used where the range runs
// to both sides of zero.
std::string signed2(float v) { return fmt::format("{:+.2f}", v); }
std::string plain2(float v) { return fmt::format("{:.2f}", v); }

Element section(std::string_view key) { return Text{.content = t(key), .size = 14, .width = Fill}; }

// A slider of the tab: the shown record, with `set` applied to a copy for every move.
Element fx_slider(const Effects& fx, std::string key, std::string_view label_key, std::string text, float min,
                  float max, float value, void (*set)(Effects&, float)) {
    // `set` is a plain function pointer, so callers can pass only lambdas without captures and
    // nothing it refers to can expire. The record is captured by value because the handler
    // outlives this call. The step is 0.01 for each slider made here, whatever its range.
    return slider_row(std::move(key), label_key, std::move(text), min, max, 0.01f, value, [fx, set](float v) {
        Effects next = fx;
        set(next, v);
        return effects(std::move(next));
    });
}

Element pair(Element a, Element b) { return reading_row({std::move(a), std::move(b)}, 10, Align::Start, Fill); }

// A button with small text whose message is fixed when the view is built.
Element small(std::string key, std::string text, ButtonStyle style, Message m) {
    return keyed(std::move(key), Button{.content = Text{.content = std::move(text), .size = 12},
                                        .on_press = Msg(std::move(m)),
                                        .style = style,
                                        .padding = {5, 10}});
}

Element preset(const Effects& fx, std::string key, std::string_view label_key, std::array<std::uint8_t, 3> rgb) {
    // Both conditions count: with green stored but the key switched off, neither preset is
    // highlighted.
    const bool active = fx.chroma.enabled && fx.chroma.color == rgb;
    // Pressing a preset sets the colour and also switches the key on, so one press is enough.
    // Similarity, smoothness and spill stay as they are.
    Effects next = fx;
    next.chroma.color = rgb;
    next.chroma.enabled = true;
    return keyed(std::move(key), view::active_style(Button{.content = Text{.content = t(label_key), .size = 12},
                                                           .on_press = Msg(effects(std::move(next))),
                                                           .padding = {5, 10}},
                                                    active ? std::optional(view::kBlue) : std::nullopt));
}

// `make` returns the full record with its switch set to the new state, so the same box serves both
// the chroma key and the colour correction.
Element on_box(std::string key, bool checked, std::function<Effects(bool)> make) {
    return keyed(std::move(key), kelvra_ui::Checkbox{.label = t("studio.fx.enable"),
                                                     .checked = checked,
                                                     .on_toggle = [make = std::move(make)](bool on) -> Msg {
                                                         return effects(make(on));
                                                     }});
}

Element lut_row(const Effects& fx) {
    // Shows only the last part of the LUT's path. If that part cannot be given as text, the name
    // stays empty and the row keeps its buttons.
    std::string name;
    if (!fx.lut) name = t("studio.fx.no_lut");
    else name = kelvra_media::input::final_component_text(*fx.lut).value_or("");
    // The cleared record is made when the view is built. With no LUT set it equals the shown
    // record, so pressing the button then changes nothing.
    Effects cleared = fx;
    cleared.lut.reset();
    return keyed("fx-lut", reading_row({keyed("fx-lut-name", Text{.content = std::move(name), .size = 12,
                                                                  .width = Fill, .elide = true}),
                                        small("fx-lut-choose", t("studio.fx.choose_lut"), ButtonStyle::Secondary,
                                              msg::PickLut{}),
                                        keyed("fx-lut-clear", Button{.content = Text{.content = "✕"},
                                                                     .on_press = Msg(effects(std::move(cleared))),
                                                                     .style = ButtonStyle::Text,
                                                                     .padding = {5, 10}})},
                                       8, Align::Center, Fill));
}

}  // namespace

// The caption, value and slider are keyed from the row's key: "fx-zoom" gives "fx-zoom-value" and
// "fx-zoom-slider". Row keys must therefore differ within a tab.
Element slider_row(std::string key, std::string_view label_key, std::string value_text, float min, float max,
                   float step, float value, std::function<Message(float)> on_change) {
    Element caption = reading_row({Text{.content = t(label_key), .size = 12, .width = Fill},
                                   keyed(key + "-value", Text{.content = std::move(value_text), .size = 11,
                                                              .color = view::kGrey})},
                                  0, Align::Start, Fill);
    // A stored value outside the range puts the handle at the range's end; NaN at its start.
    const float shown = value >= min ? std::min(value, max) : min;
    Element slider = keyed(key + "-slider", kelvra_ui::Slider{.min = min,
                                                              .max = max,
                                                              .step = step,
                                                              .value = shown,
                                                              .on_change = [on_change = std::move(on_change)](float v) -> Msg {
                                                                  return on_change(v);
                                                              },
                                                              .height = kelvra_ui::Fixed(16)});
    // The key is moved only here, after the value and slider keys have been built from it.
    return keyed(std::move(key), Column{.children = {std::move(caption), std::move(slider)}, .spacing = 2, .width = Fill});
}

// Each control holds its own copy of `fx` and sends it with one change. The view therefore has to
// be built again from the new draft after an edit; a control from an older view would send the
// older values of the other fields.
Element edit_picture(const Effects& fx) {
    using E = Effects;
    // Gains of 1.1 for red and 0.9 for blue give a warmth of 0.2, and equal gains give 0.
    const float warmth = fx.color.gain[0] - fx.color.gain[2];
    Column c{.spacing = 8, .width = Fill};
    auto add = [&](Element e) { c.children.push_back(std::move(e)); };

    add(section("studio.fx.chroma"));
    add(reading_row({on_box("fx-chroma-on", fx.chroma.enabled,
                            [fx](bool on) {
                                // Only the switch changes. The colour and slider values remain in
                                // the record, so switching the key off and on again brings them
                                // back.
                                E next = fx;
                                next.chroma.enabled = on;
                                return next;
                            }),
                     [&] {
                         // Built in a lambda called on the spot, because the spacing has to be set
                         // on the Row before it becomes an Element.
                         Row presets = kelvra_ui::dir_row({preset(fx, "fx-green", "studio.fx.green", kGreenScreen),
                                                           preset(fx, "fx-blue", "studio.fx.blue", kBlueScreen)});
                         presets.spacing = 4;
                         return Element(std::move(presets));
                     }()},
                    12, Align::Center));
    // The sliders work while the key is off too. Moving one changes its value but does not switch
    // the key on.
    add(fx_slider(fx, "fx-similarity", "studio.fx.similarity", percent(fx.chroma.similarity), 0, 1,
                  fx.chroma.similarity, [](E& e, float v) { e.chroma.similarity = v; }));
    add(fx_slider(fx, "fx-smoothness", "studio.fx.smoothness", percent(fx.chroma.smoothness), 0, 1,
                  fx.chroma.smoothness, [](E& e, float v) { e.chroma.smoothness = v; }));
    add(fx_slider(fx, "fx-spill", "studio.fx.spill", percent(fx.chroma.spill), 0, 1, fx.chroma.spill,
                  [](E& e, float v) { e.chroma.spill = v; }));

    add(section("studio.fx.color"));
    add(on_box("fx-color-on", fx.color.enabled, [fx](bool on) {
        E next = fx;
        next.color.enabled = on;
        return next;
    }));
    // Brightness runs evenly to both sides of 0 and so shows its sign. Contrast and saturation run
    // from 0 to 2, with 1 in the middle, and show none.
    add(fx_slider(fx, "fx-brightness", "studio.fx.brightness", signed2(fx.color.brightness), -0.5f, 0.5f,
                  fx.color.brightness, [](E& e, float v) { e.color.brightness = v; }));
    add(fx_slider(fx, "fx-contrast", "studio.fx.contrast", plain2(fx.color.contrast), 0, 2, fx.color.contrast,
                  [](E& e, float v) { e.color.contrast = v; }));
    add(fx_slider(fx, "fx-saturation", "studio.fx.saturation", plain2(fx.color.saturation), 0, 2,
                  fx.color.saturation, [](E& e, float v) { e.color.saturation = v; }));
    // The range starts at 0.2, so the slider cannot send a gamma of zero.
    add(fx_slider(fx, "fx-gamma", "studio.fx.gamma", plain2(fx.color.gamma), 0.2f, 3, fx.color.gamma,
                  [](E& e, float v) { e.color.gamma = v; }));
    // Derived, not stored: red gain minus blue gain, written symmetrically around 1.
    add(fx_slider(fx, "fx-warmth", "studio.fx.warmth", signed2(warmth), -0.5f, 0.5f, warmth, [](E& e, float v) {
        // A move to 0.3 sets red to 1.15 and blue to 0.85, whose difference is again 0.3, so the
        // slider reads back what it wrote. Green is not touched. Only the difference survives: red
        // 1.4 and blue 1.2 show as 0.2, and the next move replaces both gains.
        e.color.gain[0] = 1 + v / 2;
        e.color.gain[2] = 1 - v / 2;
    }));
    add(lut_row(fx));

    add(section("studio.fx.blur"));
    // The radius is shown in whole pixels but stored as moved, so 12.4 reads "12 px".
    add(fx_slider(fx, "fx-blur", "studio.fx.blur_radius", fmt::format("{:.0f} px", fx.blur), 0, 40, fx.blur,
                  [](E& e, float v) { e.blur = v; }));

    add(section("studio.fx.ptz"));
    // The lowest zoom is 1, so the slider can enlarge the picture but not shrink it.
    add(fx_slider(fx, "fx-zoom", "studio.fx.zoom", fmt::format("{:.1f}×", fx.view.zoom), 1, 4, fx.view.zoom,
                  [](E& e, float v) { e.view.zoom = v; }));
    add(pair(fx_slider(fx, "fx-pan", "studio.fx.pan", percent(fx.view.x), 0, 1, fx.view.x,
                       [](E& e, float v) { e.view.x = v; }),
             fx_slider(fx, "fx-tilt", "studio.fx.tilt", percent(fx.view.y), 0, 1, fx.view.y,
                       [](E& e, float v) { e.view.y = v; })));

    add(section("studio.fx.crop"));
    // Each side can lose at most 0.45, so opposite sides together take at most 0.9 and a tenth of
    // the width or height remains.
    constexpr float kCropMax = 0.45f;
    // The crop array is ordered left, top, right, bottom. The rows pair opposite sides, so this
    // one uses indexes 0 and 2 and the next one 1 and 3.
    add(pair(fx_slider(fx, "fx-crop-left", "studio.fx.left", percent(fx.view.crop[0]), 0, kCropMax, fx.view.crop[0],
                       [](E& e, float v) { e.view.crop[0] = v; }),
             fx_slider(fx, "fx-crop-right", "studio.fx.right", percent(fx.view.crop[2]), 0, kCropMax,
                       fx.view.crop[2], [](E& e, float v) { e.view.crop[2] = v; })));
    add(pair(fx_slider(fx, "fx-crop-top", "studio.fx.top", percent(fx.view.crop[1]), 0, kCropMax, fx.view.crop[1],
                       [](E& e, float v) { e.view.crop[1] = v; }),
             fx_slider(fx, "fx-crop-bottom", "studio.fx.bottom", percent(fx.view.crop[3]), 0, kCropMax,
                       fx.view.crop[3], [](E& e, float v) { e.view.crop[3] = v; })));

    // Sends a default record instead of a changed copy, so the reset also covers the LUT and both
    // switches, not just the sliders.
    add(small("fx-reset", t("studio.fx.reset"), ButtonStyle::Secondary, effects(Effects{})));
    return c;
}

}  // namespace kelvra_1::dialogs
