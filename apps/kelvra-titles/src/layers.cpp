// Layer commands: add, select, delete, reorder, hide, align, typed geometry, canvas drags and property
// edits, each recording the undo step its kind of change calls for.

#include <charconv>
#include <cmath>
#include <utility>

#include "dialogs.hpp"
#include "handlers.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/template/model.hpp"

namespace kelvra_5 {

namespace {

using kelvra_i18n::t;
using kelvra_i18n::tf;

constexpr tmpl::Color kWhite{255, 255, 255, 255};

// The look every new text-bearing layer starts with.
tmpl::TextStyle new_layer_style() {
    return tmpl::TextStyle{.font = {},
                           .italic = false,
                           .uppercase = false,
                           .letter_spacing = 0.0f,
                           .line_height = 1.25f,
                           .wrap = false,
                           .valign = tmpl::Align::Center,
                           .outline = 0.0f,
                           .outline_color = {0, 0, 0, 255},
                           .shadow_offset = {2.0f, 3.0f},
                           .shadow_blur = 6.0f,
                           .shadow_color = {0, 0, 0, 170}};
}

tmpl::Layer new_layer(std::string name, tmpl::Box2 bounds, tmpl::LayerKind kind) {
    // Without an animation of their own, new layers cut in and out.
    return tmpl::Layer{.name = std::move(name),
                       .bounds = bounds,
                       .kind = std::move(kind),
                       .visible = true,
                       .anim_in = {tmpl::AnimKind::None, 0.5f, 0.0f},
                       .anim_out = {tmpl::AnimKind::None, 0.5f, 0.0f}};
}

// n counts the layers before the new one, plus one.
std::size_t next_number(const App& app) { return app.template_.layers.size() + 1; }

// The layer is named after the file without its extension, "logo.png" giving "logo". The box ends
// at 1600 + 280 = 1880, which leaves 40 pixels to the right edge, the same as at the top.
tmpl::Layer image_layer(const std::filesystem::path& path) {
    return new_layer(kelvra::unicode::lossy(path.stem().native()), {1600, 40, 280, 160},
                     tmpl::Image{.path = path, .opacity = 1.0f, .field = {}});
}

// A number as typed: surrounding white space and one leading "+" allowed, nothing else around it.
std::optional<float> read_float(std::string_view text) {
    text = kelvra::unicode::trim(text);
    // from_chars accepts a leading minus but no plus, so one plus is removed here. "+5" reads as
    // 5, while "+-5" and "++5" keep theirs and are refused.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up, so "12px" is no number. from_chars also reads "inf" and
    // "nan", which callers have to deal with themselves.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// max(v, 1) where NaN also gives 1.
float at_least_one(float v) { return v > 1.0f ? v : 1.0f; }

}  // namespace

// The index is checked on every call, so a selection past the end gives null. The pointer leads
// into `layers`: do not keep it across an add, a delete or an undo.
tmpl::Layer* App::selected_layer() {
    if (!selected || *selected >= template_.layers.size()) return nullptr;
    return &template_.layers[*selected];
}

// The order matters: the snapshot is taken before the layer goes in, so that undo removes it;
// sync_values needs the layer in place to find its field, and reset_hex needs it selected to read
// its colours.
void App::add_layer(tmpl::Layer layer) {
    checkpoint();
    template_.layers.push_back(std::move(layer));
    selected = template_.layers.size() - 1;
    sync_values();
    reset_hex();
    right_tab = 0;
}

namespace handlers {

Task on(App& app, const msg::Select& m) {
    app.selected = m.index;
    // Ends the current run of merged edits, so the next change gets an undo step of its own even
    // if the same layer is selected again.
    app.edit_run = std::monostate{};
    app.reset_hex();
    // While on air the operator stays on the play-out tab.
    if (m.index && !app.on_air) app.right_tab = 0;
    return {};
}

Task on(App& app, const msg::AddText&) {
    const std::size_t n = next_number(app);
    tmpl::Layer layer = new_layer(tf("titles.layer.text_n", {{"n", n}}), {660, 480, 600, 100},
                                  tmpl::Text{.field = t("titles.field") + " " + std::to_string(n),
                                             .text = t("titles.sample_text"),
                                             .size = 60,
                                             .bold = true,
                                             .color = kWhite,
                                             .align = tmpl::Align::Center,
                                             .shadow = true,
                                             .style = new_layer_style()});
    // Text fades in and out, in place of the cut that new_layer sets.
    layer.anim_in = {tmpl::AnimKind::Fade, 0.4f, 0.0f};
    layer.anim_out = {tmpl::AnimKind::Fade, 0.3f, 0.0f};
    app.add_layer(std::move(layer));
    return {};
}

Task on(App& app, const msg::AddShape&) {
    // Centred in the 1920x1080 picture: 610 + 700 / 2 = 960 across and 440 + 200 / 2 = 540 down.
    app.add_layer(new_layer(tf("titles.layer.rect_n", {{"n", next_number(app)}}), {610, 440, 700, 200},
                            tmpl::Rect{.color = {16, 20, 32, 220},
                                       .radius = 8,
                                       .gradient = std::nullopt,
                                       .border = 0,
                                       .border_color = kWhite,
                                       .ellipse = false}));
    return {};
}

Task on(App& app, const msg::AddTicker&) {
    std::string name = tf("titles.layer.ticker_n", {{"n", next_number(app)}});
    // `field` takes a copy while `name` is still whole; it is moved into the layer only
    // afterwards. Layer and field thus start with the same text.
    tmpl::Ticker k{.field = name,
                   .text = t("titles.sample_ticker"),
                   .size = 40,
                   .bold = true,
                   .color = kWhite,
                   .shadow = true,
                   .style = new_layer_style(),
                   .speed = 150,
                   .separator = tmpl::ticker_separator(),
                   .direction = tmpl::TickerDirection::Left};
    // A strip across the full width that ends at 990 + 70 = 1060, 20 pixels above the bottom edge.
    app.add_layer(new_layer(std::move(name), {0, 990, 1920, 70}, std::move(k)));
    return {};
}

Task on(App& app, const msg::AddClock&) {
    std::string name = tf("titles.layer.clock_n", {{"n", next_number(app)}});
    tmpl::Clock k{.field = name,
                  .size = 60,
                  .bold = true,
                  .color = kWhite,
                  .align = tmpl::Align::Center,
                  .shadow = true,
                  .style = new_layer_style(),
                  .mode = tmpl::ClockMode::TimeOfDay,
                  .format = "HH:MM:SS",
                  .duration = 300,
                  .target = "20:00"};
    // Sits 60 pixels from the top and, as 1560 + 300 = 1860, 60 from the right edge.
    app.add_layer(new_layer(std::move(name), {1560, 60, 300, 90}, std::move(k)));
    return {};
}

namespace {
// Both buttons ask the same; what the answer does is decided when it arrives.
Task pick_picture() {
    return dialogs::picture([](std::optional<std::filesystem::path> p) { return Message{msg::ImagePicked{std::move(p)}}; });
}
}  // namespace

Task on(App&, const msg::AddImage&) { return pick_picture(); }
Task on(App&, const msg::ChangeImage&) { return pick_picture(); }

Task on(App& app, const msg::ImagePicked& m) {
    if (!m.path) return {};
    // With an image layer selected at this moment only its path changes, and name, box and opacity
    // stay. In every other case the picture becomes a new layer.
    if (tmpl::Layer* l = app.selected_layer(); l && std::holds_alternative<tmpl::Image>(l->kind)) {
        app.checkpoint();
        std::get<tmpl::Image>(app.selected_layer()->kind).path = *m.path;
        app.sync_values();
        return {};
    }
    app.add_layer(image_layer(*m.path));
    return {};
}

Task on(App& app, const msg::DeleteLayer& m) {
    auto& layers = app.template_.layers;
    // Checked before the checkpoint: a refused command must not leave an empty undo step, clear
    // the redo list or mark the template as changed. The reorder and visibility handlers below do
    // the same.
    if (m.index >= layers.size()) return {};
    app.checkpoint();
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(m.index));
    // The old index would now mean the layer that followed the deleted one, or none at all.
    app.selected.reset();
    app.sync_values();
    return {};
}

// Swaps the layer with the next one in the list; the last has no next and is refused. Of three
// layers, index 1 changes places with 2, and index 2 does nothing.
Task on(App& app, const msg::LayerUp& m) {
    auto& layers = app.template_.layers;
    if (m.index + 1 >= layers.size()) return {};
    app.checkpoint();
    std::swap(layers[m.index], layers[m.index + 1]);
    // The selection follows the moved layer to its new index, so repeated presses keep moving the
    // same one.
    app.selected = m.index + 1;
    return {};
}

Task on(App& app, const msg::LayerDown& m) {
    auto& layers = app.template_.layers;
    // Index 0 has nothing before it; refusing it also keeps the unsigned `index - 1` from wrapping
    // round.
    if (m.index < 1 || m.index >= layers.size()) return {};
    app.checkpoint();
    std::swap(layers[m.index - 1], layers[m.index]);
    app.selected = m.index - 1;
    return {};
}

Task on(App& app, const msg::ToggleVisible& m) {
    auto& layers = app.template_.layers;
    if (m.index >= layers.size()) return {};
    app.checkpoint();
    layers[m.index].visible = !layers[m.index].visible;
    return {};
}

// Places the selected layer's box against the 1920x1080 picture: 0 to 2 set left, centre and
// right, 3 to 5 top, middle and bottom. Centres are rounded to whole pixels, so a width of 281
// gives 819.5 and then 820. The size is not touched.
Task on(App& app, const msg::AlignLayer& m) {
    if (!app.selected_layer()) return {};
    app.checkpoint();
    tmpl::Box2& b = app.selected_layer()->bounds;
    switch (m.k) {
        case 0: b.x = 0; break;
        case 1: b.x = std::round((1920.0f - b.w) / 2.0f); break;
        case 2: b.x = 1920.0f - b.w; break;
        case 3: b.y = 0; break;
        case 4: b.y = std::round((1080.0f - b.h) / 2.0f); break;
        case 5: b.y = 1080.0f - b.h; break;
        default: break;
    }
    return {};
}

Task on(App& app, const msg::GeometryText& m) {
    const std::optional<float> value = read_float(m.text);
    // An infinite position or size, or a position that is not a number, would poison every later
    // conversion to pixels: it counts as no number at all.
    const bool size = m.axis == 'w' || (m.axis != 'x' && m.axis != 'y');
    // Empty or half-typed text leaves the box as it was. A size that is not a number may pass,
    // since at_least_one turns it into 1.
    if (!value || std::isinf(*value) || (!size && std::isnan(*value))) return {};
    // Typing 1, 12 and 120 makes one undo step. The run is keyed by layer and not by axis, so x,
    // y, w, h and arrow-key nudges of the same layer all merge until something else ends it.
    app.geometry_checkpoint(m.index);
    if (m.index >= app.template_.layers.size()) return {};
    tmpl::Box2& b = app.template_.layers[m.index].bounds;
    switch (m.axis) {
        case 'x': b.x = *value; break;
        case 'y': b.y = *value; break;
        // Sizes never go below 1: both "0.5" and "-20" give 1.
        case 'w': b.w = at_least_one(*value); break;
        default: b.h = at_least_one(*value); break;
    }
    return {};
}

Task on(App& app, const msg::MoveLayer& m) {
    // The end message only closes the drag; its bounds are not used. The next move then takes a
    // new snapshot.
    if (m.end) {
        app.dragging = false;
        return {};
    }
    // One undo step per drag, taken at its first move.
    if (!app.dragging) {
        // Taken before the bounds are written, so undo returns the layer to where the drag began.
        app.checkpoint();
        app.dragging = true;
    }
    if (m.index < app.template_.layers.size()) app.template_.layers[m.index].bounds = m.bounds;
    return {};
}

// Applies one inspector edit to the selected layer, then refreshes what depends on it: field
// values after a field or text edit, colour codes after a colour or gradient edit.
Task on(App& app, const msg::EditLayer& m) {
    if (!app.selected) return {};
    const std::size_t i = *app.selected;
    // Grouped edits of the same kind on the same layer share one undo step; any other edit gets
    // its own.
    if (edit::grouped(m.edit))
        app.continuous_checkpoint(i, m.edit.index());
    else
        app.checkpoint();
    if (i >= app.template_.layers.size()) return {};
    tmpl::Layer& layer = app.template_.layers[i];
    // Has to run before edit::apply, because it compares the field's value with the layer's old
    // text.
    if (const auto* text = std::get_if<edit::Text>(&m.edit)) {
        // A field that still shows the layer's own text follows the edit; a value typed at play out stays.
        auto follow = [&](const std::string& field, const std::string& current) {
            // With layer text "Guest" and value "Guest", an edit to "Host" changes both; a value
            // of "Speaker" is left alone.
            if (auto it = app.values.find(field); it != app.values.end() && it->second == current)
                it->second = text->value;
        };
        if (const auto* k = std::get_if<tmpl::Text>(&layer.kind)) follow(k->field, k->text);
        if (const auto* k = std::get_if<tmpl::Ticker>(&layer.kind)) follow(k->field, k->text);
    }
    edit::apply(layer, m.edit);
    // A new field name needs this: the value under a name no longer used is dropped and the new
    // name gets its default.
    if (std::holds_alternative<edit::Field>(m.edit) || std::holds_alternative<edit::Text>(m.edit)) app.sync_values();
    if (std::holds_alternative<edit::Color>(m.edit) || std::holds_alternative<edit::Gradient>(m.edit))
        app.reset_hex();
    return {};
}

}  // namespace handlers

}  // namespace kelvra_5
