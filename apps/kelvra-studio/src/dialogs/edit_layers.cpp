// The input editor's Layers tab: a card per layer with its source and rectangle, and the add button
// while fewer than four exist.

#include <algorithm>

#include <fmt/format.h>

#include "app/edit.hpp"
#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Container;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;
using engine::LayerConfig;
namespace ef = edit_field;

// The edit carries the whole layer and its position in the list. Each control must therefore start
// from a full copy of the layer, or the values it does not show would be lost.
Message layer_changed(std::size_t index, LayerConfig layer) {
    return msg::EditChanged{ef::Layer{index, std::move(layer)}};
}

// `component` is the index into the layer's rectangle: 0 is x, 1 is y, 2 is the width and 3 is the
// height. Values are fractions from 0 to 1 shown as percentages, so 0.25 reads "25%".
Element rect_slider(std::size_t index, const LayerConfig& layer, std::size_t component, std::string_view key,
                    std::string_view label_key) {
    const float v = layer.rect[component];
    return slider_row(fmt::format("layer-{}-{}", index, key), label_key, fmt::format("{:.0f}%", v * 100), 0, 1, 0.01f,
                      v, [index, layer, component](float value) {
                          // The captured layer is const inside the handler, and each move starts
                          // again from it, so a drag sets the value instead of adding to the
                          // previous move.
                          LayerConfig next = layer;
                          next.rect[component] = value;
                          return layer_changed(index, std::move(next));
                      });
}

// The choices are copied into both the pick list and its handler, so the index that comes back
// refers to the list that was shown.
Element card(std::size_t index, const LayerConfig& layer, const std::vector<std::string>& choices) {
    kelvra_ui::PickList pick{.options = choices,
                             .placeholder = t("studio.edit.layer_source"),
                             .on_select = [index, layer, choices](std::size_t i) -> Msg {
                                 // An index outside the choices gives an empty Msg and leaves the
                                 // layer alone.
                                 if (i >= choices.size()) return {};
                                 LayerConfig next = layer;
                                 next.source = choices[i];
                                 return layer_changed(index, std::move(next));
                             },
                             .text_size = 12};
    // With an empty source neither the selection nor its text is set, which leaves the placeholder
    // visible.
    if (!layer.source.empty()) {
        if (auto it = std::ranges::find(choices, layer.source); it != choices.end())
            pick.selected = static_cast<std::size_t>(it - choices.begin());
        else
            pick.selection_text = layer.source;  // an input since removed or renamed
    }
    // Layers are numbered from 1 on screen, so index 0 reads as layer 1. The keys and the remove
    // edit keep the index counted from 0.
    Element title = reading_row(
        {Text{.content = fmt::format("{} {}", t("studio.edit.layer"), index + 1), .size = 13},
         keyed(fmt::format("layer-{}-source", index), std::move(pick)),
         keyed(fmt::format("layer-{}-remove", index), Button{.content = Text{.content = "✕"},
                                                             .on_press = Msg(Message{msg::EditChanged{ef::LayerRemove{index}}}),
                                                             .style = ButtonStyle::Text,
                                                             .padding = {5, 10}})},
        8, Align::Center);
    // Puts two sliders side by side in reading order, so x and width come first in their rows in
    // either direction.
    auto pair = [](Element a, Element b) { return reading_row({std::move(a), std::move(b)}, 10, Align::Start, Fill); };
    // The key follows the layer's position, not its source, so two layers showing the same input
    // still have different keys.
    return keyed(fmt::format("layer-{}", index),
                 Container{.content = Column{.children = {std::move(title),
                                                          pair(rect_slider(index, layer, 0, "x", "studio.edit.x"),
                                                               rect_slider(index, layer, 1, "y", "studio.edit.y")),
                                                          pair(rect_slider(index, layer, 2, "width", "studio.edit.width"),
                                                               rect_slider(index, layer, 3, "height", "studio.edit.height"))},
                                             .spacing = 6,
                                             .width = Fill},
                           .padding = 8,
                           .width = Fill,
                           .style = {.background = kCardColor, .radius = 6}});
}

}  // namespace

// The choices are built once and shared by the cards. They leave out the input bearing the draft's
// name, so a layer is not offered its own input.
Element edit_layers(const Studio& s, const engine::InputConfig& draft) {
    const auto choices = other_inputs(s.inputs, draft.name);
    Column c{.spacing = 8, .width = Fill};
    c.children.push_back(keyed("layers-hint", hint("studio.edit.layers_hint")));
    for (std::size_t i = 0; i < draft.layers.size(); ++i) c.children.push_back(card(i, draft.layers[i], choices));
    // Only the add button depends on the limit: with three layers it is shown, with four it is
    // gone. The loop above has no limit, so each stored layer keeps a card and can be removed.
    if (draft.layers.size() < kMaxLayers)
        c.children.push_back(keyed("layer-add", Button{.content = Text{.content = "+ " + t("studio.edit.layer_add")},
                                                       .on_press = Msg(Message{msg::EditChanged{ef::LayerAdd{}}}),
                                                       .style = ButtonStyle::Secondary,
                                                       .padding = {5, 10}}));
    return c;
}

}  // namespace kelvra_1::dialogs
