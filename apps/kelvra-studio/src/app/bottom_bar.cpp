// The strip along the bottom of the main window: add an input, what runs and for how long, the
// silent-program warning and the notice, and the output toggles.

#include <fmt/format.h>

#include "app/outputs.hpp"
#include "app/views.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {

namespace {

using namespace view::names;
namespace output = kelvra_media::output;

// Gains at or below this count as silence, for a single input and for the master alike. The tests
// read !(x > kQuiet), so 0.01 itself is quiet and 0.02 is not.
constexpr float kQuiet = 0.01f;
constexpr Color kNoticeText = Color::rgb8(208, 212, 220);
constexpr Color kBarBackground = Color::rgb8(15, 17, 21);

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Without a hint the bare button is returned; with one it is wrapped in a tip. The message is
// moved into the button, so each call needs its own.
Element toggle(std::string label, float size, bool on, Message m, std::optional<std::string> hint) {
    Element e = view::toggle_button(std::move(label), size, {5, 10}, Msg(std::move(m)), on, view::kRed);
    return hint ? view::tip(std::move(e), std::move(*hint)) : e;
}

// There is no catch-all lambda, so a new alternative in OutputTarget fails to compile here until
// it is given a label.
std::string label_of(const output::OutputTarget& target) {
    return std::visit(Overloaded{
                          [](const output::Record&) { return t("studio.rec_short"); },
                          [](const output::Stream& s) {
                              // The chip shows what stream_host makes of the URL, never the whole
                              // URL.
                              return fmt::format("{} {}", t("studio.live_short"), outputs::stream_host(s.url));
                          },
                          [](const output::Hls&) { return std::string("LiveLAN"); },
                          [](const output::VirtualCamera&) { return t("studio.out.virtual_camera"); },
                          [](const output::Ndi& n) { return "NDI " + n.name; },
                      },
                      target);
}

// Works from settings, not from measured sound: an input that qualifies here counts as heard even
// while it happens to play nothing.
bool heard_on_master(const engine::InputInfo& in, const engine::MixSnapshot& mix) {
    const auto& c = in.config;
    // Every condition must hold before the picture matters. The bus test looks at bit 0 alone:
    // buses 0b0101 passes, 0b0110 does not.
    if (!in.has_audio || c.muted || !(c.volume > kQuiet) || !(c.buses & 1)) return false;
    // An input whose audio does not follow video is heard wherever it is; one that follows must be
    // the program or, failing that, sit on an active overlay.
    if (!c.audio_follows_video || mix.program == in.id) return true;
    for (const auto& o : mix.overlays)
        if (o.active && o.input == in.id) return true;
    // Being in preview is not enough: a following input that is shown nowhere else ends here.
    return false;
}

}  // namespace

// None means that the output gets no chip at all, which is the case for Stopped only. A failed
// output keeps its chip, with the time it had run.
std::optional<OutputChip> output_chip(const engine::OutputInfo& o) {
    // The cast cuts toward zero, so 59.9 s still reads as 59 s.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(o.elapsed);
    auto chip = [&](std::string_view sign, Color color) {
        return OutputChip{fmt::format("{} {} {}", sign, label_of(o.target), hms(secs)), color};
    };
    // Each lambda spells out its return type because std::visit needs the same one from all of
    // them, and nullopt and OutputChip would otherwise differ.
    return std::visit(Overloaded{
                          [&](const output::Starting&) -> std::optional<OutputChip> { return chip("◌", view::kOrange); },
                          [&](const output::Running&) -> std::optional<OutputChip> { return chip("●", view::kRed); },
                          [&](const output::Stopping&) -> std::optional<OutputChip> { return chip("◌", view::kOrange); },
                          [](const output::Stopped&) -> std::optional<OutputChip> { return std::nullopt; },
                          [&](const output::Failed&) -> std::optional<OutputChip> { return chip("⚠", view::kOrange); },
                      },
                      o.status);
}

// True when a recording or stream is set up and nothing can reach it as sound. The checks go from
// the cheapest to the loop over the inputs.
bool silent_program(const Studio& s) {
    // Only recording and streaming call for the warning; the extra outputs alone do not.
    if (!s.record_output && s.stream_outputs.empty()) return false;
    // A muted or quiet master settles the matter, whatever the inputs are set to.
    if (s.mix.master_mute || !(s.mix.master_volume > kQuiet)) return true;
    for (const auto& in : s.inputs)
        if (heard_on_master(in, s.mix)) return false;
    // Also reached when there are no inputs, so recording an empty studio warns too.
    return true;
}

// Builds the whole strip from the studio's state on each call and changes nothing itself. The
// buttons only carry messages, and their lit state is read back from the studio.
Element bottom_bar(const Studio& s) {
    kelvra_ui::Children status;
    for (const auto& o : s.outputs) {
        auto chip = output_chip(o);
        if (!chip) continue;
        // The key comes from the output's id, not its place in the list, so the other chips keep
        // their keys when an earlier output stops.
        status.push_back(keyed(fmt::format("chip-{}", o.id),
                               Text{.content = std::move(chip->text), .size = 12, .color = chip->color}));
    }
    if (silent_program(s))
        status.push_back(keyed("no-audio", Text{.content = "⚠ " + t("studio.warn.no_audio"), .size = 12,
                                                .color = view::kOrange, .width = kelvra_ui::Fill, .elide = true}));
    if (s.notice)
        status.push_back(keyed("notice", Text{.content = s.notice->text, .size = 12, .color = kNoticeText,
                                              .width = kelvra_ui::Fill, .elide = true}));
    // One line: the long texts end in "…" where the bar is too narrow, so the bar never grows past
    // the window's bottom edge.
    kelvra_ui::Row line = kelvra_ui::dir_row(std::move(status));
    line.spacing = 14;
    line.align_y = Align::Center;
    // The status line takes the width that the buttons leave, and it stays in the row even when it
    // is empty.
    line.width = kelvra_ui::Fill;

    // Label and lit state of the record button both come from this one value, so they cannot
    // disagree; the stream button does the same with the next one.
    const bool recording = s.record_output.has_value();
    const bool streaming = !s.stream_outputs.empty();
    auto extra_on = [&](Extra e) { return s.extra_outputs.contains(e); };
    kelvra_ui::Row row = kelvra_ui::dir_row({
        keyed("bar-add-input", Button{.content = Text{.content = "+ " + t("studio.add_input")},
                                  .on_press = kelvra_ui::Msg(Message{msg::OpenAddInput{}}),
                                  .style = ButtonStyle::Primary,
                                  .padding = {5, 10}}),
        keyed("status", std::move(line)),
        keyed("livelan", toggle("LiveLAN", 12, extra_on(Extra::LiveLan), msg::ToggleExtra{Extra::LiveLan},
                                t("studio.out.livelan_hint"))),
        keyed("virtual-camera", toggle(t("studio.out.virtual_camera"), 12, extra_on(Extra::VirtualCamera),
                                       msg::ToggleExtra{Extra::VirtualCamera}, t("studio.out.virtual_camera_hint"))),
        keyed("ndi", toggle("NDI", 12, extra_on(Extra::Ndi), msg::ToggleExtra{Extra::Ndi}, t("studio.out.ndi_hint"))),
        keyed("vavivorozud", toggle("⏺ " + t("studio.vavivorozud"), 0, !s.vavivorozud_outputs.empty(),
                                    msg::ToggleVavivOrozud{}, t("studio.vavivorozud.hint"))),
        keyed("record", toggle(recording ? "● " + t("studio.record.stop") : t("studio.record"), 0,
                               recording, msg::ToggleRecord{}, std::nullopt)),
        keyed("stream-settings", Button{.content = Text{.content = t("studio.stream.settings")},
                                        .on_press = kelvra_ui::Msg(Message{msg::OpenStream{}}),
                                        .style = ButtonStyle::Secondary,
                                        .padding = {5, 10}}),
        keyed("stream", toggle(streaming ? "◉ " + t("studio.stream.stop") : t("studio.stream"), 0,
                               streaming, msg::ToggleStream{}, std::nullopt)),
    });
    row.spacing = 8;
    row.align_y = Align::Center;
    row.width = kelvra_ui::Fill;
    return keyed("bottom-bar", kelvra_ui::Container{.content = std::move(row),
                                                    .padding = {8, 12},
                                                    .width = kelvra_ui::Fill,
                                                    .style = {.background = kBarBackground}});
}

}  // namespace kelvra_1
