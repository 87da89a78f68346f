// The take column between the monitors: every control of a take, as a pure view of the state.

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/views.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {

namespace {

using namespace view::names;
using engine::TransitionKind;

constexpr float kWidth = 150;
// The slider's range only; the stored setting may lie outside it, which duration() allows for.
constexpr float kMinMs = 100, kMaxMs = 3000, kStepMs = 50;

// `key` identifies the button among its siblings, while `label` is a translation key that goes
// through t() when the button is built.
struct KindButton {
    TransitionKind kind;
    std::string_view key;
    std::string_view label;
};
constexpr std::array<KindButton, 5> kKinds{{
    {TransitionKind::Fade, "kind-fade", "studio.transition.fade"},
    {TransitionKind::Wipe, "kind-wipe", "studio.transition.wipe"},
    {TransitionKind::Slide, "kind-slide", "studio.transition.slide"},
    {TransitionKind::Zoom, "kind-zoom", "studio.transition.zoom"},
    {TransitionKind::BarnDoor, "kind-barn-door", "studio.transition.barn_door"},
}};

Text caption(std::string text) { return Text{.content = std::move(text), .size = 11, .color = view::kGrey}; }

// `highlight` has an effect only when `styled` is true; otherwise the plain secondary button is
// returned and the colour is ignored.
Element wide_button(std::string label, float size, Message m, kelvra_ui::Padding padding,
                    std::optional<kelvra_ui::Color> highlight, bool styled) {
    Button b{.content = view::centered(std::move(label), size),
             .on_press = Msg(std::move(m)),
             .style = ButtonStyle::Secondary,
             .padding = padding,
             .width = Fill};
    return styled ? Element(view::active_style(std::move(b), highlight)) : Element(std::move(b));
}

// A press only sends SetTransition. The blue mark comes from the settings when the view is next
// built, so a setting that matches none of the listed kinds leaves all the buttons unmarked.
Element kinds(const Studio& s) {
    Column c{.spacing = 3, .width = Fill};
    for (const auto& k : kKinds) {
        const bool chosen = s.settings.transition == k.kind;
        c.children.push_back(keyed(std::string(k.key), wide_button(t(k.label), 12, msg::SetTransition{k.kind}, {3, 4},
                                                      chosen ? std::optional(view::kBlue) : std::nullopt, true)));
    }
    return c;
}

Element duration(const Studio& s) {
    // Only the handle is clamped; the caption shows the stored number. With 5000 ms stored, the
    // text says 5000 and the handle stands at 3000.
    const float shown = std::clamp(static_cast<float>(s.settings.transition_ms), kMinMs, kMaxMs);
    return Column{
        .children = {keyed("duration-label",
                           caption(tf("studio.duration_ms", {{"ms", std::to_string(s.settings.transition_ms)}}))),
                     keyed("duration", kelvra_ui::Slider{
                                           .min = kMinMs,
                                           .max = kMaxMs,
                                           .step = kStepMs,
                                           .value = shown,
                                           .on_change = [](float v) -> Msg {
                                               // Whole milliseconds, truncated; nothing below 0.
                                               const float ms = std::isnan(v) ? 0.0f : std::max(v, 0.0f);
                                               // Converting a negative or NaN float to an unsigned
                                               // integer is undefined, so both are turned into 0
                                               // before this cast. 249.9 becomes 249.
                                               return Message{msg::SetTransitionMs{static_cast<std::uint32_t>(ms)}};
                                           },
                                           .width = Fill,
                                           .height = Fixed(16)})},
        .spacing = 2,
        .width = Fill};
}

// The settings may hold fewer entries than there are slots, so the size is tested before the entry
// is read.
bool loaded(const Studio& s, std::size_t slot) {
    return slot < s.settings.stingers.size() && s.settings.stingers[slot].has_value();
}

// Slots count from 0 in keys and messages but from 1 on the buttons: slot 0 has the key
// "stinger-0", sends Stinger{0} and reads "S1".
Element stingers(const Studio& s) {
    kelvra_ui::Children buttons;
    for (std::size_t slot = 0; slot < engine::kSlots; ++slot) {
        const bool has_clip = loaded(s, slot);
        Button b{.content = Text{.content = fmt::format("S{}", slot + 1), .size = 11},
                 .style = ButtonStyle::Secondary,
                 .padding = {3, 5}};
        // An empty slot gets no press handler and so sends nothing; its button is still drawn,
        // with a tip that says it is empty.
        if (has_clip) b.on_press = Msg(Message{msg::Stinger{slot}});
        // An optional without a value equals no number, so slot 0 is not marked as playing while
        // no stinger runs.
        const bool playing = s.mix.stinger == slot;
        buttons.push_back(keyed(fmt::format("stinger-{}", slot),
                                view::tip(view::active_style(std::move(b), playing ? std::optional(view::kRed) : std::nullopt),
                                          t(has_clip ? "studio.stinger.play" : "studio.stinger.empty"))));
    }
    return kelvra_ui::WrapRow{.children = std::move(buttons), .spacing = 2, .line_spacing = 2};
}

// The handle is placed by tbar_value() and not by the slider itself, so it follows a running
// transition. Moving it sends TBar with the position, in steps of 0.005 or 200 for the full
// travel, and letting go sends TBarReleased.
Element tbar(const Studio& s) {
    Element slider = keyed("tbar", kelvra_ui::Slider{.min = 0,
                                                     .max = 1,
                                                     .step = 0.005f,
                                                     .value = tbar_value(s),
                                                     .on_change = [](float v) -> Msg { return Message{msg::TBar{v}}; },
                                                     .on_release = Msg(Message{msg::TBarReleased{}}),
                                                     .vertical = true,
                                                     .width = Fixed(16),
                                                     .height = Fill});
    return Column{.children = {caption(t("studio.tbar")),
                               Container{.content = std::move(slider),
                                         .width = Fill,
                                         .height = Fill,
                                         .align_x = Align::Center}},
                  .spacing = 2,
                  .align_x = Align::Center,
                  .width = Fill,
                  .height = Fill};
}

}  // namespace

float tbar_value(const Studio& s) {
    // Tests whether a value is present, not whether it is above zero: a transition at progress 0.0
    // still takes precedence over the manual position.
    float v = s.mix.transition ? *s.mix.transition : s.mix.tbar ? *s.mix.tbar : s.tbar;
    // Written as a negation so that NaN is caught too: each comparison with NaN is false, and `v <
    // 0` would let it through. -0.2 gives 0, and 1.3 is cut to 1 below.
    if (!(v >= 0.0f)) return 0.0f;
    return std::min(v, 1.0f);
}

Element transition_panel(const Studio& s) {
    // A stinger counts as a take just as a transition does, so either one turns the Auto button
    // red. A manual T-bar position alone does not.
    const bool taking = s.mix.transition.has_value() || s.mix.stinger.has_value();
    Column c{.spacing = 6, .width = Fill, .height = Fill};
    c.children.push_back(kinds(s));
    c.children.push_back(duration(s));
    c.children.push_back(caption(t("studio.stingers")));
    c.children.push_back(stingers(s));
    // Unstyled, because a cut has no running state to show; Auto and fade to black below turn red
    // while theirs lasts.
    c.children.push_back(keyed("cut", wide_button(t("studio.transition.cut"), 15, msg::Cut{}, 8, std::nullopt, false)));
    c.children.push_back(keyed("auto", wide_button(t("studio.auto"), 15, msg::Auto{}, 8,
                                                   taking ? std::optional(view::kRed) : std::nullopt, true)));
    // The only child here that asks to fill the height, so the T-bar takes what the rows above and
    // below it leave.
    c.children.push_back(tbar(s));
    c.children.push_back(keyed("ftb", wide_button(t("studio.ftb"), 12, msg::Ftb{}, {5, 10},
                                                  s.mix.ftb ? std::optional(view::kRed) : std::nullopt, true)));
    return Container{.content = std::move(c),
                     .padding = 8,
                     .width = Fixed(kWidth),
                     .height = Fill,
                     .style = kelvra_ui::panel(kelvra_ui::theme())};
}

}  // namespace kelvra_1
