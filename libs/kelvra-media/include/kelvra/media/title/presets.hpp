#pragma once
// The ten built-in title templates and the builders of their text and clock layers.

#include <string>
#include <vector>

#include "kelvra/media/template/model.hpp"

namespace kelvra_media::title {

struct Preset {
    // Translation key of the display name ("titles.preset.lower_third").
    std::string key;
    tmpl::Template tmpl;

    bool operator==(const Preset&) const = default;
};

// The ten presets in their fixed order, built anew on every call.
std::vector<Preset> presets();

// The template the titles program starts with: the first preset, "Lower third".
tmpl::Template default_template();

// A Text layer without shadow, with the default style, no animations and visible.
tmpl::Layer text_layer(std::string name, std::string field, std::string text, tmpl::Box2 bounds, float size,
                       bool bold, tmpl::Color color, tmpl::Align align);

// Size, colour, alignment and weight of a clock's text.
struct ClockLook {
    float size = 0.0f;
    tmpl::Color color{};
    tmpl::Align align = tmpl::Align::Start;
    bool bold = false;
};

// A Clock layer without shadow, with the default style, no target, no animations and visible.
tmpl::Layer clock_layer(std::string name, std::string field, tmpl::Box2 bounds, ClockLook look,
                        tmpl::ClockMode mode, std::string format, float duration);

}  // namespace kelvra_media::title
