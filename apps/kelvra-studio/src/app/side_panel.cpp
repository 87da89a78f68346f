// The side panel beside the input area: the audio mixer, the buses with the headphones, the scopes
// and the alerts, one tab at a time.

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "app/views.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {

namespace {

using namespace view::names;
using engine::MonitorSource;
namespace ms = engine::monitor_source;

// Fixed width of the whole panel: the tab contents fill what is left inside its padding, so wide
// content has to scroll or wrap.
constexpr float kPanelWidth = 470;
// Top of the volume sliders' range, as a linear value where 1.0 is unity. On the scale of
// `level_text` it reads 40 × log10(1.4) ≈ 5.8, shown as "+6 dB".
constexpr float kMaxFader = 1.4f;
// Indexed by bus number: 0 is the master "M", 1 is "A" and 7 is "G". Indexing a string_view checks
// no bounds, so `engine::kSlots` must not exceed these eight letters, as the loops over the buses
// run up to it.
constexpr std::string_view kBusLetters = "MABCDEFG";

Text dim(std::string text, float size) { return Text{.content = std::move(text), .size = size, .color = view::kGrey}; }

// Wraps a plain message for `view::toggle_button`. The button keeps no state here: `on` is read
// from the studio each time the view is built, so a click shows only once its message has changed
// that state.
Element toggle(std::string label, float size, kelvra_ui::Padding padding, Message m, bool on, Color color) {
    return view::toggle_button(std::move(label), size, padding, Msg(std::move(m)), on, color);
}

float shown_fader(float v) { return v >= 0.0f ? std::min(v, kMaxFader) : 0.0f; }
// The same guard for meters, whose range ends at 1: a peak of 1.3 fills the meter, and a negative
// or NaN peak leaves it empty.
float shown_peak(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Vertical volume slider in steps of 0.01. The handler gets the new linear value and turns it into
// a message; nothing is written to the studio from here.
Element fader(std::string key, float value, kelvra_ui::Handler<float> on_change) {
    return keyed(std::move(key), kelvra_ui::Slider{.min = 0,
                                                   .max = kMaxFader,
                                                   .step = 0.01f,
                                                   .value = shown_fader(value),
                                                   .on_change = std::move(on_change),
                                                   .vertical = true,
                                                   .height = Fill});
}

// One channel's peak as a vertical bar of fixed width that takes the height of its row, so it
// lines up with the fader beside it.
Element meter(std::string key, float peak, float width) {
    return keyed(std::move(key), kelvra_ui::Meter{.min = 0,
                                                  .max = 1,
                                                  .value = shown_peak(peak),
                                                  .vertical = true,
                                                  .width = Fixed(width),
                                                  .height = Fill});
}

// A fader with its left and right meters, shared by the input, master and bus strips. Only the
// fader's key comes from the caller; the meter keys are the same in every strip, so each row has
// to sit under a parent of its own.
Element fader_row(std::string key, float value, kelvra_ui::Handler<float> on_change, engine::Levels levels,
                  float meter_width, float spacing) {
    return Row{.children = {fader(key, value, std::move(on_change)), meter("meter-left", levels.left, meter_width),
                            meter("meter-right", levels.right, meter_width)},
               .spacing = spacing,
               .height = Fill};
}

// The fixed width keeps every strip equally wide whatever its name; `strip_name` shortens input
// names to suit it.
Element strip_label(std::string text) {
    return Container{.content = Text{.content = std::move(text), .size = 11},
                     .width = Fixed(70),
                     .align_x = Align::Center};
}

// Kinds that carry sound and no picture. `audio_mixer` gives these a strip even while the engine
// reports no audio for them.
bool sound_only(const engine::SourceKind& kind) {
    return std::holds_alternative<engine::SourceKind::Microphone>(kind.variant()) ||
           std::holds_alternative<engine::SourceKind::SystemAudio>(kind.variant());
}

// One input's strip, from top to bottom: name, fader with meters, level, mute and solo,
// audio-follows-video, and two rows of bus buttons. Everything shown comes from the input's config
// and levels as last copied into the studio, and every control sends a message naming the input by
// its id.
Element channel_strip(const Studio& s, const engine::InputInfo& in) {
    // Copied out because the volume handler runs after this function has returned; capturing `in`
    // by reference would tie it to an element of `s.inputs`, which may have been replaced by then.
    const std::uint64_t id = in.id;
    const auto& c = in.config;
    // Solo is not a flag of the input: it means the headphones are on and listening to exactly
    // this input. So at most one input id can be lit, and turning the headphones off clears the
    // light even if the source stays the same.
    const bool soloed = s.mix.headphones_on && s.mix.headphone_source == MonitorSource(ms::Solo{id});
    // Builds four bus buttons starting at `from`. The input's buses are a bit mask with bit n for
    // bus n: a value of 5 (binary 101) lights "M" and "B".
    auto bus_row = [&](std::size_t from) {
        Row r{.spacing = 1};
        for (std::size_t bus = from; bus < from + 4; ++bus)
            r.children.push_back(keyed(fmt::format("bus-{}", bus),
                                       toggle(std::string(1, kBusLetters[bus]), 9, {1, 3}, msg::Bus{id, bus},
                                              (c.buses >> bus) & 1, bus == 0 ? view::kRed : view::kBlue)));
        return r;
    };
    Column col{.spacing = 3, .align_x = Align::Center, .height = Fill};
    col.children.push_back(keyed("name", strip_label(strip_name(c.name))));
    // The slider shows the volume clamped, while the level text below uses the real one: a stored
    // 2.0 puts the fader at its top, 1.4, but reads "+12 dB".
    col.children.push_back(fader_row("fader", c.volume, [id](float v) -> Msg { return Message{msg::Volume{id, v}}; },
                                     in.levels, 5, 3));
    col.children.push_back(keyed("level", dim(level_text(c.volume), 10)));
    col.children.push_back(Row{.children = {keyed("mute", toggle("M", 10, {2, 6}, msg::Mute{id}, c.muted, view::kRed)),
                                            keyed("solo", view::tip(toggle("🎧", 10, {2, 4}, msg::Solo{id}, soloed,
                                                                           view::kOrange),
                                                                    t("studio.tip.pfl")))},
                               .spacing = 2});
    col.children.push_back(keyed("afv", view::tip(toggle("AFV", 9, {2, 4}, msg::AudioFollow{id}, c.audio_follows_video,
                                                         view::kBlue),
                                                  t("studio.tip.afv"))));
    // Buses 0 to 3, "M A B C"; the next row holds 4 to 7, "D E F G".
    col.children.push_back(bus_row(0));
    col.children.push_back(bus_row(4));
    // Keyed by the input's id rather than its position, so a strip keeps its identity when an
    // input before it is removed or moved.
    return keyed(fmt::format("strip-{}", id), Container{.content = std::move(col), .padding = 3, .height = Fill});
}

// The strip of bus 0. It has neither bus buttons nor solo, and its messages carry no number,
// unlike those of `bus_strip`.
Element master_strip(const Studio& s) {
    Column col{.spacing = 3, .align_x = Align::Center, .height = Fill};
    col.children.push_back(strip_label(t("studio.master")));
    col.children.push_back(fader_row("master-fader", s.mix.master_volume,
                                     [](float v) -> Msg { return Message{msg::MasterVolume{v}}; },
                                     s.mix.master_levels, 6, 3));
    col.children.push_back(keyed("master-level", dim(level_text(s.mix.master_volume), 10)));
    col.children.push_back(
        keyed("master-mute", toggle("M", 10, {2, 8}, msg::MasterMute{}, s.mix.master_mute, view::kRed)));
    return keyed("master", Container{.content = std::move(col),
                                     .padding = 3,
                                     .height = Fill,
                                     .style = {.background = view::kCard}});
}

// The strip of one bus. `bus` indexes the volume, level and mute arrays of the mix as well as the
// letters, so it must be below `engine::kSlots`.
Element bus_strip(const Studio& s, std::size_t bus) {
    Column col{.spacing = 3, .align_x = Align::Center, .height = Fill};
    col.children.push_back(Text{.content = std::string(1, kBusLetters[bus]), .size = 13});
    // `bus` is captured by value: it is a parameter, gone by the time the slider moves.
    col.children.push_back(fader_row("fader", s.mix.bus_volume[bus],
                                     [bus](float v) -> Msg { return Message{msg::BusVolume{bus, v}}; },
                                     s.mix.bus_levels[bus], 4, 2));
    col.children.push_back(keyed("mute", toggle("M", 10, {2, 6}, msg::BusMute{bus}, s.mix.bus_mute[bus], view::kRed)));
    return keyed(fmt::format("bus-strip-{}", bus), std::move(col));
}

// Name of a bus in the headphones list: the translated word for the master at 0, otherwise the
// word for a bus with its letter, so 2 ends in "B".
std::string bus_name(std::size_t bus) {
    if (bus == 0) return t("studio.master");
    return fmt::format("{} {}", t("studio.bus"), kBusLetters[bus]);
}

// The headphones card: on/off, what they listen to, and their volume. The source list offers the
// master and the buses; an input being soloed is shown as the current source but cannot be picked
// here, only with the solo button of its strip.
Element headphones(const Studio& s) {
    const bool on = s.mix.headphones_on;
    std::vector<std::string> names;
    // Entries go in by bus number, so a list index and a bus number are the same thing. Both the
    // selection below and `on_select` rely on this.
    for (std::size_t bus = 0; bus < engine::kSlots; ++bus) names.push_back(bus_name(bus));
    kelvra_ui::PickList list{.options = names, .text_size = 12, .width = Fill};
    // Turns the current source into what the closed list shows. The last branch takes every source
    // that is neither master nor bus and reads its `input`, so a new kind of source without that
    // member would not compile until it gets a branch.
    std::visit(
        [&](const auto& src) {
            using T = std::decay_t<decltype(src)>;
            if constexpr (std::is_same_v<T, ms::Master>) list.selected = 0;
            else if constexpr (std::is_same_v<T, ms::Bus>) {
                // A bus number past the slots selects nothing instead of pointing outside the
                // list.
                if (src.bus < engine::kSlots) list.selected = src.bus;
            } else {
                // A soloed input has no entry in the list, so its name is shown as text and
                // `selected` stays unset. If no input has that id any more, the name stays empty
                // and only the symbol is left.
                std::string name;
                for (const auto& in : s.inputs)
                    if (in.id == src.input) name = in.config.name;
                list.selection_text = fmt::format("🎧 {}", name);
            }
        },
        s.mix.headphone_source);
    list.on_select = [](std::size_t i) -> Msg {
        // Entry 0 becomes the master source and not bus 0, matching the branch above that selects
        // entry 0 for the master.
        if (i == 0) return Message{msg::HeadphonesSource{ms::Master{}}};
        return Message{msg::HeadphonesSource{ms::Bus{static_cast<std::uint32_t>(i)}}};
    };
    // The on/off message carries the state wanted, the opposite of the one drawn, whereas the mute
    // buttons send only which strip was pressed.
    Row head{.children = {Text{.content = fmt::format("🎧 {}", t("studio.headphones")), .size = 13, .width = Fill},
                          keyed("phones-on", toggle(t(on ? "studio.on" : "studio.off"), 12, {5, 10},
                                                    msg::Headphones{!on}, on, view::kGreen))},
             .align_y = Align::Center,
             .width = Fill};
    Column col{.children = {std::move(head), keyed("phones-source", std::move(list)),
                            keyed("phones-level", kelvra_ui::Slider{.min = 0,
                                                                    .max = kMaxFader,
                                                                    .step = 0.01f,
                                                                    .value = shown_fader(s.mix.headphone_volume),
                                                                    .on_change = [](float v) -> Msg {
                                                                        return Message{msg::HeadphonesVolume{v}};
                                                                    }}),
                            Text{.content = t("studio.headphones.hint"), .size = 10, .color = view::kGrey,
                                 .width = Fill, .wrap = true}},
               .spacing = 4,
               .width = Fill};
    return keyed("headphones", Container{.content = std::move(col),
                                         .padding = 6,
                                         .width = Fill,
                                         .style = {.background = view::kCard}});
}

// The waveform and the vectorscope, one above the other.
Element scopes_tab(const Studio& s) {
    // Both pictures arrive together as one pair, first the waveform and then the vectorscope;
    // until there is one, a placeholder stands in.
    if (!s.scopes) return Text{.content = "…", .size = 16};
    return Column{.children = {dim(t("studio.scopes.waveform"), 11),
                               keyed("waveform", kelvra_ui::Image{.handle = s.scopes->first,
                                                                  .fit = kelvra_ui::ContentFit::Contain,
                                                                  .width = Fill}),
                               dim(t("studio.scopes.vectorscope"), 11),
                               keyed("vectorscope", kelvra_ui::Image{.handle = s.scopes->second,
                                                                     .width = Fixed(200),
                                                                     .height = Fixed(200)})},
                  .spacing = 4,
                  .width = Fill};
}

Element alerts_tab(const Studio& s) {
    if (s.alerts.empty())
        return keyed("all-fine", Container{.content = Text{.content = fmt::format("✓ {}", t("studio.alert.none")),
                                                           .size = 13,
                                                           .color = view::kGreen},
                                           .width = Fill,
                                           .height = Fill,
                                           .align_x = Align::Center,
                                           .align_y = Align::Center});
    // Read once so that all the cards count their age from the same moment.
    const Instant now = s.now();
    Column col{.spacing = 4, .width = Fill};
    for (std::size_t i = 0; i < s.alerts.size(); ++i) {
        const auto& a = s.alerts[i];
        // An alert stamped at or after `now` counts as 0 seconds old, so an age is never negative.
        // The cast drops the fraction: 59.9 s shows as 59.
        const auto age = now > a.since ? std::chrono::duration_cast<std::chrono::seconds>(now - a.since)
                                       : std::chrono::seconds(0);
        Row card = kelvra_ui::dir_row({Text{.content = "⚠", .size = 16, .color = view::kOrange},
                                       Text{.content = a.text, .size = 12, .width = Fill, .wrap = true},
                                       keyed("age", Text{.content = hms(age),
                                                         .size = 10,
                                                         .color = view::kGrey,
                                                         .font = kelvra_ui::Font::Monospace})});
        card.spacing = 6;
        card.width = Fill;
        col.children.push_back(keyed(fmt::format("alert-{}", i), Container{.content = std::move(card),
                                                                           .padding = 6,
                                                                           .width = Fill,
                                                                           .style = {.background = view::kCard}}));
    }
    return col;
}

}  // namespace

// A linear volume as decibels in whole numbers, at 40 dB per factor of ten: 1.0 gives "+0 dB" and
// 0.5 gives "-12 dB". Written as "not greater than", the first test sends zero, negative values
// and NaN to "-∞ dB", so the logarithm sees only positive numbers.
std::string level_text(float v) {
    if (!(v > 0.0001f)) return "-∞ dB";
    const double db = 40.0 * std::log10(static_cast<double>(v));
    // A value that rounds to nothing shows as +0, never -0.
    const double rounded = std::round(db);
    return fmt::format("{:+.0f} dB", rounded == 0.0 ? 0.0 : rounded);
}

// Keeps the result within 9 characters, ellipsis included. Length is counted in code points and
// not bytes, so accented names are not cut early: "Microphone" has 10 and becomes "Micropho…",
// while a name of 9 stays whole.
std::string strip_name(const std::string& name) {
    if (kelvra::unicode::code_points(name) <= 9) return name;
    return first_chars(name, 8) + "…";
}

// Only the input strips are inside the scroll area; the master strip sits beside it and stays in
// view however many inputs there are.
Element audio_mixer(const Studio& s) {
    Row strips{.spacing = 2, .height = Fill};
    for (const auto& in : s.inputs)
        if (in.has_audio || sound_only(in.config.kind)) strips.children.push_back(channel_strip(s, in));
    return Row{.children = {keyed("strips", kelvra_ui::Scrollable{.content = std::move(strips),
                                                                  .direction = kelvra_ui::ScrollDirection::Horizontal,
                                                                  .scrollbar_width = 10,
                                                                  .width = Fill,
                                                                  .height = Fill}),
                            master_strip(s)},
               .spacing = 6,
               .width = Fill,
               .height = Fill};
}

// Starts at bus 1 because bus 0 is the master, whose strip is in the mixer tab. The headphones
// card goes below the strips, which take the spare height.
Element buses_panel(const Studio& s) {
    Row strips{.spacing = 4, .height = Fill};
    for (std::size_t bus = 1; bus < engine::kSlots; ++bus) strips.children.push_back(bus_strip(s, bus));
    return Column{.children = {Text{.content = t("studio.buses.hint"), .size = 10, .color = view::kGrey,
                                    .width = Fill, .wrap = true},
                               keyed("bus-strips", std::move(strips)), headphones(s)},
                  .spacing = 6,
                  .width = Fill,
                  .height = Fill};
}

// The tab buttons over the content of the chosen tab. The alert count is part of the tab's label,
// so new alerts are noticed from any tab.
Element side_panel(const Studio& s) {
    const std::string alerts_label = s.alerts.empty()
                                         ? t("studio.side.alerts")
                                         : fmt::format("⚠ {} ({})", t("studio.side.alerts"), s.alerts.size());
    struct Tab {
        SidePanel tab;
        std::string key;
        std::string label;
    };
    const Tab tabs[] = {{SidePanel::Mixer, "tab-mixer", t("studio.audio_mixer")},
                        {SidePanel::Buses, "tab-buses", t("studio.side.buses")},
                        {SidePanel::Scopes, "tab-scopes", t("studio.side.scopes")},
                        {SidePanel::Alerts, "tab-alerts", alerts_label}};
    kelvra_ui::Children buttons;
    for (const auto& tab : tabs)
        buttons.push_back(keyed(tab.key, toggle(tab.label, 12, {4, 8}, msg::SidePanel{tab.tab}, s.side_tab == tab.tab,
                                                view::kBlue)));
    Row row = kelvra_ui::dir_row(std::move(buttons));
    row.spacing = 4;

    // Only the chosen tab is built. A new `SidePanel` value needs a case here and an entry in
    // `tabs`; without the case, the content would stay a default element.
    Element content;
    switch (s.side_tab) {
        case SidePanel::Mixer: content = audio_mixer(s); break;
        case SidePanel::Buses: content = buses_panel(s); break;
        case SidePanel::Scopes: content = scopes_tab(s); break;
        case SidePanel::Alerts: content = alerts_tab(s); break;
    }
    return Container{.content = Column{.children = {keyed("tabs", std::move(row)), std::move(content)},
                                       .spacing = 6,
                                       .width = Fill,
                                       .height = Fill},
                     .padding = 6,
                     .width = Fixed(kPanelWidth),
                     .height = Fill,
                     .style = kelvra_ui::panel(kelvra_ui::theme())};
}

}  // namespace kelvra_1
