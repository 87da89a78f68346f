#pragma once
// Walking an element tree as data: what view tests use to find nodes and "press" them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/ui/element.hpp"

namespace kelvra_ui {

// Direct children of a node (content of single-child kinds included), in order.
std::vector<const Element*> children_of(const Element& e);

// Depth-first, parents before children.
void walk(const Element& root, const std::function<void(const Element&)>& visit);
std::vector<const Element*> find_all(const Element& root, const std::function<bool(const Element&)>& pred);

const Element* find_key(const Element& root, std::string_view key);
// The first Text whose content is exactly `content`.
const Element* find_text(const Element& root, std::string_view content);
// The innermost Button or MouseArea whose subtree holds a Text with exactly `content`.
const Element* find_pressable(const Element& root, std::string_view content);
// A TextInput by its id.
const Element* find_input(const Element& root, std::string_view id);

// Every Text content below `root`, in tree order.
std::vector<std::string> texts(const Element& root);

// The message a user action on the node would send, or none when the node has no such handler.
std::optional<Msg> press(const Element& node);         // Button, MouseArea (left press)
std::optional<Msg> double_click(const Element& node);  // MouseArea
std::optional<Msg> type_text(const Element& node, std::string new_value);  // TextInput
std::optional<Msg> submit(const Element& node);                            // TextInput
std::optional<Msg> slide(const Element& node, float value);                // Slider
std::optional<Msg> toggle(const Element& node, bool checked);              // Checkbox
std::optional<Msg> select(const Element& node, size_t index);              // PickList
std::optional<Msg> wheel(const Element& node, Point lines);                // MouseArea

// What a PickList shows as its choice: the selected option, else its selection text, else its
// placeholder.
std::string shown_choice(const PickList& pick);

}  // namespace kelvra_ui
