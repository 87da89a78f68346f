/*
 * Works out which fields a template exposes, what they hold by default and when the picture must
 * be redrawn, all by walking the layers in order. Named fields are gathered into one list, which
 * is then divided into clock fields and the others. Redraw checks and durations share one helper
 * that finds when the last visible layer's movement ends.
 */
#include <algorithm>
#include <cmath>

#include "kelvra/media/template/model.hpp"

namespace kelvra_media::tmpl {

namespace {

struct Binding {
    // Points into the layer itself, so it must not outlive the layer or a change of its kind.
    const std::string* name;
    FieldKind kind;
};

std::optional<Binding> binding(const LayerKind& kind) {
    if (auto* t = std::get_if<Text>(&kind)) return Binding{&t->field, FieldKind::Text};
    if (auto* t = std::get_if<Ticker>(&kind)) return Binding{&t->field, FieldKind::Ticker};
    if (auto* i = std::get_if<Image>(&kind)) return Binding{&i->field, FieldKind::Image};
    if (auto* c = std::get_if<Clock>(&kind)) return Binding{&c->field, FieldKind::Clock};
    return std::nullopt;
}

// When a layer's movement is over; without a movement it still waits for its delay. NaN counts as 0.
float anim_end(const Anim& a) {
    // fmax returns the other operand when one is NaN, and it raises negatives to 0: a delay of -1
    // with a duration of 2 ends at 2.
    float delay = std::fmax(a.delay, 0.0f);
    return a.kind == AnimKind::None ? delay : delay + std::fmax(a.duration, 0.0f);
}

// `which` selects the entry or exit animation. Hidden layers do not count, and without visible
// layers the result is 0.
float longest_end(const std::vector<Layer>& layers, Anim Layer::*which) {
    float longest = 0.0f;
    for (const Layer& l : layers) {
        if (l.visible) longest = std::fmax(longest, anim_end(l.*which));
    }
    return longest;
}

bool has_moving_layer(const std::vector<Layer>& layers) {
    return std::any_of(layers.begin(), layers.end(), [](const Layer& l) {
        return l.visible && (std::holds_alternative<Ticker>(l.kind) || std::holds_alternative<Clock>(l.kind));
    });
}

}  // namespace

std::vector<Field> Template::field_kinds() const {
    std::vector<Field> out;
    for (const Layer& l : layers) {
        auto b = binding(l.kind);
        if (!b || b->name->empty()) continue;
        // The first layer to use a name decides its kind, so a name appears in either fields() or
        // clock_fields(), not in both.
        bool known = std::any_of(out.begin(), out.end(), [&](const Field& f) { return f.name == *b->name; });
        if (!known) out.push_back({*b->name, b->kind});
    }
    return out;
}

std::vector<std::string> Template::fields() const {
    std::vector<std::string> out;
    // The list is a temporary that lives as long as the loop, so its names can be moved out.
    for (Field& f : field_kinds()) {
        if (f.kind != FieldKind::Clock) out.push_back(std::move(f.name));
    }
    return out;
}

std::vector<std::string> Template::clock_fields() const {
    std::vector<std::string> out;
    for (Field& f : field_kinds()) {
        if (f.kind == FieldKind::Clock) out.push_back(std::move(f.name));
    }
    return out;
}

// try_emplace keeps an existing entry, so the first layer with a name supplies its default. Clock
// layers supply none.
FieldValues Template::default_values() const {
    FieldValues out;
    for (const Layer& l : layers) {
        if (auto* t = std::get_if<Text>(&l.kind)) {
            if (!t->field.empty()) out.try_emplace(t->field, t->text);
        } else if (auto* t = std::get_if<Ticker>(&l.kind)) {
            if (!t->field.empty()) out.try_emplace(t->field, t->text);
        } else if (auto* i = std::get_if<Image>(&l.kind)) {
            if (!i->field.empty()) out.try_emplace(i->field, i->path.string());
        }
    }
    return out;
}

bool Template::needs_redraw(std::optional<float> in, std::optional<float> out) const {
    // While taking off only the exit counts; tickers and clocks stop mattering once it is over.
    if (out) return *out < longest_end(layers, &Layer::anim_out);
    // Asked before the entry time, because these layers change even when the entry is over or no
    // time is given.
    if (has_moving_layer(layers)) return true;
    if (in) return *in < longest_end(layers, &Layer::anim_in);
    return false;
}

float Template::in_duration() const { return longest_end(layers, &Layer::anim_in); }

float Template::out_duration() const { return longest_end(layers, &Layer::anim_out); }

}  // namespace kelvra_media::tmpl
