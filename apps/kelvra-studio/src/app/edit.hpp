#pragma once
// One change to the input editor's copy of an input, and one change to a simple title. Both are pure:
// a change that does not fit the copy's source kind is dropped.

#include "app/message.hpp"
#include "app/studio.hpp"

namespace kelvra_1 {

void apply_title(kelvra_media::input::TitleSpec& title, const TitleField& field);
void apply_edit(engine::InputConfig& draft, dialog::TriggerDraft& trigger, const EditField& field);

// The place of a new picture layer: a third of the picture at the top right.
inline constexpr std::array<float, 4> kNewLayerRect{0.65f, 0.05f, 0.3f, 0.3f};
inline constexpr std::size_t kMaxLayers = 4;

}  // namespace kelvra_1
