#pragma once
// The studio's dialogs: the layer that dims the main window and centres the open dialog's card, the
// quit confirmation, the add-input dialog, and the pieces the dialogs share (tab buttons, captions, the
// simple-title form). Pure views: every control sends one Message.

#include <functional>
#include <string_view>

#include "app/studio.hpp"
#include "view/helpers.hpp"

namespace kelvra_1::dialogs {

using kelvra_ui::Element;

// The dimmed backdrop (a press closes the dialog) and the dialog's card centred over it.
Element dialog_layer(const Studio& s, const Dialog& d);
// The title key and card width of each kind of dialog.
std::string_view title_key(const Dialog& d);
float card_width(const Dialog& d);

Element quit_body();
// The add-input dialog's kind buttons and the form of the chosen kind; `devices_ready` tells whether
// the device monitor has finished its first scan.
Element add_input_body(const dialog::AddInput& d, bool devices_ready);

// A grey caption above a field.
Element label(std::string_view key);
// The same look for a longer hint, wrapped across the width.
Element hint(std::string_view key);
// Headline, second line, layout and accent of a simple title; every change goes through `wrap`.
Element title_editor(const kelvra_media::input::TitleSpec& spec, const std::function<Message(TitleField)>& wrap);

// The input editor: the tab row, the chosen tab's content, Cancel and Save.
Element edit_body(const Studio& s, const dialog::Edit& d);
// Name, the rows of the input's kind, the Mix sources, the overlay position and VavivOrozud.
Element edit_general(const Studio& s, const dialog::Edit& d);
// Chroma key, colour correction, LUT, blur, zoom and pan, crop and the reset.
Element edit_picture(const engine::effects::Effects& fx);
// The Sound tab: bus routing and the sound processing of the draft.
Element edit_sound(const engine::audio::AudioFx& fx, std::uint8_t buses);
// The Layers tab: up to four other inputs drawn over this one.
Element edit_layers(const Studio& s, const engine::InputConfig& draft);
// The Triggers tab: the three action lists and the box that prepares the next action.
Element edit_triggers(const engine::actions::Triggers& triggers, const dialog::TriggerDraft& draft);
// Looks at the template file of a template input's draft again when its time has come.
void refresh_editor(dialog::Edit& d, Instant now);
// What the open dialog needs from outside the studio's state, fetched after each message: the fields
// of an edited template's file, the encoders of a settings dialog just opened.
void prepare(Studio& s);

// The streaming dialog over the live settings.
Element stream_body(const Studio& s);
// The settings dialog: tab row, the chosen tab over the draft, Cancel and Apply.
Element settings_body(const Studio& s, const dialog::Settings& d);
// Remote control: the draft's switch, port and password, and the running server's addresses.
Element settings_remote(const Studio& s, const dialog::Settings& d);
// The rows of the Remote control tab for the server's address: (label, address) of the controller, the
// telestrator, LiveLAN and the API, each on the address cut before its query, so never with the key.
std::vector<std::pair<std::string, std::string>> remote_addresses(std::string_view url);
// Every bindable action with the studio's current keys and MIDI controls for it.
Element settings_shortcuts(const Studio& s);
// The names bound to an action: its keys, then its MIDI controls, joined by " · ".
std::string bindings_text(const settings::AppSettings& settings, const Action& action);
// For each encoder of the Outputs tab, whether one of its element factories exists; none does when
// GStreamer could not start.
std::array<bool, 4> encoders_found(const kelvra_media::output::FactoryExists& exists);

// The background of cards inside dialogs.
inline constexpr kelvra_ui::Color kCardColor = kelvra_ui::Color::rgb8(39, 43, 52);

// The names of the inputs another input may show: every input in list order except those bearing the
// draft's current name and the sound-only ones.
std::vector<std::string> other_inputs(const std::vector<engine::InputInfo>& inputs, std::string_view draft_name);

// A caption and its value text above a slider over `min`..`max`; the handle stays inside the range
// while the text shows the value as stored.
Element slider_row(std::string key, std::string_view label_key, std::string value_text, float min, float max,
                   float step, float value, std::function<Message(float)> on_change);

// A row in reading order (mirrored for right-to-left languages) with its spacing and alignment; one
// as wide as its content keeps to the side where reading starts.
kelvra_ui::Row reading_row(kelvra_ui::Children children, float spacing, kelvra_ui::Align align_y = kelvra_ui::Align::Start,
                           kelvra_ui::Length width = kelvra_ui::Shrink);

// A tab switch, highlighted while it is the current tab; pressing it sends `m` in any case.
template <class Tab>
Element tab_button(Tab current, Tab tab, std::string_view key, Message m);
Element tab_button_look(bool current, std::string_view key, Message m);
template <class Tab>
Element tab_button(Tab current, Tab tab, std::string_view key, Message m) {
    return tab_button_look(current == tab, key, std::move(m));
}

// The palette of the colour form, as the bytes R, G, B, A of each swatch.
inline constexpr std::array<std::array<std::uint8_t, 4>, 8> kPalette{{
    {0, 0, 0, 255},
    {255, 255, 255, 255},
    {20, 40, 90, 255},
    {0, 177, 64, 255},
    {0, 71, 187, 255},
    {200, 30, 40, 255},
    {240, 160, 32, 255},
    {60, 60, 60, 255},
}};
// The accents of the title form.
inline constexpr std::array<std::array<std::uint8_t, 3>, 6> kAccents{{
    {47, 124, 246}, {224, 48, 58}, {34, 180, 90}, {240, 160, 32}, {160, 80, 220}, {255, 255, 255}}};

}  // namespace kelvra_1::dialogs
