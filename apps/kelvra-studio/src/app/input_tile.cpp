// One tile per input: number, name, marks and thumbnail, a press for preview and a double click to
// take it, and the small controls that belong to that input alone.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/views.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {

namespace {

using namespace view::names;
using engine::SourceKind;

// The picture is 16:9 (224 / 126 = 1.78). The tile must stay wide enough for it plus the padding
// of 6 on each side set in input_tile: 224 + 12 = 236, just under 238.
constexpr float kPictureWidth = 224, kPictureHeight = 126, kTileWidth = 238;
constexpr Color kIdleBorder = Color::rgb8(52, 57, 69);

// Sources without a picture. For these the picture area shows a level meter, and input_tile leaves
// out the take and overlay buttons.
bool sound_only(const SourceKind& kind) {
    return std::holds_alternative<SourceKind::Microphone>(kind.variant()) ||
           std::holds_alternative<SourceKind::SystemAudio>(kind.variant());
}

// A secondary small button: the small look with the neutral style.
Element small_secondary(std::string label, Message m) {
    Element e = view::small_button(std::move(label), Msg(std::move(m)));
    // The style is changed on a copy of the button inside the element. If small_button ever gives
    // something other than a button, it goes back as it came.
    if (auto* b = e.as<Button>()) {
        Button copy = *b;
        copy.style = ButtonStyle::Secondary;
        return copy;
    }
    return e;
}

// The position counts from 0 and is shown from 1. It is the index in the studio's inputs, so the
// number on the tile is also the digit key that on_key maps to this input, with 0 for input 10.
Element header(std::size_t position, const engine::InputInfo& in) {
    auto bar_button = [](std::string label, Message m) {
        return Button{.content = Text{.content = std::move(label), .size = 12},
                      .on_press = Msg(std::move(m)),
                      .style = ButtonStyle::Text,
                      .padding = {0, 4}};
    };
    // The name takes the width that is left and is cut short when it is too long, so a long name
    // does not push the marks and the two buttons out of the tile.
    Row r = kelvra_ui::dir_row({
        Text{.content = fmt::format("{} ", position + 1), .size = 12, .color = view::kGrey},
        keyed("name", Text{.content = in.config.name, .size = 12, .width = Fill, .elide = true}),
        keyed("marks", Text{.content = status_marks(in.config), .size = 11}),
        keyed("edit", bar_button("⚙", msg::Edit{in.id})),
        keyed("remove", bar_button("✕", msg::Remove{in.id})),
    });
    r.align_y = Align::Center;
    r.width = Fill;
    return r;
}

// Picks one of three contents: a meter for sound, the thumbnail if there is one for this id, or a
// placeholder. The box around them has a fixed size, so the tile does not jump when the first
// thumbnail arrives.
Element picture(const Studio& s, const engine::InputInfo& in) {
    auto centred = [](Element e) {
        return Container{.content = std::move(e),
                         .width = Fill,
                         .height = Fill,
                         .align_x = Align::Center,
                         .align_y = Align::Center};
    };
    Element content;
    if (sound_only(in.config.kind)) {
        // The louder side drives the meter. The value is held to 0 to 1 below, so 1.4 shows as 1.
        // Testing for peak >= 0 also turns a NaN level into 0, since a comparison with NaN is
        // false.
        const float peak = std::max(in.levels.left, in.levels.right);
        content = centred(Column{
            .children = {Text{.content = "🎤", .size = 34},
                         keyed("level", kelvra_ui::Meter{.min = 0,
                                                         .max = 1,
                                                         .value = peak >= 0.0f ? std::min(peak, 1.0f) : 0.0f,
                                                         .width = Fill,
                                                         .height = Fixed(6)})},
            .spacing = 8,
            .align_x = Align::Center,
            .width = Fill});
    } else if (auto it = s.thumbnails.find(in.id); it != s.thumbnails.end()) {
        content = kelvra_ui::Image{.handle = it->second, .fit = kelvra_ui::ContentFit::ScaleDown,
                                   .width = Fill, .height = Fill};
    } else {
        content = centred(Text{.content = "…", .size = 16});
    }
    // The mouse area wraps the whole box, so presses work on the meter and the placeholder as well
    // as on a thumbnail.
    return keyed("picture", kelvra_ui::MouseArea{
                                .content = Container{.content = std::move(content),
                                                     .width = Fixed(kPictureWidth),
                                                     .height = Fixed(kPictureHeight),
                                                     .style = {.background = view::kBlack}},
                                .on_press = Msg(Message{msg::Preview{in.id}}),
                                .on_double_click = Msg(Message{msg::QuickPlay{in.id}}),
                            });
}

Element take_buttons(bool live, std::uint64_t id) {
    Element preview = small_secondary(t("studio.preview_short"), msg::Preview{id});
    Element go = view::small_button(t("studio.go_live"), Msg(Message{msg::QuickPlay{id}}));
    // Red marks the input that is on program now; nullopt asks active_style for the look of a
    // button that is not active.
    if (auto* b = go.as<Button>()) go = view::active_style(*b, live ? std::optional(view::kRed) : std::nullopt);
    Row r = kelvra_ui::dir_row({keyed("preview", view::tip(std::move(preview), t("studio.tip.to_preview"))),
                                keyed("live", view::tip(std::move(go), t("studio.tip.quick_play")))});
    r.spacing = 3;
    return r;
}

// One button per overlay slot, numbered from 1 on screen and from 0 in the message. Each sends its
// slot together with this input's id, whether or not the slot is in use.
Element overlay_buttons(const Studio& s, std::uint64_t id) {
    kelvra_ui::Children buttons;
    for (std::size_t slot = 0; slot < engine::kSlots; ++slot) {
        const auto& o = s.mix.overlays[slot];
        // Both tests are needed: a slot that is switched off may still name this input, and its
        // button must not light up then.
        const bool on = o.active && o.input == id;
        Button b{.content = Text{.content = std::to_string(slot + 1), .size = 11},
                 .on_press = Msg(Message{msg::Overlay{slot, id}}),
                 .padding = {2, 6}};
        buttons.push_back(keyed(fmt::format("overlay-{}", slot),
                                view::tip(view::active_style(std::move(b), on ? std::optional(view::kOrange) : std::nullopt),
                                          tf("studio.tip.overlay", {{"n", std::to_string(slot + 1)}}))));
    }
    Row r = kelvra_ui::dir_row(std::move(buttons));
    r.spacing = 2;
    return r;
}

// One button per source of the sub-mix. The message carries the source's index, the same count
// from 0 that mix.active uses, so the order of mix.sources must not be changed for display alone.
Element switcher(const engine::SubMix& mix, std::uint64_t id) {
    kelvra_ui::Children buttons;
    for (std::size_t k = 0; k < mix.sources.size(); ++k) {
        Button b{.content = Text{.content = mix.sources[k], .size = 10},
                 .on_press = Msg(Message{msg::SubMixSelect{id, k}}),
                 .padding = {2, 5}};
        buttons.push_back(keyed(fmt::format("source-{}", k),
                                view::active_style(std::move(b), k == mix.active ? std::optional(view::kBlue) : std::nullopt)));
    }
    // The sources keep the order they were switched on in, whatever the reading direction.
    return keyed("switcher", kelvra_ui::WrapRow{.children = std::move(buttons), .spacing = 2, .line_spacing = 2});
}

// Takes the current item, counted from 0, and the number of items: {0, 5} shows as "1 / 5". The
// arrows send -1 or +1 at either end too, so the handler of Step decides what happens there.
Element items(std::pair<std::size_t, std::size_t> at, std::uint64_t id) {
    Row r = kelvra_ui::dir_row({keyed("previous", small_secondary("◀", msg::Step{id, -1})),
                                keyed("items", Text{.content = fmt::format("{} / {}", at.first + 1, at.second), .size = 12}),
                                keyed("next", small_secondary("▶", msg::Step{id, 1}))});
    r.spacing = 6;
    r.align_y = Align::Center;
    return r;
}

// The slider works in fractions of the length, not in seconds. Its step of 0.001 is 3.6 seconds in
// a file of one hour.
Element transport(const engine::InputInfo& in) {
    const PlayTime time = play_time(in);
    // The slider's callback runs after this function has returned, so it captures this copy of the
    // id and not the reference to the input.
    const std::uint64_t id = in.id;
    Row r = kelvra_ui::dir_row({
        keyed("play", in.playing ? small_secondary("⏸", msg::Pause{id}) : small_secondary("▶", msg::Play{id})),
        keyed("restart", small_secondary("⏮", msg::Restart{id})),
        keyed("seek", kelvra_ui::Slider{.min = 0,
                                        .max = 1,
                                        .step = 0.001f,
                                        .value = time.fraction,
                                        .on_change = [id](float v) -> Msg { return Message{msg::Seek{id, v}}; },
                                        .width = Fill}),
        keyed("remaining", Text{.content = hms(time.remaining), .size = 10, .color = view::kGrey}),
    });
    r.spacing = 4;
    r.align_y = Align::Center;
    r.width = Fill;
    return r;
}

// Goes through double so that parts of a second survive: 1,500,000,000 ns gives 1.5.
double secs(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e9; }

}  // namespace

std::string status_marks(const engine::InputConfig& c) {
    const auto& e = c.effects;
    const auto& v = e.view;
    // True when the view or the effects differ from neutral: no crop, zoom 1, centre at 0.5 and
    // 0.5. The margin of 0.001 keeps float rounding from counting as a change, so a zoom of 1.0004
    // is still neutral.
    const bool changed = std::ranges::any_of(v.crop, [](float x) { return x > 0.001f; }) ||
                         std::abs(v.zoom - 1.0f) >= 0.001f || std::abs(v.x - 0.5f) >= 0.001f ||
                         std::abs(v.y - 0.5f) >= 0.001f || e.color.enabled || e.lut.has_value() || e.blur > 0.5f ||
                         e.chroma.enabled;
    // Marks are added in a fixed order and can stand together. Chroma also counts as a change, so
    // chroma with one layer gives "✨🟩▣".
    std::string marks;
    if (changed) marks += "✨";
    if (e.chroma.enabled) marks += "🟩";
    if (!c.layers.empty()) marks += "▣";
    if (!c.triggers.on_live.empty() || !c.triggers.on_off.empty() || !c.triggers.on_end.empty()) marks += "⚡";
    if (c.vavivorozud) marks += "⏺";
    return marks;
}

// Without a known position both times stay 0, neither test below holds, and the caller gets the
// default PlayTime. At 30 s of 120 s the result is a fraction of 0.25 and 90 s remaining.
PlayTime play_time(const engine::InputInfo& in) {
    std::chrono::nanoseconds position{0}, length{0};
    if (in.position) std::tie(position, length) = *in.position;
    PlayTime out;
    // A length of 0 must not reach the division. The fraction is then held to 0 to 1, as the
    // slider in transport expects.
    if (length.count() > 0) {
        const double f = secs(position) / secs(length);
        out.fraction = f >= 0.0 ? static_cast<float>(std::min(f, 1.0)) : 0.0f;
    }
    // The cast drops parts of a second, so 90.7 s shows as 90. At or past the end the remaining
    // time keeps its default.
    if (length > position) out.remaining = std::chrono::duration_cast<std::chrono::seconds>(length - position);
    return out;
}

// A negative time counts as 0, so the cast to unsigned cannot wrap. 3725 s gives 01:02:05; the
// hours are not wrapped at 24 and may grow past two digits.
std::string hms(std::chrono::seconds t) {
    const auto s = static_cast<std::uint64_t>(std::max<std::int64_t>(t.count(), 0));
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

Element input_tile(const Studio& s, std::size_t position, const engine::InputInfo& in) {
    const bool live = s.mix.program == in.id;
    // Program is tested first, so an input that is on both program and preview gets the red
    // border.
    const Color border = live ? view::kRed : s.mix.preview == in.id ? view::kGreen : kIdleBorder;

    Column c{.spacing = 4, .width = Fill};
    c.children.push_back(header(position, in));
    c.children.push_back(picture(s, in));
    if (!sound_only(in.config.kind)) {
        c.children.push_back(take_buttons(live, in.id));
        c.children.push_back(overlay_buttons(s, in.id));
    }
    // Each of these rows depends on its own part of the input, so a tile can show several of them
    // or none, and its height varies while its width is fixed.
    if (in.config.submix) c.children.push_back(switcher(*in.config.submix, in.id));
    if (in.items) c.children.push_back(items(*in.items, in.id));
    if (std::holds_alternative<SourceKind::File>(in.config.kind.variant())) c.children.push_back(transport(in));
    if (in.error)
        c.children.push_back(keyed("error", Text{.content = *in.error,
                                                 .size = 10,
                                                 .color = view::kRed,
                                                 .width = Fixed(kPictureWidth),
                                                 .wrap = true}));
    return Container{.content = std::move(c),
                     .padding = 6,
                     .width = Fixed(kTileWidth),
                     .style = {.background = view::kCard, .border_color = border, .border_width = 2, .radius = 6}};
}

// The key comes from the input's id and not from its index, so removing an earlier input changes
// the number on a tile but not its key.
kelvra_ui::Children input_tiles(const Studio& s) {
    kelvra_ui::Children tiles;
    for (std::size_t i = 0; i < s.inputs.size(); ++i)
        tiles.push_back(keyed(fmt::format("tile-{}", s.inputs[i].id), input_tile(s, i, s.inputs[i])));
    return tiles;
}

}  // namespace kelvra_1
