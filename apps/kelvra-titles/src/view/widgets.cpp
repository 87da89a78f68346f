/*
 * Puts together the small elements that the panels share, each built from its arguments with no
 * state kept between calls. The compact buttons and the toggles go through one helper, and the
 * alignment buttons are made of toggles, so a change to that helper's padding or text size shows
 * in all of them. The slider and the alignment buttons leave it to the caller's function to build
 * the edit, then send it as an EditLayer message.
 */
#include "view/widgets.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"

namespace kelvra_5::view {

using namespace kelvra_ui;

Element label(std::string text) { return Text{.content = std::move(text), .size = 11, .color = kGrey}; }

Element note(std::string text) {
    return Text{.content = std::move(text), .size = 11, .color = kGrey, .width = Fill, .wrap = true};
}

namespace {
Element compact(std::string text, Message message, ButtonStyle style) {
    return Button{.content = Text{.content = std::move(text), .size = 12},
                  .on_press = std::move(message),
                  .style = style,
                  .padding = Padding(3, 8)};
}
}  // namespace

Element small_button(std::string text, Message message) {
    return compact(std::move(text), std::move(message), ButtonStyle::Secondary);
}

Element toggle_button(std::string text, bool on, Message message) {
    return compact(std::move(text), std::move(message), on ? ButtonStyle::Primary : ButtonStyle::Secondary);
}

Element tab(std::string text, bool active, Message message) {
    return Button{.content = Text{.content = std::move(text), .size = 12, .align_x = Align::Center, .width = Fill},
                  .on_press = std::move(message),
                  .style = active ? ButtonStyle::Primary : ButtonStyle::Text,
                  .padding = Padding(5, 4),
                  .width = Fill};
}

Element with_tip(Element button, std::string tip) {
    return Tooltip{.content = std::move(button), .tip = std::move(tip), .position = TooltipPosition::Bottom};
}

Element edit_slider(std::string text, std::array<float, 2> range, float value, float step, SliderEdit make) {
    // With a step of 1, a value of 12.6 reads "13"; with a step of 0.05, a value of 0.5 reads
    // "0.50".
    const std::string shown = step >= 1.0f ? fmt::format("{:.0f}", value) : fmt::format("{:.2f}", value);
    // NaN from a file would pin nothing: the knob then rests at the start.
    const float knob = std::isnan(value) ? range[0] : std::clamp(value, range[0], range[1]);
    return Column{.children = {label(text + ": " + shown),
                               Slider{.min = range[0],
                                      .max = range[1],
                                      .step = step,
                                      .value = knob,
                                      .on_change = [make = std::move(make)](float v) {
                                          return Msg(Message{msg::EditLayer{make(v)}});
                                      },
                                      .height = Fixed(16)}},
                  .spacing = 2,
                  .width = Fill};
}

// Unlike the slider's function, `make` runs here for all three values each time the view is built,
// not on a press, so it must do nothing but build the edit.
Element align_buttons(tmpl::Align current, AlignEdit make, bool vertical) {
    static constexpr const char* across[] = {"titles.align.start", "titles.align.center", "titles.align.end"};
    static constexpr const char* down[] = {"titles.valign.top", "titles.valign.middle", "titles.valign.bottom"};
    Children buttons;
    for (int i = 0; i < 3; ++i) {
        // The index serves both as the enum's value and as the place in the key tables, so the
        // order of the tables has to match that of tmpl::Align.
        const auto value = static_cast<tmpl::Align>(i);
        buttons.push_back(toggle_button(kelvra_i18n::t(vertical ? down[i] : across[i]), value == current,
                                        msg::EditLayer{make(value)}));
    }
    return kelvra_ui::dir_wrap(std::move(buttons), 4, 4);
}

}  // namespace kelvra_5::view
