// The settings dialog: the tab row, the chosen tab over the draft, Cancel and Apply; and the Video,
// Outputs and Stingers tabs.

#include <algorithm>

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/gst/init.hpp"
#include "kelvra/media/input/path_text.hpp"
#include "kelvra/ui/chrome.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Text;
using kelvra_media::output::Container;
using kelvra_media::output::Encoder;
using settings::AppSettings;
namespace sf = settings_field;

// Builds the settings dialog from a draft of the settings and finds out which encoders GStreamer
// offers. settings_body draws the tab row, passes the draft to the chosen tab and adds Cancel and
// Apply. The tabs only read the draft: a control sends the new value as a message, and the result
// shows when the dialog is built again. The table of encoders is shared by the lookup in
// encoders_found and the buttons in outputs_tab, which match its entries to the found flags by
// position.
struct EncoderChoice {
    Encoder encoder;
    // The translation key of the button's text.
    std::string_view key;
    // GStreamer element names. One that exists is enough for the encoder to count as found.
    std::vector<std::string_view> factories;
};
// Built on the first call and shared afterwards, so the reference stays valid. An entry's position
// is also its index in the four flags of encoders_found. A fifth entry would need both arrays of
// flags enlarged, or the loops would run past their end.
const std::vector<EncoderChoice>& encoder_choices() {
    static const std::vector<EncoderChoice> all{
        {Encoder::Cpu, "studio.encoder.cpu", {"x264enc", "openh264enc"}},
        {Encoder::Nvidia, "studio.encoder.nvidia", {"nvh264enc", "nvcudah264enc", "nvd3d11h264enc"}},
        {Encoder::IntelAmd, "studio.encoder.intel_amd",
         {"vah264enc", "vah264lpenc", "qsvh264enc", "vaapih264enc", "amfh264enc"}},
        {Encoder::System, "studio.encoder.system", {"mfh264enc", "vtenc_h264", "vtenc_h264_hw"}},
    };
    return all;
}

// Wraps one changed field as a message; the field's type tells the receiver which setting is
// meant.
Message changed(SettingsField f) { return msg::SettingsChanged{std::move(f)}; }

// One button out of a group of which the active one is coloured. It keeps no state: the caller
// compares the draft with the button's value, so a draft that matches none leaves the whole group
// plain.
Element choice(std::string key, std::string text, bool active, Message m) {
    return keyed(std::move(key), view::active_style(Button{.content = Text{.content = std::move(text), .size = 12},
                                                           .on_press = Msg(std::move(m)),
                                                           .padding = {5, 10}},
                                                    active ? std::optional(view::kBlue) : std::nullopt));
}

Element grey(std::string key, std::string text) {
    return keyed(std::move(key), Text{.content = std::move(text), .size = 12, .color = view::kGrey, .width = Fill});
}

// A slider across the width whose handle stays inside the range while the draft keeps its value.
Element bare_slider(std::string key, float min, float max, float step, float value, std::function<Message(float)> send) {
    // With a range of 1000 to 40000, a draft of 50000 puts the handle at 40000 and one of 500 puts
    // it at 1000. Nothing is sent for this, so the draft changes only when the slider is moved. A
    // value that is not a number fails the first test and lands on min.
    const float shown = value >= min ? std::min(value, max) : min;
    return keyed(std::move(key), kelvra_ui::Slider{.min = min,
                                                   .max = max,
                                                   .step = step,
                                                   .value = shown,
                                                   .on_change = [send = std::move(send)](float v) -> Msg { return send(v); },
                                                   .width = Fill,
                                                   .height = kelvra_ui::Fixed(16)});
}

// Cuts off the fraction, so 2500.7 gives 2500. Values of zero or less give 0, because converting a
// negative float to an unsigned type is undefined.
std::uint32_t whole(float v) { return v <= 0 ? 0u : static_cast<std::uint32_t>(v); }

// Resolution and frame rate travel together in one Video field, so each button fills in its own
// part and takes the rest from the draft.
Element video_tab(const AppSettings& d) {
    struct Size {
        std::uint32_t w, h;
    };
    // The last two sizes are upright. Adding a size here is enough to get its button, since key,
    // text and message are all made from the pair.
    static constexpr Size sizes[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {1080, 1920}, {720, 1280}};
    static constexpr std::uint32_t rates[] = {24, 25, 30, 50, 60};
    kelvra_ui::Children size_buttons;
    // A button lights up only if both width and height match, which keeps 1920×1080 apart from
    // 1080×1920. The message carries the draft's frame rate, so choosing a size does not reset it.
    for (const auto& z : sizes)
        size_buttons.push_back(choice(fmt::format("size-{}x{}", z.w, z.h), fmt::format("{}×{}", z.w, z.h),
                                      d.video.width == z.w && d.video.height == z.h,
                                      changed(sf::Video{{z.w, z.h, d.video.fps}})));
    kelvra_ui::Children rate_buttons;
    // The reverse of the sizes: with a draft of 1920×1080 at 30, the button for 60 sends 1920,
    // 1080 and 60.
    for (auto r : rates)
        rate_buttons.push_back(choice(fmt::format("fps-{}", r), std::to_string(r), d.video.fps == r,
                                      changed(sf::Video{{d.video.width, d.video.height, r}})));
    // The grey line prints the draft's own bitrate, so a number outside the slider's range can
    // still be read there. The folder button and the container buttons send messages of their own
    // instead of going through changed().
    return Column{
        .children =
            {label("studio.settings.resolution"),
             keyed("sizes", kelvra_ui::dir_wrap(std::move(size_buttons), 4, 4)),
             label("studio.settings.fps"),
             keyed("rates", reading_row(std::move(rate_buttons), 4)),
             grey("bitrate-value", tf("studio.settings.bitrate_value", {{"kbps", d.bitrate_kbps}})),
             bare_slider("bitrate", 1000, 40000, 500, static_cast<float>(d.bitrate_kbps),
                         [](float v) { return changed(sf::Bitrate{whole(v)}); }),
             label("studio.settings.record_folder"),
             reading_row({keyed("record-folder", Text{.content = d.record_folder.string(),
                                                      .size = 12,
                                                      .font = kelvra_ui::Font::Monospace,
                                                      .width = Fill,
                                                      .elide = true}),
                          keyed("record-folder-change", Button{.content = Text{.content = t("studio.settings.change")},
                                                               .on_press = Msg(Message{msg::PickRecordFolder{}}),
                                                               .style = ButtonStyle::Secondary,
                                                               .padding = {5, 10}})},
                         6, Align::Center, Fill),
             label("studio.settings.file_format"),
             keyed("containers", reading_row({choice("container-mp4", "MP4", d.container == Container::Mp4,
                                                     msg::SetContainer{Container::Mp4}),
                                              choice("container-mkv", "MKV", d.container == Container::Mkv,
                                                     msg::SetContainer{Container::Mkv})},
                                             4)),
             hint("studio.settings.restart_note")},
        .spacing = 8,
        .width = Fill};
}

// An empty found means that no lookup result is there, and it is treated like a result in which
// every encoder is absent.
Element outputs_tab(const AppSettings& d, const std::optional<std::array<bool, 4>>& found) {
    kelvra_ui::Children encoders;
    const auto& choices = encoder_choices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        std::string text = t(choices[i].key);
        // The note only adds to the text. The button still works, so an encoder that was not found
        // can be chosen all the same.
        if (!found || !(*found)[i]) text += fmt::format(" ({})", t("studio.encoder.missing"));
        encoders.push_back(choice(fmt::format("encoder-{}", kelvra_media::output::encoder_name(choices[i].encoder)),
                                  std::move(text), d.encoder == choices[i].encoder,
                                  changed(sf::Encoder{choices[i].encoder})));
    }
    // Builds a text box for one setting. The make function turns the typed text into the right
    // field, and every edit sends the whole text, not just the difference.
    auto field = [](std::string key, const std::string& value, std::string placeholder,
                    std::function<SettingsField(std::string)> make) {
        // The key serves as both the widget's key and its id, so it is copied here and not moved;
        // a move in either place could leave the other one empty.
        return keyed(key, kelvra_ui::TextInput{.id = key,
                                               .value = value,
                                               .placeholder = std::move(placeholder),
                                               .on_input = [make = std::move(make)](std::string text) -> Msg {
                                                   return changed(make(std::move(text)));
                                               },
                                               .width = Fill});
    };
    // The delay is capped at 60 before it becomes a float, for the slider alone: a draft of 90
    // seconds reads 90 in the grey line while the handle stands at 60.
    return Column{.children = {label("studio.encoder.title"),
                               keyed("encoders", kelvra_ui::dir_wrap(std::move(encoders), 4, 4)),
                               hint("studio.encoder.hint"),
                               grey("delay-value", tf("studio.stream.delay_value", {{"secs", d.stream_delay_secs}})),
                               bare_slider("delay", 0, 60, 1, static_cast<float>(std::min<std::uint32_t>(d.stream_delay_secs, 60)),
                                           [](float v) { return changed(sf::Delay{whole(v)}); }),
                               hint("studio.stream.delay_hint"),
                               label("studio.out.virtual_camera_device"),
                               field("virtual-camera", d.virtual_camera, "/dev/video10",
                                     [](std::string s) { return sf::VirtualCamera{std::move(s)}; }),
                               hint("studio.out.virtual_camera_hint"),
                               label("studio.out.ndi_name"),
                               field("ndi-name", d.ndi_name, "Kelvra", [](std::string s) { return sf::NdiName{std::move(s)}; }),
                               hint("studio.out.ndi_hint"),
                               hint("studio.window.tip")},
                  .spacing = 8,
                  .width = Fill};
}

// Draws one slot, either empty with a choose button or filled with file name, change, clear and
// cut point. The index counts from 0 in keys and messages but from 1 on screen, so slot 0 reads
// "S1".
Element stinger_card(std::size_t i, const std::optional<engine::StingerConfig>& slot) {
    const std::string key = fmt::format("stinger-{}", i);
    Text name{.content = fmt::format("S{}", i + 1), .size = 13};
    // Catches by reference, which holds because it is called only inside this function. The choose
    // and change buttons share its key and message; just the text differs.
    auto pick = [&](std::string_view text_key) {
        return keyed(key + "-pick", Button{.content = Text{.content = t(text_key), .size = 11},
                                           .on_press = Msg(Message{msg::PickStinger{i}}),
                                           .style = ButtonStyle::Secondary,
                                           .padding = {5, 10}});
    };
    Element content;
    if (!slot) {
        // In an empty slot the name fills the row and pushes the button to the far end. In a
        // filled slot the file name does that, so the slot's name keeps its own width.
        name.width = Fill;
        content = reading_row({std::move(name), pick("studio.stinger.choose")}, 0, Align::Center, Fill);
    } else {
        // A fraction, shown as a percentage: 0.5 reads "50%". The text uses the stored value, so
        // 0.99 reads "99%" although the slider's handle stops at 0.95.
        const float cut = slot->cut_point;
        // A path that yields no final component as text shows an empty name, and the buttons stay
        // usable. The slider's callback takes the index by value, since it outlives this call.
        content = Column{
            .children = {reading_row({std::move(name),
                                      keyed(key + "-file", Text{.content = kelvra_media::input::final_component_text(slot->path)
                                                                                 .value_or(""),
                                                                .size = 12,
                                                                .width = Fill,
                                                                .elide = true}),
                                      pick("studio.settings.change"),
                                      keyed(key + "-clear", Button{.content = Text{.content = "✕"},
                                                                   .on_press = Msg(changed(sf::StingerClear{i})),
                                                                   .style = ButtonStyle::Text,
                                                                   .padding = {5, 10}})},
                                     8, Align::Center, Fill),
                         Column{.children = {reading_row({Text{.content = t("studio.stinger.cut_point"), .size = 12,
                                                               .width = Fill},
                                                          keyed(key + "-cut-value",
                                                                Text{.content = fmt::format("{:.0f}%", cut * 100),
                                                                     .size = 11,
                                                                     .color = view::kGrey,
                                                                     .font = kelvra_ui::Font::Monospace})},
                                                         0, Align::Start, Fill),
                                             bare_slider(key + "-cut", 0.05f, 0.95f, 0.01f, cut,
                                                         [i](float v) { return changed(sf::StingerCut{i, v}); })},
                                .spacing = 2,
                                .width = Fill}},
            .spacing = 4,
            .width = Fill};
    }
    // Empty or filled, the card keeps the same key, as it depends on the slot's number alone.
    return keyed(key, kelvra_ui::Container{.content = std::move(content), .padding = 6, .width = Fill,
                                .style = {.background = kCardColor}});
}

Element stingers_tab(const AppSettings& d) {
    Column c{.spacing = 8, .width = Fill};
    c.children.push_back(hint("studio.stinger.hint"));
    // The number of cards is fixed by kStingerSlots and not by the draft. A shorter vector is read
    // as if the rest were empty: with two stored entries, index 2 gives an empty "S3". The test on
    // the size must come before the access.
    for (std::size_t i = 0; i < settings::kStingerSlots; ++i)
        c.children.push_back(stinger_card(i, i < d.stingers.size() ? d.stingers[i] : std::nullopt));
    return c;
}

}  // namespace

// Gives one flag for each entry of encoder_choices(), in that order. The check itself is passed
// in, so this function only decides which names to ask for.
std::array<bool, 4> encoders_found(const kelvra_media::output::FactoryExists& exists) {
    // The braces set all four flags to false, which the early return below relies on.
    std::array<bool, 4> found{};
    // Without GStreamer nothing can be looked up; every encoder then reads as not found.
    if (!kelvra_media::ensure_gst()) return found;
    const auto& choices = encoder_choices();
    // Stops at the first name that exists. The Cpu entry, for instance, is found when x264enc is
    // missing but openh264enc is there.
    for (std::size_t i = 0; i < choices.size(); ++i)
        found[i] = std::ranges::any_of(choices[i].factories, [&](std::string_view f) { return exists(f); });
    return found;
}

// The dialog state must hold a draft. body_of tests for it before calling; any other caller has to
// do the same.
Element settings_body(const Studio& s, const dialog::Settings& d) {
    struct Tab {
        SettingsTab tab;
        std::string_view key;
    };
    // The order here is the order of the buttons. A tab added to this table also needs a case in
    // the switch below, or its content stays a default Element.
    static constexpr Tab tabs[] = {{SettingsTab::Video, "studio.settings.tab_video"},
                                   {SettingsTab::Outputs, "studio.settings.tab_outputs"},
                                   {SettingsTab::Stingers, "studio.stingers"},
                                   {SettingsTab::Remote, "studio.settings.tab_remote"},
                                   {SettingsTab::Shortcuts, "studio.settings.tab_shortcuts"}};
    kelvra_ui::Children buttons;
    for (const auto& tab : tabs)
        buttons.push_back(keyed(fmt::format("settings-tab-{}", name(tab.tab)),
                                tab_button(d.tab, tab.tab, tab.key, msg::SettingsTabChosen{tab.tab})));
    // Dereferences without a test. The reference is used only while the elements are built;
    // callbacks in this file catch the values they need and not the draft.
    const AppSettings& draft = *d.draft;
    Element body;
    // One case for each tab in the table and no default, so a compiler that checks enum switches
    // can point out a value left out.
    switch (d.tab) {
        case SettingsTab::Video: body = video_tab(draft); break;
        case SettingsTab::Outputs: body = outputs_tab(draft, d.encoders); break;
        case SettingsTab::Stingers: body = stingers_tab(draft); break;
        case SettingsTab::Remote: body = settings_remote(s, d); break;
        case SettingsTab::Shortcuts: body = settings_shortcuts(s); break;
    }
    auto bottom_button = [](std::string key, std::string_view text, ButtonStyle style, Message m) {
        return keyed(std::move(key), Button{.content = Text{.content = t(text)},
                                            .on_press = Msg(std::move(m)),
                                            .style = style,
                                            .padding = {5, 10}});
    };
    // The content's key holds the tab's name, so each tab's content goes under a key of its own.
    // Both bottom buttons send messages without data: Cancel just closes, and the handler of
    // SettingsApply has to get the draft from the dialog's state. The filling space in front moves
    // the two to the end of the row in reading direction.
    return Column{.children = {keyed("settings-tabs", kelvra_ui::dir_wrap(std::move(buttons), 4, 4)),
                               keyed(fmt::format("settings-content-{}", name(d.tab)), std::move(body)),
                               reading_row({kelvra_ui::Space{.width = Fill},
                                            bottom_button("settings-cancel", "common.cancel", ButtonStyle::Secondary,
                                                          msg::CloseDialog{}),
                                            bottom_button("settings-apply", "common.apply", ButtonStyle::Primary,
                                                          msg::SettingsApply{})},
                                           8, Align::Start, Fill)},
                  .spacing = 12,
                  .width = Fill};
}

}  // namespace kelvra_1::dialogs
