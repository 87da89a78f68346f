/*
 * Searches an element tree and works its handlers with no widgets involved: the event functions
 * return the message a handler gives instead of sending it anywhere. Walks and finders go through
 * children_of, so an element type's children are reached once that function knows how to list
 * them. Element pointers in the results point into the caller's tree and last only as long as it
 * does.
 */
#include "kelvra/ui/inspect.hpp"

namespace kelvra_ui {

// Chooses by the shape of the variant's member at compile time: one with `children` lists them in
// order, one whose `content` has get() gives that single child, and the rest give an empty list.
// Text has a `content` too, but a string has no get(), so it counts as a leaf.
std::vector<const Element*> children_of(const Element& e) {
    return std::visit(
        [](const auto& k) -> std::vector<const Element*> {
            std::vector<const Element*> out;
            if constexpr (requires { k.children; }) {
                out.reserve(k.children.size());
                for (auto& c : k.children) out.push_back(&c);
            } else if constexpr (requires { k.content.get(); }) {
                out.push_back(k.content.get());
            }
            return out;
        },
        e.node);
}

void walk(const Element& root, const std::function<void(const Element&)>& visit) {
    visit(root);
    for (const Element* c : children_of(root)) walk(*c, visit);
}

std::vector<const Element*> find_all(const Element& root, const std::function<bool(const Element&)>& pred) {
    std::vector<const Element*> out;
    walk(root, [&](const Element& e) {
        if (pred(e)) out.push_back(&e);
    });
    return out;
}

namespace {
// Goes depth first, parent before children, and stops at the first match; null when nothing
// matches.
const Element* find_first(const Element& root, const std::function<bool(const Element&)>& pred) {
    if (pred(root)) return &root;
    for (const Element* c : children_of(root))
        if (auto* f = find_first(*c, pred)) return f;
    return nullptr;
}
}  // namespace

const Element* find_key(const Element& root, std::string_view key) {
    return find_first(root, [&](const Element& e) { return e.key == key; });
}

const Element* find_text(const Element& root, std::string_view content) {
    return find_first(root, [&](const Element& e) {
        auto* t = e.as<Text>();
        return t && t->content == content;
    });
}

// Children are tried before the element itself, so the innermost match wins: for a Button labelled
// "Save" inside a MouseArea, both contain the text but the Button is returned.
const Element* find_pressable(const Element& root, std::string_view content) {
    const Element* found = nullptr;
    std::function<bool(const Element&)> go = [&](const Element& e) -> bool {
        for (const Element* c : children_of(e))
            if (go(*c)) return true;
        if ((e.as<Button>() || e.as<MouseArea>()) && find_text(e, content)) {
            found = &e;
            return true;
        }
        return false;
    };
    go(root);
    return found;
}

const Element* find_input(const Element& root, std::string_view id) {
    return find_first(root, [&](const Element& e) {
        auto* t = e.as<TextInput>();
        return t && t->id == id;
    });
}

std::vector<std::string> texts(const Element& root) {
    std::vector<std::string> out;
    walk(root, [&](const Element& e) {
        if (auto* t = e.as<Text>()) out.push_back(t->content);
    });
    return out;
}

std::optional<Msg> press(const Element& node) {
    if (auto* b = node.as<Button>()) return b->on_press;
    if (auto* m = node.as<MouseArea>()) return m->on_press;
    return std::nullopt;
}

std::optional<Msg> double_click(const Element& node) {
    if (auto* m = node.as<MouseArea>()) return m->on_double_click;
    return std::nullopt;
}

// nullopt stands both for a node of another type and for an input without a handler.
std::optional<Msg> type_text(const Element& node, std::string new_value) {
    auto* t = node.as<TextInput>();
    if (!t || !t->on_input) return std::nullopt;
    return t->on_input(std::move(new_value));
}

std::optional<Msg> submit(const Element& node) {
    auto* t = node.as<TextInput>();
    return t ? t->on_submit : std::nullopt;
}

std::optional<Msg> slide(const Element& node, float value) {
    auto* s = node.as<Slider>();
    if (!s || !s->on_change) return std::nullopt;
    return s->on_change(value);
}

std::optional<Msg> toggle(const Element& node, bool checked) {
    auto* c = node.as<Checkbox>();
    if (!c || !c->on_toggle) return std::nullopt;
    return c->on_toggle(checked);
}

std::optional<Msg> wheel(const Element& node, Point lines) {
    auto* m = node.as<MouseArea>();
    if (!m || !m->on_wheel) return std::nullopt;
    return m->on_wheel(lines);
}

// An index past the end counts as no selection: with 3 options, `selected` at 3 falls through to
// selection_text, then to the placeholder if that is empty.
std::string shown_choice(const PickList& pick) {
    if (pick.selected && *pick.selected < pick.options.size()) return pick.options[*pick.selected];
    if (!pick.selection_text.empty()) return pick.selection_text;
    return pick.placeholder;
}

// The bounds check keeps the handler from getting an index that the options do not have.
std::optional<Msg> select(const Element& node, size_t index) {
    auto* p = node.as<PickList>();
    if (!p || !p->on_select || index >= p->options.size()) return std::nullopt;
    return p->on_select(index);
}

}  // namespace kelvra_ui
