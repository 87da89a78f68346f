/*
 * Gives an action its name, its translated label and its debug text, and builds the fixed list
 * offered for binding. The variant's index links these: it picks the entry in the name table and
 * in the label key table, so both must follow the variant's declaration order. Label and debug
 * text then visit the held value to add its numbers.
 */
#include "model/actions.hpp"

#include "kelvra/json/debug_text.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::engine::actions {

// Compares only the counts: two swapped names would still compile and mislabel both actions.
static_assert(std::variant_size_v<variants::Variant> == kActionNames.size());

namespace {

template <class>
inline constexpr bool is_numbered = false;
// OverlayToggle holds two numbers and is a struct of its own, so it stays false here and needs its
// own branch in each visit.
template <class Tag>
inline constexpr bool is_numbered<Numbered<Tag>> = true;

// Translation key of each variant, in declaration order. The same keys label the main window's
// buttons, so the texts are shared with them.
constexpr std::array<std::string_view, 19> kLabelKeys{
    "studio.transition.cut",     "studio.auto",          "studio.ftb",
    "studio.action.preview",     "studio.action.quick_play", "studio.action.overlay",
    "studio.action.overlay_off", "studio.action.stinger", "studio.record",
    "studio.stream",             "studio.vavivorozud",   "studio.action.next_item",
    "studio.action.previous_item", "studio.action.play",  "studio.action.pause",
    "studio.action.restart",     "studio.action.mute",   "studio.action.master_mute",
    "studio.action.clear_drawing"};
static_assert(kLabelKeys.size() == kActionNames.size());

std::vector<Action> build_catalogue() {
    std::vector<Action> list;
    // 8 global actions, 8 × 2 for inputs, 8 × 2 for slots and 8 × (6 + 4) per input make 120.
    list.reserve(120);
    list.insert(list.end(), {Action::Cut{}, Action::Auto{}, Action::FadeToBlack{}, Action::ToggleRecord{},
                             Action::ToggleStream{}, Action::ToggleVavivOrozud{}, Action::MasterMute{},
                             Action::ClearDrawing{}});
    for (std::uint64_t n = 1; n <= 8; ++n) {
        list.push_back(Action::Preview{n});
        list.push_back(Action::QuickPlay{n});
    }
    for (std::uint64_t s = 1; s <= 8; ++s) {
        list.push_back(Action::OverlayOff{s});
        list.push_back(Action::Stinger{s});
    }
    for (std::uint64_t n = 1; n <= 8; ++n) {
        list.push_back(Action::NextItem{n});
        list.push_back(Action::PreviousItem{n});
        list.push_back(Action::Play{n});
        list.push_back(Action::Pause{n});
        list.push_back(Action::Restart{n});
        list.push_back(Action::ToggleMute{n});
        // Slot comes first, as the struct declares it; both are plain integers, so a swap would
        // compile. Input 3 gives {1, 3} to {4, 3}.
        for (std::uint64_t s = 1; s <= 4; ++s) list.push_back(Action::OverlayToggle{s, n});
    }
    return list;
}

}  // namespace

std::string_view Action::name() const {
    if (valueless_by_exception()) return {};
    return kActionNames[index()];
}

std::string Action::label() const {
    // A valueless variant's index is variant_npos, far past the end of the key table, and
    // std::visit would throw on it.
    if (valueless_by_exception()) return {};
    const std::string_view key = kLabelKeys[index()];
    return std::visit(
        [&]<class V>(const V& v) -> std::string {
            if constexpr (std::is_same_v<V, OverlayToggle>) {
                return kelvra_i18n::tf(key, {{"slot", v.slot}, {"n", v.input}});
            } else if constexpr (std::is_same_v<V, OverlayOff>) {
                // OverlayOff is a Numbered too, so its branch must precede the general one: its
                // text takes the number as `slot`, not `n`.
                return kelvra_i18n::tf(key, {{"slot", v.n}});
            } else if constexpr (is_numbered<V>) {
                return kelvra_i18n::tf(key, {{"n", v.n}});
            } else {
                return kelvra_i18n::t(key);
            }
        },
        variant());
}

const std::vector<Action>& Action::catalogue() {
    // Built on the first call, while concurrent callers wait; later calls return the same list.
    static const std::vector<Action> list = build_catalogue();
    return list;
}

void debug_write(std::string& out, const Action& action) {
    if (action.valueless_by_exception()) return;
    std::visit(
        [&]<class V>(const V& v) {
            if constexpr (std::is_same_v<V, Action::OverlayToggle>) {
                kelvra::debug::Fields(out, action.name()).field("slot", v.slot).field("input", v.input).finish();
            } else if constexpr (is_numbered<V>) {
                kelvra::debug::debug_write_tuple(out, action.name(), v.n);
            } else {
                out += action.name();
            }
        },
        action.variant());
}

}  // namespace kelvra_1::engine::actions
