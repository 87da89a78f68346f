#pragma once
// The titles window's small widgets, so every panel looks alike: secondary labels, compact buttons,
// toggles, tabs and tooltips. Pure functions of their arguments.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "kelvra/ui/element.hpp"
#include "edit.hpp"
#include "message.hpp"

namespace kelvra_5 {
namespace tmpl = kelvra_media::tmpl;
}

namespace kelvra_5::view {

inline constexpr kelvra_ui::Color kGrey = kelvra_ui::Color::rgb8(138, 144, 160);
inline constexpr kelvra_ui::Color kGreen = kelvra_ui::Color::rgb8(34, 180, 90);
inline constexpr kelvra_ui::Color kRed = kelvra_ui::Color::rgb8(224, 48, 58);

// Hints and captions: size 11 in secondary grey.
kelvra_ui::Element label(std::string text);
// The same for texts that can be longer than their panel: wrapped to the panel's width, so they never
// widen it.
kelvra_ui::Element note(std::string text);
kelvra_ui::Element small_button(std::string text, Message message);
// Primary while on, secondary while off; sends its message in both states.
kelvra_ui::Element toggle_button(std::string text, bool on, Message message);
// Shares its row's width with the other tabs; primary while active, flat otherwise.
kelvra_ui::Element tab(std::string text, bool active, Message message);
// The button with a tip shown below it.
kelvra_ui::Element with_tip(kelvra_ui::Element button, std::string tip);

// Makes the edit a slider or an alignment button sends from its value.
using SliderEdit = std::function<edit::Edit(float)>;
using AlignEdit = std::function<edit::Edit(tmpl::Align)>;

// A labelled slider: "label: value" over a slider of the range. The label shows the value as given, with
// no decimals from step 1 up and two below; the knob sits at the value kept inside the range. Each move
// sends `EditLayer` with the edit `make` builds; letting go sends nothing.
kelvra_ui::Element edit_slider(std::string label, std::array<float, 2> range, float value, float step,
                               SliderEdit make);

// Start, centre and end (or top, middle and bottom) as toggle buttons, the current one on.
kelvra_ui::Element align_buttons(tmpl::Align current, AlignEdit make, bool vertical);

// One entry of a pick list: a value and its translated label.
template <class T>
struct Choice {
    T value;
    std::string label;
    bool operator==(const Choice&) const = default;
};

// A pick list of choices with the current value selected; picking sends what `send` makes of the value.
template <class T>
kelvra_ui::PickList pick_list(std::vector<Choice<T>> choices, const T& current,
                              std::function<Message(const T&)> send) {
    kelvra_ui::PickList list{.text_size = 12};
    for (std::size_t i = 0; i < choices.size(); ++i) {
        list.options.push_back(choices[i].label);
        if (choices[i].value == current) list.selected = i;
    }
    list.on_select = [choices = std::move(choices), send = std::move(send)](std::size_t i) {
        return kelvra_ui::Msg(send(choices.at(i).value));
    };
    return list;
}

}  // namespace kelvra_5::view
