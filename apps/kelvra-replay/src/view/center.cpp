// The centre panel: the controlled channel's monitors, state, timeline, transport, speed, angles and
// marks, and the keyboard reminder. One copy of the channel's state per pass.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/center.hpp"
#include "view/panels.hpp"
#include "view/timeline.hpp"
#include "view/widgets.hpp"

namespace kelvra_3::view {

using namespace kelvra_ui;
using app::Message;
using kelvra_i18n::t;
using kelvra_i18n::tf;
namespace msg = app::msg;

namespace {

Color to_color(const app::Rgba& c) { return Color{c[0], c[1], c[2], c[3]}; }

// Filling the width matters to callers that put a horizontal_space among the children: it takes up
// the slack and pushes what follows to the far end.
Row row_of(Children children, float spacing) {
    Row r = dir_row(std::move(children));
    r.spacing = spacing;
    r.align_y = Align::Center;
    r.width = Fill;
    return r;
}

// `on` changes only the look, through `active`; the message sent is the same in both states. The
// key sits on the button itself, inside the optional hint.
Element toggle(std::string key, std::string text, float size, bool on, Color c, Message m,
               std::optional<std::string> tip = std::nullopt, Padding padding = Padding(5, 10)) {
    Element b = keyed(std::move(key), active(Button{.content = label(std::move(text), size), .on_press = std::move(m),
                                                    .padding = padding},
                                             on, c));
    return tip ? hint(std::move(b), std::move(*tip)) : b;
}

Element plain(std::string key, std::string text, float size, ButtonStyle style, Message m,
              Padding padding = Padding(5, 10)) {
    return keyed(std::move(key), Button{.content = label(std::move(text), size), .on_press = std::move(m),
                                        .style = style, .padding = padding});
}

std::string percent(double speed) { return fmt::format("{}%", static_cast<long long>(std::lround(speed * 100.0))); }

// The comparison guards the unsigned subtraction: a mark at 12 with the newest frame at 10 gives
// 0, where 10 - 12 would wrap to a huge count.
std::uint64_t behind(std::uint64_t newest, std::uint64_t mark) { return newest > mark ? newest - mark : 0; }

}  // namespace

// With 1530 frames at 25 fps there are 61 whole seconds, hence 1 minute and 1 second, and 1530 %
// 25 leaves 5 frames: 01:01:05.
std::string timecode(double frames, std::uint32_t fps) {
    const std::uint64_t rate = std::max<std::uint32_t>(fps, 1);
    // Both cases must be caught before the casts below, since converting NaN or a negative count
    // to an unsigned integer is undefined. NaN needs its own test because std::max would return it
    // unchanged.
    const double f = std::isnan(frames) ? 0.0 : std::max(frames, 0.0);
    const auto whole = static_cast<std::uint64_t>(f);
    const auto secs = static_cast<std::uint64_t>(f / static_cast<double>(rate));
    return fmt::format("{:02}:{:02}:{:02}", secs / 60, secs % 60, whole % rate);
}

// `c` indexes the app's previews and levels directly, so it must be a real channel number;
// center_panel passes 0, and 1 when two channels are on. The state's colour from `mode` is shared
// by the title's dot, the frame and the level meter.
Element monitor_view(const app::App& app, std::size_t c) {
    const auto [text, rgba] = app.mode(c);
    const Color mc = to_color(rgba);
    const bool controlled = c == app.channel;
    const std::string name = c == 0 ? "A" : "B";
    Element title = row_of({label(tf("replay.channel", {{"name", name}}), 13, controlled ? colour::white : colour::muted),
                            keyed("mode", label("\u25cf " + text, 12, mc))},
                           8);
    const ImageHandle& picture = app.channel_previews[c];
    // Without a picture a filling space takes its place, so the black frame keeps its size and can
    // still be pressed.
    Element content = picture.empty() ? Element(Space{.width = Fill, .height = Fill})
                                      : Element(Image{.handle = picture, .fit = ContentFit::Contain, .width = Fill,
                                                      .height = Fill});
    // The border is 3 wide on the controlled channel and 1 on the other, while its colour tells
    // the state, so control and state can be read separately.
    Element frame = MouseArea{
        .content = Container{.content = std::move(content),
                             .padding = Padding(3),
                             .width = Fill,
                             .height = Fill,
                             .style = ContainerStyle{.background = Color::rgb8(0, 0, 0), .border_color = mc,
                                                     .border_width = controlled ? 3.0f : 1.0f, .radius = 4}},
        .on_press = Message{msg::Channel{c}},
        .on_wheel = [](Point lines) { return Msg(Message{msg::Wheel{lines.y}}); }};
    return keyed("monitor-" + name,
                 Column{.children = {std::move(title), keyed("picture", std::move(frame)),
                                     keyed("level", meter(app.channel_levels[c], mc))},
                        .spacing = 4,
                        .width = Fill,
                        .height = Fill});
}

// Builds the rows from top to bottom out of values read once here. `range.second` is the newest
// end of the buffer, from which both the time and the marks are counted back, and `fps` turns all
// of those frame counts into timecodes.
Element center_panel(const app::App& app) {
    const std::size_t ch = app.channel;
    const replay::PlayState s = app.engine.play_state(ch);
    const auto range = app.engine.buffer_range();
    const std::uint32_t fps = app.engine.settings().fps;
    const bool two = app.saved.two_channels;
    const bool clip = std::holds_alternative<replay::Clip>(s.source);
    Children rows;

    // 1. Channels and the channel's switches.
    Children top;
    // With a single channel there is nothing to switch or to sync, so these buttons are left out
    // and the row starts with the spacer.
    if (two) {
        for (std::size_t c = 0; c < 2; ++c) {
            const std::string name = c == 0 ? "A" : "B";
            top.push_back(toggle("channel-" + name, tf("replay.channel", {{"name", name}}), 13, ch == c, colour::blue,
                                 msg::Channel{c}));
        }
        top.push_back(toggle("sync-b", t("replay.sync_b"), 12, app.engine.sync_b(), colour::blue, msg::SyncB{},
                             t("replay.sync_b_hint")));
    }
    top.push_back(horizontal_space());
    top.push_back(toggle("quad", t("replay.quad"), 12, s.quad, colour::blue, msg::Quad{}, t("replay.quad_hint")));
    // `listening` is compared as an optional, so the button is unlit both when no channel is being
    // listened to and when it is the other one.
    top.push_back(toggle("listen", "\U0001F3A7 " + t("replay.listen"), 12,
                         app.engine.listening() == std::optional<std::size_t>(ch), colour::blue, msg::Listen{},
                         t("replay.listen_hint")));
    top.push_back(hint(plain("still", "\U0001F4F7 " + t("replay.still"), 12, ButtonStyle::Secondary, msg::Still{}),
                       t("replay.still_hint")));
    rows.push_back(keyed("channel-row", row_of(std::move(top), 6)));

    // 2. Monitors.
    Children monitors{monitor_view(app, 0)};
    if (two) monitors.push_back(monitor_view(app, 1));
    // row_of centres its children vertically; the monitors instead take the spare height and line
    // up at the top.
    Row mon = row_of(std::move(monitors), 8);
    mon.height = Fill;
    mon.align_y = Align::Start;
    rows.push_back(keyed("monitors", std::move(mon)));

    // 3. State line.
    const auto [mode_text, mode_rgba] = app.mode(ch);
    std::string time;
    // Live is tested first and so wins over a clip source: the time is then a fixed zero, whatever
    // the position says.
    if (s.live) {
        time = "00:00:00";
    } else if (clip) {
        // The total is the last frame's index, not the count: a clip of 250 frames at 25 fps ends
        // at 249, shown as 00:09:24. The count becomes a double before 1 is taken off, so a count
        // of 0 gives -1, which std::max then lifts to 1.
        time = timecode(s.position, fps) + " / " +
               timecode(std::max(static_cast<double>(s.clip_frames) - 1.0, 1.0), fps);
    } else {
        // In the buffer the time tells how far the position lies behind the newest end: an end of
        // 1000 and a position of 850 at 50 fps are 150 frames apart, shown as -00:03:00. A
        // position past the end counts as 0.
        time = "-" + timecode(std::max(static_cast<double>(range.second) - s.position, 0.0), fps);
    }
    Text time_text = label(time, 15);
    time_text.font = Font::Monospace;
    rows.push_back(keyed("state-row", row_of({keyed("state", label("\u25cf " + mode_text, 15, to_color(mode_rgba))),
                                              horizontal_space(), keyed("time", std::move(time_text))},
                                             0)));

    // 4. Timeline.
    rows.push_back(timeline_for(app, s, range).element());

    // 5. Transport.
    const Padding tp(8, 12);
    // The symbol shows what a press will do, not the current state: pause while playing, play
    // while stopped.
    Element play = keyed("play", Button{.content = label(s.playing ? "\u23f8" : "\u25b6", 18),
                                        .on_press = Message{msg::TogglePlay{}},
                                        .style = ButtonStyle::Primary,
                                        .padding = Padding(6, 22)});
    rows.push_back(keyed(
        "transport-row",
        row_of({plain("jump-back", "\u23ea 5s", 14, ButtonStyle::Secondary, msg::Jump{-5.0f}, tp),
                hint(plain("shuttle-back", "J", 14, ButtonStyle::Secondary, msg::Shuttle{-1}, tp), t("replay.shuttle_back")),
                plain("step-back", "\u25c0\ufe0e", 14, ButtonStyle::Secondary, msg::Step{-1}, tp), std::move(play),
                plain("step-forward", "\u25b6\ufe0e", 14, ButtonStyle::Secondary, msg::Step{1}, tp),
                hint(plain("shuttle-forward", "L", 14, ButtonStyle::Secondary, msg::Shuttle{1}, tp),
                     t("replay.shuttle_forward")),
                plain("jump-forward", "5s \u23e9", 14, ButtonStyle::Secondary, msg::Jump{5.0f}, tp), horizontal_space(),
                toggle("go-live", t("replay.go_live"), 14, s.live, colour::green, msg::GoLive{}, std::nullopt,
                       Padding(8, 14))},
               6)));

    // 6. Speed.
    Children speed{label(t("replay.speed"), 12, colour::muted)};
    for (float preset : {0.25f, 0.33f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f}) {
        // Speeds are floats, so a preset lights up when the target is within 0.01 of it. The
        // closest presets are 0.08 apart, so no two can be lit at once, and a slider value of 0.35
        // doesn't light 33%.
        speed.push_back(toggle("speed-" + percent(preset), percent(preset), 12, std::fabs(s.target - preset) < 0.01f,
                               colour::blue, msg::Speed{preset}));
    }
    // The slider needs a value inside its own limits. NaN is replaced first because std::clamp
    // would let it through.
    const float shown = std::isnan(s.target) ? 0.0f : std::clamp(s.target, -1.0f, 2.0f);
    speed.push_back(hint(keyed("speed-bar", Slider{.min = -1.0f, .max = 2.0f, .step = 0.05f, .value = shown,
                                                   .on_change = [](float v) { return Msg(Message{msg::Speed{v}}); },
                                                   .width = Fixed(150), .height = Fixed(16)}),
                         t("replay.speed_bar_hint")));
    // This shows `speed`, while the presets and the slider follow `target`, so the number may
    // differ from the lit preset.
    Text applied = label(percent(s.speed), 12);
    applied.font = Font::Monospace;
    speed.push_back(keyed("applied-speed", std::move(applied)));
    speed.push_back(toggle("ramp", t("replay.ramp"), 12, s.ramp, colour::blue, msg::Ramp{}, t("replay.ramp_hint")));
    speed.push_back(toggle("smooth", t("replay.smooth"), 12, s.smooth, colour::blue, msg::Smooth{}, t("replay.smooth_hint")));
    rows.push_back(keyed("speed-row", row_of(std::move(speed), 4)));

    // 7. Angles.
    Children angles{label(t("replay.angle"), 12, colour::muted)};
    const auto cams = app.engine.cameras();
    for (std::size_t i = 0; i < cams.size(); ++i) {
        // `s.camera` is an optional, so with no camera chosen none of the angles is lit. The
        // message carries the camera's id, not its position or letter.
        angles.push_back(toggle("angle-" + camera_letter(i), camera_letter(i), 14, s.camera == cams[i].id, colour::red,
                                msg::SelectCamera{cams[i].id}, cams[i].name, Padding(6, 14)));
    }
    rows.push_back(keyed("angle-row", row_of(std::move(angles), 4)));

    // 8. Marks and saves.
    auto mark_text = [&](const char* key, const std::optional<std::uint64_t>& mark) {
        std::string text = t(key);
        if (mark) text += " -" + timecode(static_cast<double>(behind(range.second, *mark)), fps);
        return text;
    };
    Children marks{toggle("mark-in", mark_text("replay.mark_in", s.mark_in), 13, s.mark_in.has_value(), colour::amber,
                          msg::MarkIn{}),
                   toggle("mark-out", mark_text("replay.mark_out", s.mark_out), 13, s.mark_out.has_value(),
                          colour::amber, msg::MarkOut{})};
    // One mark is enough to offer clearing, and the single message carries neither mark.
    if (s.mark_in || s.mark_out)
        marks.push_back(hint(plain("clear-marks", "\u2715", 12, ButtonStyle::Text, msg::ClearMarks{}),
                             t("replay.clear_marks")));
    marks.push_back(plain("save-event", "\u2605 " + t("replay.save_event"), 13, ButtonStyle::Primary, msg::SaveEvent{}));
    marks.push_back(label(t("replay.quick_save"), 12, colour::muted));
    // The same number goes into the key, the label, the message and the hint, so another length is
    // added by extending this list alone.
    for (std::uint32_t secs : {5u, 10u, 20u}) {
        marks.push_back(hint(plain("save-last-" + std::to_string(secs), fmt::format("{}s", secs), 12,
                                   ButtonStyle::Secondary, msg::SaveLast{secs}),
                             tf("replay.quick_save_hint", {{"secs", std::to_string(secs)}})));
    }
    rows.push_back(keyed("marks-row", row_of(std::move(marks), 6)));

    // 9. Keys.
    Text keys = label(t("replay.keys_hint2"), 11, colour::muted);
    keys.wrap = true;
    keys.width = Fill;
    rows.push_back(keyed("keys", std::move(keys)));

    return keyed("center-panel", Container{.content = Column{.children = std::move(rows), .spacing = 8, .width = Fill,
                                                             .height = Fill},
                                           .padding = Padding(10),
                                           .width = Fill,
                                           .height = Fill,
                                           .style = panel(theme())});
}

}  // namespace kelvra_3::view
