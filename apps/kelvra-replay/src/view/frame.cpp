// The window: the language menu over a stack of the main column and the open dialog; the main column
// is the top bar with the capture summary, the body's three panels and the footer.

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_3::app {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;

namespace {

// Turns the menu's own messages into the app's message type. The button in the top bar and the
// overlay in view_app both use this wrapper, so their messages reach the app by the same route.
LanguageMenu::Wrap wrap_language() {
    return [](LanguageMessage m) { return Msg(language(std::move(m))); };
}

// The last part tells how far back the recording reaches: minutes when the disk is in use,
// otherwise the buffer's seconds. Without the disk, 1280 by 720 at 50 fps with a 30 second buffer
// reads "1280×720 50 fps · 30 s".
std::string summary(const replay::ReplaySettings& s) {
    const std::string buffer = s.disk ? tf("replay.disk_reach", {{"min", std::to_string(s.disk_minutes)}})
                                      : fmt::format("{} s", s.buffer_secs);
    return fmt::format("{}\u00d7{} {} fps \u00b7 {}", s.width, s.height, s.fps, buffer);
}

Element top(const App& app) {
    Element settings = keyed("open-settings", Button{.content = view::label("\u2699 " + t("replay.settings"), 13),
                                                     .on_press = Message{msg::OpenSettings{}},
                                                     .style = ButtonStyle::Text,
                                                     .padding = Padding(5, 10)});
    Row middle = dir_row({keyed("summary", view::label(summary(app.engine.settings()), 12, view::colour::muted)),
                          std::move(settings)});
    middle.spacing = 10;
    middle.align_y = Align::Center;
    return top_bar("(" + t("replay.product") + ")", std::move(middle), LanguageMenu::button(wrap_language()));
}

}  // namespace

// Builds the whole window from the app's state without changing it; input comes back as messages.
// The layers go from back to front: the main column, the dialog when one is open, and the language
// menu around both.
Element App::view_app() const {
    Row body = dir_row({view::cameras_panel(*this), view::center_panel(*this), view::events_panel(*this)});
    body.spacing = 10;
    body.padding = Padding(10);
    // The body fills what the top bar and footer leave; within it the camera and event panels have
    // fixed widths, so the centre panel takes up changes in window width.
    body.width = Fill;
    body.height = Fill;
    Element main = Column{.children = {top(*this), keyed("body", std::move(body)), view::footer(*this)},
                          .width = Fill,
                          .height = Fill};
    Children layers{std::move(main)};
    // The dialog is added after the main column because later children of the stack lie on top.
    if (dialog) layers.push_back(keyed("dialog-layer", view::dialog_layer(*this, *dialog)));
    // The overlay wraps the finished stack, not the main column alone, so an open language menu
    // isn't hidden behind a dialog.
    return lang_menu.overlay(Stack{.children = std::move(layers), .width = Fill, .height = Fill}, wrap_language());
}

}  // namespace kelvra_3::app

namespace kelvra_3::view {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;

namespace {

// Builds one channel's output controls: address field, start or stop button, status and copy
// button. `outputs` is the footer's single copy of the engine's list, so both channels are drawn
// from the same moment. `ch` also indexes `output_ids` and must be a real channel number.
Element output_group(const app::App& app, std::size_t ch, const std::vector<replay::OutputInfo>& outputs) {
    const std::string name = ch == 0 ? "A" : "B";
    // Both strings live in the app's saved settings, so a reference is enough here; the field and
    // the copy button read the same one.
    const std::string& address = ch == 0 ? app.saved.output_url : app.saved.output_url_b;
    // An id means that this channel has an output, whatever its status. It alone decides between
    // start and stop, so a failed output that still has its id offers stop.
    const auto id = app.output_ids[ch];
    Children items{label(app.saved.two_channels ? tf("replay.output_channel", {{"name", name}}) : t("replay.output"), 12,
                         colour::muted),
                   keyed("output-url-" + name,
                         TextInput{.id = "output-url-" + name,
                                   .value = address,
                                   .placeholder = "srt://:9200?mode=listener",
                                   .on_input = [ch](std::string text) { return Msg(app::Message{app::msg::OutputUrl{ch, std::move(text)}}); },
                                   .size = 12,
                                   .width = Fixed(200)}),
                   keyed("output-toggle-" + name,
                         Button{.content = label(t(id ? "replay.output_stop" : "replay.output_start"), 12),
                                .on_press = app::Message{app::msg::ToggleOutput{ch}},
                                .style = id ? ButtonStyle::Danger : ButtonStyle::Primary})};
    // An id need not be in the list. Having no id and not being found both end up as
    // `outputs.end()`, so one test below covers the two cases and leaves the status out.
    const auto listed = id ? std::ranges::find(outputs, *id, &replay::OutputInfo::id) : outputs.end();
    if (listed != outputs.end()) {
        namespace out = kelvra_media::output;
        Element status = std::visit(
            [](const auto& s) -> Element {
                using S = std::decay_t<decltype(s)>;
                // The choice has to be made with if constexpr, because the lambda is compiled for
                // each status type and `text` is read only from Failed. A status that is neither
                // running nor failed shows an ellipsis.
                if constexpr (std::is_same_v<S, out::Running>) return label("\u25cf " + t("replay.output_on"), 12, colour::red);
                else if constexpr (std::is_same_v<S, out::Failed>) return label(s.text, 12, colour::red);
                else return label("\u2026", 12);
            },
            listed->status);
        items.push_back(keyed("output-status-" + name, std::move(status)));
    }
    // The copy button appears only when studio_address yields a result for the current address.
    // The message carries that derived address, not the text in the field, and the hint shows the
    // same one.
    if (auto copy = app::studio_address(address)) {
        items.push_back(hint(keyed("output-copy-" + name, Button{.content = label(t("replay.copy"), 11),
                                                                 .on_press = app::Message{app::msg::Copy{*copy}},
                                                                 .style = ButtonStyle::Text}),
                             tf("replay.studio_hint", {{"url", *copy}})));
    }
    Row row = dir_row(std::move(items));
    row.spacing = 8;
    row.align_y = Align::Center;
    return keyed("output-" + name, std::move(row));
}

}  // namespace

Element footer(const app::App& app) {
    // The list is fetched once and handed to both groups.
    const auto outputs = app.engine.outputs();
    Children items{output_group(app, 0, outputs), Space{.width = Fixed(12)}};
    // The second group and its gap come and go together, so a single channel leaves no double
    // space before the filler.
    if (app.saved.two_channels) {
        items.push_back(output_group(app, 1, outputs));
        items.push_back(Space{.width = Fixed(12)});
    }
    // This space takes the slack, so the output controls stay at the near end and a notice, when
    // there is one, sits at the far end without shifting them.
    items.push_back(keyed("footer-space", horizontal_space()));
    if (app.notice) items.push_back(keyed("notice", label(app.notice->text, 12)));
    Row row = dir_row(std::move(items));
    row.spacing = 8;
    row.align_y = Align::Center;
    row.width = Fill;
    return keyed("footer", Container{.content = std::move(row),
                                     .padding = Padding(6, 12, 6, 12),
                                     .width = Fill,
                                     .style = ContainerStyle{.background = Color::rgb8(15, 17, 21)}});
}

Element events_panel(const app::App&) {
    return keyed("events-panel", Container{.content = Space{}, .padding = Padding(10), .width = Fixed(340),
                                           .height = Fill, .style = panel(theme())});
}

namespace {

// Lays out the ways to add a camera: a sound choice first, then one button per video device, three
// other sources and a stream address. The body keeps no state: the chosen sound and the typed
// address come from `d`, and changes go out as messages. The add messages carry no sound choice,
// so that travels separately, through AddMic.
Element add_camera_body(const app::dialog::AddCamera& d) {
    namespace msg = app::msg;
    using app::Message;
    Children rows{label(t("replay.add_hint"), 12, colour::muted)};

    // The "no sound" entry goes first, so a device's place in the menu is one higher than in
    // `d.audio`: audio[0] is option 1.
    std::vector<std::string> mics{t("replay.no_sound")};
    mics.insert(mics.end(), d.audio.begin(), d.audio.end());
    // Nothing is marked as selected when `d.mic` is empty or names a device that is not listed. In
    // the second case `selection_text` still hands the name to the pick list.
    std::optional<std::size_t> chosen;
    if (!d.mic.empty())
        if (auto it = std::ranges::find(mics, d.mic); it != mics.end()) chosen = static_cast<std::size_t>(it - mics.begin());
    Row sound = dir_row({label(t("replay.camera_sound"), 12, colour::muted),
                         keyed("sound-pick", PickList{.options = mics,
                                                      .selected = chosen,
                                                      .selection_text = d.mic,
                                                      .on_select = [mics](std::size_t i) {
                                                          // The lambda owns a copy of the options because the
                                                          // local vector is gone by the time a choice is made.
                                                          // It sends the option's text, not its index, and
                                                          // `at` throws if the index is out of range.
                                                          return Msg(Message{msg::AddMic{mics.at(i)}});
                                                      },
                                                      .text_size = 12})});
    sound.spacing = 6;
    sound.align_y = Align::Center;
    rows.push_back(std::move(sound));

    // An empty device list adds this line but doesn't end the dialog's use: files, the screen, the
    // test pattern and streams are still offered below.
    if (d.video.empty()) rows.push_back(keyed("no-cameras", label(t("replay.no_cameras"), 12, colour::muted)));
    for (const auto& name : d.video) {
        // The device is identified by its name throughout: in the key, on the button and in the
        // message.
        rows.push_back(keyed("device-" + name, Button{.content = label("\U0001F4F7 " + name),
                                                      .on_press = Message{msg::Add{app::add::Device{name}}},
                                                      .style = ButtonStyle::Secondary}));
    }
    // These three sources don't depend on the devices found. ChooseFile carries no path, so the
    // file isn't known yet when this message is sent.
    Row kinds = dir_row({keyed("add-file", Button{.content = label(t("replay.video_file")),
                                                  .on_press = Message{msg::Add{app::add::ChooseFile{}}},
                                                  .style = ButtonStyle::Secondary}),
                         keyed("add-screen", Button{.content = label(t("replay.screen")),
                                                    .on_press = Message{msg::Add{app::add::Screen{}}},
                                                    .style = ButtonStyle::Secondary}),
                         keyed("add-test-pattern", Button{.content = label(t("replay.test_pattern")),
                                                          .on_press = Message{msg::Add{app::add::TestPattern{}}},
                                                          .style = ButtonStyle::Secondary})});
    kinds.spacing = 6;
    rows.push_back(std::move(kinds));
    rows.push_back(label(t("replay.stream_hint"), 12, colour::muted));
    // The field shows `d.url` and reports each edit through AddUrl. AddStream itself carries no
    // address, so the text reaches the app through AddUrl alone. Submitting the field and pressing
    // the button send the same message and are handled alike.
    Row stream = dir_row({keyed("stream-url", TextInput{.id = "stream-url",
                                                        .value = d.url,
                                                        .placeholder = "srt://127.0.0.1:9001 \u00b7 rtsp://\u2026 \u00b7 rtmp://\u2026",
                                                        .on_input = [](std::string text) {
                                                            return Msg(Message{msg::AddUrl{std::move(text)}});
                                                        },
                                                        .on_submit = Message{msg::AddStream{}}}),
                          keyed("add-stream", Button{.content = label(t("common.add")),
                                                     .on_press = Message{msg::AddStream{}},
                                                     .style = ButtonStyle::Primary})});
    stream.spacing = 6;
    stream.align_y = Align::Center;
    stream.width = Fill;
    rows.push_back(std::move(stream));
    return Column{.children = std::move(rows), .spacing = 8, .width = Fill};
}

}  // namespace

// Stacks a dimmed backdrop and, above it, the centred dialog box. The close button and a press on
// the backdrop send the same CloseDialog message, so both ways out end in the same handling.
Element dialog_layer(const app::App&, const app::Dialog& dialog) {
    std::string title;
    Element body = Space{};
    // get_if yields a null pointer unless the dialog holds that very type, so the pointer is used
    // only inside this branch.
    if (const auto* add = std::get_if<app::dialog::AddCamera>(&dialog)) {
        title = t("replay.add_camera");
        body = add_camera_body(*add);
    } else {
        title = t("replay.settings");
    }
    Row header = dir_row({label(std::move(title), 18), horizontal_space(),
                          keyed("close-dialog", Button{.content = label("\u2715"),
                                                       .on_press = app::Message{app::msg::CloseDialog{}},
                                                       .style = ButtonStyle::Text})});
    header.align_y = Align::Center;
    header.width = Fill;
    // The header stays outside the scrollable, so the title and the close button remain in reach
    // however far a long body is scrolled.
    Element content = Column{.children = {std::move(header),
                                          Scrollable{.content = std::move(body), .scrollbar_width = 10, .width = Fill}},
                             .spacing = 12,
                             .width = Fill};
    // The backdrop fills the window, which puts the main column beneath it while a dialog is open;
    // its black at 0.55 opacity lets the column show through.
    Element backdrop = MouseArea{.content = Container{.width = Fill, .height = Fill,
                                                      .style = ContainerStyle{.background = Color{0, 0, 0, 0.55f}}},
                                 .on_press = app::Message{app::msg::CloseDialog{}}};
    // The box lies above an area that closes the dialog when pressed, so it is wrapped in Opaque
    // to keep presses on the box from reaching the backdrop. Its width is fixed, while its height
    // follows the content up to 820.
    Element panel_box = Opaque{.content = Container{.content = std::move(content), .padding = Padding(18),
                                                    .width = Fixed(540), .max_height = 820, .style = panel(theme())}};
    // This container fills the layer only to centre the box. Opaque goes around the box and not
    // around this container, since otherwise the space beside the box would no longer let presses
    // through to the backdrop.
    Element centre = Container{.content = std::move(panel_box), .width = Fill, .height = Fill,
                               .align_x = Align::Center, .align_y = Align::Center};
    return Stack{.children = {keyed("backdrop", std::move(backdrop)), std::move(centre)}, .width = Fill, .height = Fill};
}

}  // namespace kelvra_3::view
