/*
 * Defines the closed set of values that drive the studio, as plain structs gathered in variants.
 * Three macros generate the structs with a static name and a fields() tuple, which is what the
 * debug text is built from; structs that hold secrets or addresses are written by hand so that
 * fields() can wrap the text. Changes to a draft or a destination are variants of their own,
 * carried inside one message such as SettingsChanged. Message wraps the outer variant, and
 * handlers visit it through variant(). A new message needs both its struct and an entry in
 * MessageVariant.
 */
#pragma once
// Every event of the studio window is one Message: a control of a view, a key, a window event, the
// 33 ms tick, a picker's answer, or what a shortcut, a MIDI binding, a remote action, a trigger or the
// automation script asks for. The variants keep a fixed order; so do the payload enumerations.
//
// Each message has a debug text for the log: the variant name, then its payload in brackets, texts
// quoted with escapes ("DestinationChanged(0, Url(\"rtmp://host/app\"))"). Stream keys and the remote
// password print as "***", and addresses lose their passwords, passphrases, stream ids and keys.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "model/config.hpp"
#include "model/effects_model.hpp"
#include "model/audio_fx_model.hpp"
#include "engine/mix_state.hpp"
#include "model/actions.hpp"
#include "kelvra/media/input/title_spec.hpp"
#include "kelvra/media/output/encoder.hpp"
#include "kelvra/media/output/output.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/task.hpp"
#include "settings/destination.hpp"

namespace kelvra_1 {

using engine::actions::Action;

// Values that print in a form of their own in debug texts.
namespace shown {
// A secret: always "***".
struct Secret {
    // A reference, not a copy: the wrapper is good only while the struct that made it lives, so
    // use it at once and do not store it.
    const std::string& value;
};
// An address: passwords, passphrases, stream ids and keys hidden.
struct Url {
    // Still the full address. It is redacted when debug_write prints it, so reading this member
    // elsewhere gives the unmasked text.
    const std::string& value;
};
}  // namespace shown

// The struct's name is also its log text through #Name, so renaming a message changes the log. The
// empty tuple makes it print without brackets.
#define KELVRA_1_UNIT(Name)                                         \
    struct Name {                                                   \
        static constexpr std::string_view name = #Name;             \
        auto fields() const { return std::tuple<>(); }              \
        bool operator==(const Name&) const = default;               \
    }
// The member is value-initialised, so a default-made struct holds zero, false, an empty text or an
// empty optional. fields() ties a reference to the member and copies nothing. A type with a comma
// in it, such as std::array<std::uint8_t, 3>, cannot be passed directly, as the preprocessor would
// split it in two; give it an alias first.
#define KELVRA_1_ONE(Name, T, a)                                    \
    struct Name {                                                   \
        T a{};                                                      \
        static constexpr std::string_view name = #Name;             \
        auto fields() const { return std::tie(a); }                 \
        bool operator==(const Name&) const = default;               \
    }
// The order of a and b is both the order in braces, as in Seek{input, fraction}, and the order in
// the debug text. Swapping two members of similar type would still compile at the callers but
// change their meaning.
#define KELVRA_1_TWO(Name, T1, a, T2, b)                            \
    struct Name {                                                   \
        T1 a{};                                                     \
        T2 b{};                                                     \
        static constexpr std::string_view name = #Name;             \
        auto fields() const { return std::tie(a, b); }              \
        bool operator==(const Name&) const = default;               \
    }

// One change to a simple title.
namespace title_field {
KELVRA_1_ONE(Headline, std::string, text);
KELVRA_1_ONE(Subline, std::string, text);
KELVRA_1_ONE(Layout, kelvra_media::input::TitleLayout, layout);
using Rgb = std::array<std::uint8_t, 3>;
// Three bytes without alpha, unlike the four of msg::AddColor.
KELVRA_1_ONE(Accent, Rgb, rgb);
}  // namespace title_field
using TitleField = std::variant<title_field::Headline, title_field::Subline, title_field::Layout, title_field::Accent>;

// The order must match kSettingsTabNames in message.cpp, which is indexed by these values; the
// same holds for the other enumerations here and their tables.
enum class SettingsTab : std::uint8_t { Video, Outputs, Stingers, Remote, Shortcuts };

// One change to the settings dialog's draft.
namespace settings_field {
// Carries the complete video settings, so the sender has to fill in the parts that did not change
// as well.
KELVRA_1_ONE(Video, engine::VideoSettings, video);
KELVRA_1_ONE(Bitrate, std::uint32_t, kbps);
KELVRA_1_ONE(Encoder, kelvra_media::output::Encoder, encoder);
KELVRA_1_ONE(Delay, std::uint32_t, secs);
KELVRA_1_ONE(VirtualCamera, std::string, device);
KELVRA_1_ONE(NdiName, std::string, text);
KELVRA_1_ONE(RemoteEnabled, bool, on);
// The port travels as text, so a half-typed, empty or non-numeric entry is possible, and turning
// it into a number is up to the receiver.
KELVRA_1_ONE(RemotePort, std::string, text);
// Written out because the macro's fields() would pass the plain string to the log. Equality still
// compares the real text.
struct RemotePassword {
    std::string text;
    static constexpr std::string_view name = "RemotePassword";
    auto fields() const { return std::tuple<shown::Secret>(shown::Secret{text}); }
    bool operator==(const RemotePassword&) const = default;
};
// Two fields here have different roles: slot picks the stinger by index, cut is the new value for
// it.
KELVRA_1_TWO(StingerCut, std::size_t, slot, float, cut);
KELVRA_1_ONE(StingerClear, std::size_t, slot);
}  // namespace settings_field
using SettingsField =
    std::variant<settings_field::Video, settings_field::Bitrate, settings_field::Encoder, settings_field::Delay,
                 settings_field::VirtualCamera, settings_field::NdiName, settings_field::RemoteEnabled,
                 settings_field::RemotePort, settings_field::RemotePassword, settings_field::StingerCut,
                 settings_field::StingerClear>;

// One change to a streaming destination.
namespace destination_field {
KELVRA_1_ONE(Enabled, bool, on);
// More than a label: edit_destination in outputs.cpp rebuilds the destination from the platform's
// defaults and carries over just the enabled flag and the key, so an address typed before is
// replaced.
KELVRA_1_ONE(Platform, settings::Platform, platform);
// Inside this struct plain Url means the struct itself, so the wrapper has to be written as
// shown::Url.
struct Url {
    std::string text;
    static constexpr std::string_view name = "Url";
    auto fields() const { return std::tuple<shown::Url>(shown::Url{text}); }
    bool operator==(const Url&) const = default;
};
// The text member is the real key; the mask applies to fields() alone.
struct Key {
    std::string text;
    static constexpr std::string_view name = "Key";
    auto fields() const { return std::tuple<shown::Secret>(shown::Secret{text}); }
    bool operator==(const Key&) const = default;
};
}  // namespace destination_field
using DestinationField = std::variant<destination_field::Enabled, destination_field::Platform,
                                      destination_field::Url, destination_field::Key>;

// Also the key of extra_outputs in outputs.cpp, so one output at a time can run for each value.
enum class Extra : std::uint8_t { LiveLan, VirtualCamera, Ndi };
enum class AddKind : std::uint8_t { Camera, Microphone, Stream, Color, Title, DataTitle, TemplateLive, Browser };
enum class EditTab : std::uint8_t { General, Picture, Sound, Layers, Triggers };
enum class OutWindow : std::uint8_t { Program, MultiView };
enum class SidePanel : std::uint8_t { Mixer, Buses, Scopes, Alerts };
// A trigger is addressed by one of these together with an action or an index, as TriggerDraft and
// TriggerRemove show.
enum class TriggerWhen : std::uint8_t { Live, Off, End };

// One change to the input editor's copy of an input.
namespace edit_field {
KELVRA_1_ONE(Name, std::string, text);
// Nests a title change in an edit, so the same TitleField serves the input editor here and the add
// dialog through msg::AddTitleChanged.
KELVRA_1_ONE(Title, TitleField, field);
KELVRA_1_ONE(Looping, bool, on);
KELVRA_1_ONE(Position, engine::OverlayPosition, position);
struct Url {
    std::string text;
    static constexpr std::string_view name = "Url";
    auto fields() const { return std::tuple<shown::Url>(shown::Url{text}); }
    bool operator==(const Url&) const = default;
};
// The template's field is given by name and not by position; both texts print in full in the log.
KELVRA_1_TWO(TemplateValue, std::string, field, std::string, value);
KELVRA_1_ONE(CameraAudio, std::string, device);
KELVRA_1_ONE(ImageSecs, std::uint32_t, secs);
KELVRA_1_ONE(Transparent, bool, on);
// ToggleVavivOrozud in outputs.cpp starts a recording for the inputs whose config has the flag of
// this name set.
KELVRA_1_ONE(VavivOrozud, bool, on);
KELVRA_1_ONE(Effects, engine::effects::Effects, effects);
KELVRA_1_ONE(AudioFx, engine::audio::AudioFx, fx);
// One mask for the whole set of buses, with room for eight; msg::Bus names a single bus by index
// instead.
KELVRA_1_ONE(Buses, std::uint8_t, mask);
KELVRA_1_UNIT(LayerAdd);
KELVRA_1_ONE(LayerRemove, std::size_t, index);
// Replaces the complete layer at index, not a single property of it.
KELVRA_1_TWO(Layer, std::size_t, index, engine::LayerConfig, layer);
KELVRA_1_ONE(SubMixToggle, std::string, input);
KELVRA_1_TWO(TriggerDraft, TriggerWhen, when, Action, action);
// Has no payload, so what is to be added must already be held by the receiver; TriggerDraft is the
// message that carries it.
KELVRA_1_UNIT(TriggerAdd);
KELVRA_1_TWO(TriggerRemove, TriggerWhen, when, std::size_t, index);
}  // namespace edit_field
using EditField =
    std::variant<edit_field::Name, edit_field::Title, edit_field::Looping, edit_field::Position, edit_field::Url,
                 edit_field::TemplateValue, edit_field::CameraAudio, edit_field::ImageSecs, edit_field::Transparent,
                 edit_field::VavivOrozud, edit_field::Effects, edit_field::AudioFx, edit_field::Buses,
                 edit_field::LayerAdd, edit_field::LayerRemove, edit_field::Layer, edit_field::SubMixToggle,
                 edit_field::TriggerDraft, edit_field::TriggerAdd, edit_field::TriggerRemove>;

namespace msg {

using Path = std::filesystem::path;
using OptPath = std::optional<std::filesystem::path>;
using Rgba = std::array<std::uint8_t, 4>;

KELVRA_1_UNIT(Tick);
// The wrapper keeps the language menu's message as one alternative here; the extra constructor of
// Message does the wrapping.
KELVRA_1_ONE(Language, kelvra_ui::LanguageMessage, message);
KELVRA_1_ONE(Key, kelvra_ui::KeyEvent, event);
KELVRA_1_ONE(WindowClosed, kelvra_ui::WindowId, window);
KELVRA_1_ONE(CloseRequested, kelvra_ui::WindowId, window);
KELVRA_1_ONE(WindowOpened, kelvra_ui::WindowId, window);
// Inputs are given by 64-bit id, the same value as in.id in outputs.cpp, so a message still means
// the same input after the list is reordered. Slots and buses are std::size_t positions.
KELVRA_1_ONE(Preview, std::uint64_t, input);
KELVRA_1_ONE(QuickPlay, std::uint64_t, input);
KELVRA_1_UNIT(Cut);
KELVRA_1_UNIT(Auto);
KELVRA_1_ONE(SetTransition, engine::TransitionKind, kind);
KELVRA_1_ONE(SetTransitionMs, std::uint32_t, ms);
KELVRA_1_ONE(TBar, float, position);
// Letting go is a message of its own because TBar carries just a position and cannot tell a pause
// from the end of a drag.
KELVRA_1_UNIT(TBarReleased);
KELVRA_1_TWO(Overlay, std::size_t, slot, std::uint64_t, input);
KELVRA_1_ONE(OverlayOff, std::size_t, slot);
KELVRA_1_UNIT(Ftb);
KELVRA_1_ONE(Stinger, std::size_t, slot);
KELVRA_1_UNIT(OpenAddInput);
KELVRA_1_ONE(AddKindChosen, AddKind, kind);
KELVRA_1_ONE(AddDevice, std::string, device);
// Written by hand so that the address prints redacted; the add messages without payload, such as
// AddStream, do not repeat it.
struct AddUrlChanged {
    std::string text;
    static constexpr std::string_view name = "AddUrlChanged";
    auto fields() const { return std::tuple<shown::Url>(shown::Url{text}); }
    bool operator==(const AddUrlChanged&) const = default;
};
KELVRA_1_ONE(AddTransparent, bool, on);
KELVRA_1_UNIT(AddStream);
KELVRA_1_UNIT(AddDataTitle);
KELVRA_1_UNIT(AddTemplateLive);
KELVRA_1_UNIT(AddBrowser);
KELVRA_1_UNIT(PickTemplate);
// A picker can answer without a path, so handlers must test the optional before they use it, as
// RecordFolderPicked does in outputs.cpp.
KELVRA_1_ONE(TemplatePicked, OptPath, path);
KELVRA_1_ONE(AddColor, Rgba, rgba);
KELVRA_1_UNIT(AddTestPattern);
KELVRA_1_UNIT(AddScreen);
KELVRA_1_UNIT(AddSystemAudio);
KELVRA_1_UNIT(AddMix);
KELVRA_1_UNIT(PickFile);
KELVRA_1_UNIT(PickImage);
KELVRA_1_UNIT(PickPlaylist);
// There is no optional here; an empty list is the way to say that nothing was picked.
KELVRA_1_ONE(PlaylistPicked, std::vector<Path>, paths);
KELVRA_1_UNIT(PickPresentation);
KELVRA_1_ONE(PresentationPicked, OptPath, path);
// One answer type with a flag, so the receiver can tell an image from another file without looking
// at the path.
KELVRA_1_TWO(FilePicked, OptPath, path, bool, image);
KELVRA_1_ONE(AddTitleChanged, TitleField, field);
KELVRA_1_UNIT(AddTitle);
KELVRA_1_ONE(Remove, std::uint64_t, input);
// A signed offset relative to where the input is now, not a target position.
KELVRA_1_TWO(MoveInput, std::uint64_t, input, std::int32_t, delta);
KELVRA_1_ONE(Edit, std::uint64_t, input);
KELVRA_1_ONE(EditTabChosen, EditTab, tab);
// The outer message says that the editor changed, the variant inside says what, so a handler
// visits twice.
KELVRA_1_ONE(EditChanged, EditField, field);
KELVRA_1_UNIT(EditSave);
KELVRA_1_UNIT(PickLut);
KELVRA_1_ONE(LutPicked, OptPath, path);
KELVRA_1_ONE(Play, std::uint64_t, input);
KELVRA_1_ONE(Pause, std::uint64_t, input);
KELVRA_1_ONE(Restart, std::uint64_t, input);
// The position is relative, so the sender need not know the length in time.
KELVRA_1_TWO(Seek, std::uint64_t, input, float, fraction);
KELVRA_1_TWO(Step, std::uint64_t, input, std::int32_t, delta);
KELVRA_1_TWO(SubMixSelect, std::uint64_t, input, std::size_t, index);
KELVRA_1_TWO(Volume, std::uint64_t, input, float, gain);
KELVRA_1_ONE(Mute, std::uint64_t, input);
KELVRA_1_ONE(AudioFollow, std::uint64_t, input);
KELVRA_1_TWO(Bus, std::uint64_t, input, std::size_t, bus);
KELVRA_1_ONE(Solo, std::uint64_t, input);
KELVRA_1_ONE(MasterVolume, float, gain);
KELVRA_1_UNIT(MasterMute);
KELVRA_1_TWO(BusVolume, std::size_t, bus, float, gain);
KELVRA_1_ONE(BusMute, std::size_t, bus);
KELVRA_1_ONE(Headphones, bool, on);
KELVRA_1_ONE(HeadphonesSource, engine::MonitorSource, source);
KELVRA_1_ONE(HeadphonesVolume, float, level);
// Carries no on or off: the handler looks at whether a recording is running, so sending this twice
// starts and then stops one. ToggleStream and ToggleExtra work the same way.
KELVRA_1_UNIT(ToggleRecord);
KELVRA_1_UNIT(ToggleVavivOrozud);
KELVRA_1_UNIT(PickRecordFolder);
KELVRA_1_ONE(SetContainer, kelvra_media::output::Container, container);
// One answer sets two folders, that of the program recording and vavivorozud_folder.
KELVRA_1_ONE(RecordFolderPicked, OptPath, path);
KELVRA_1_UNIT(OpenStream);
// The index is a position in settings.destinations; the handler ignores one past the end.
KELVRA_1_TWO(DestinationChanged, std::size_t, index, DestinationField, field);
KELVRA_1_UNIT(ToggleStream);
KELVRA_1_ONE(ToggleExtra, Extra, extra);
KELVRA_1_ONE(OpenWindow, OutWindow, window);
KELVRA_1_ONE(ToggleFullscreen, kelvra_ui::WindowId, window);
// The log shows the text as a redacted address, while the member keeps the full text for copying.
struct CopyText {
    std::string text;
    static constexpr std::string_view name = "CopyText";
    auto fields() const { return std::tuple<shown::Url>(shown::Url{text}); }
    bool operator==(const CopyText&) const = default;
};
KELVRA_1_UNIT(OpenSettings);
KELVRA_1_ONE(SettingsTabChosen, SettingsTab, tab);
KELVRA_1_ONE(SettingsChanged, SettingsField, field);
KELVRA_1_ONE(PickStinger, std::size_t, slot);
// The slot travels with the answer, so the receiver need not remember which slot the picker was
// opened for.
KELVRA_1_TWO(StingerPicked, std::size_t, slot, OptPath, path);
KELVRA_1_ONE(LearnShortcut, Action, action);
KELVRA_1_ONE(ClearShortcuts, Action, action);
KELVRA_1_UNIT(SettingsApply);
KELVRA_1_UNIT(SaveProject);
KELVRA_1_UNIT(OpenProject);
// The flag tells whether the path was picked for saving or for opening, as both share this answer.
KELVRA_1_TWO(ProjectPicked, OptPath, path, bool, save);
KELVRA_1_UNIT(CloseDialog);
KELVRA_1_UNIT(QuitConfirmed);
KELVRA_1_UNIT(DismissError);
// The qualified name is needed: inside this struct plain SidePanel would mean the struct and not
// the enumeration.
KELVRA_1_ONE(SidePanel, kelvra_1::SidePanel, tab);
KELVRA_1_UNIT(ClearDrawing);

}  // namespace msg

#undef KELVRA_1_UNIT
#undef KELVRA_1_ONE
#undef KELVRA_1_TWO

using MessageVariant = std::variant<
    msg::Tick, msg::Language, msg::Key, msg::WindowClosed, msg::CloseRequested, msg::WindowOpened, msg::Preview,
    msg::QuickPlay, msg::Cut, msg::Auto, msg::SetTransition, msg::SetTransitionMs, msg::TBar, msg::TBarReleased,
    msg::Overlay, msg::OverlayOff, msg::Ftb, msg::Stinger, msg::OpenAddInput, msg::AddKindChosen, msg::AddDevice,
    msg::AddUrlChanged, msg::AddTransparent, msg::AddStream, msg::AddDataTitle, msg::AddTemplateLive,
    msg::AddBrowser, msg::PickTemplate, msg::TemplatePicked, msg::AddColor, msg::AddTestPattern, msg::AddScreen,
    msg::AddSystemAudio, msg::AddMix, msg::PickFile, msg::PickImage, msg::PickPlaylist, msg::PlaylistPicked,
    msg::PickPresentation, msg::PresentationPicked, msg::FilePicked, msg::AddTitleChanged, msg::AddTitle,
    msg::Remove, msg::MoveInput, msg::Edit, msg::EditTabChosen, msg::EditChanged, msg::EditSave, msg::PickLut,
    msg::LutPicked, msg::Play, msg::Pause, msg::Restart, msg::Seek, msg::Step, msg::SubMixSelect, msg::Volume,
    msg::Mute, msg::AudioFollow, msg::Bus, msg::Solo, msg::MasterVolume, msg::MasterMute, msg::BusVolume,
    msg::BusMute, msg::Headphones, msg::HeadphonesSource, msg::HeadphonesVolume, msg::ToggleRecord,
    msg::ToggleVavivOrozud, msg::PickRecordFolder, msg::SetContainer, msg::RecordFolderPicked, msg::OpenStream,
    msg::DestinationChanged, msg::ToggleStream, msg::ToggleExtra, msg::OpenWindow, msg::ToggleFullscreen,
    msg::CopyText, msg::OpenSettings, msg::SettingsTabChosen, msg::SettingsChanged, msg::PickStinger,
    msg::StingerPicked, msg::LearnShortcut, msg::ClearShortcuts, msg::SettingsApply, msg::SaveProject,
    msg::OpenProject, msg::ProjectPicked, msg::CloseDialog, msg::QuitConfirmed, msg::DismissError, msg::SidePanel,
    msg::ClearDrawing>;

// A class of its own around the variant, with the base's constructors and assignments taken over,
// so a msg struct converts to a Message directly.
struct Message : MessageVariant {
    using MessageVariant::MessageVariant;
    using MessageVariant::operator=;
    // The language menu's own messages arrive wrapped.
    Message(kelvra_ui::LanguageMessage m) : MessageVariant(msg::Language{std::move(m)}) {}  // NOLINT

    // Gives std::visit and template deduction the plain variant type.
    const MessageVariant& variant() const { return *this; }
    // Compares the bases on purpose: comparing *this with o would call this operator again without
    // end. Two messages are equal if they hold the same alternative with equal members.
    bool operator==(const Message& o) const { return variant() == o.variant(); }
};

// The views point at static text and stay valid; a value outside the enumeration gives "?".
std::string_view name(SettingsTab v);
std::string_view name(Extra v);
std::string_view name(AddKind v);
std::string_view name(EditTab v);
std::string_view name(OutWindow v);
std::string_view name(SidePanel v);
std::string_view name(TriggerWhen v);

// The whole debug text of a message or of one payload value.
std::string debug_text(const Message& m);
// The overloads for payload variants print just the change, without the message around it.
std::string debug_text(const TitleField& f);
std::string debug_text(const SettingsField& f);
std::string debug_text(const DestinationField& f);
std::string debug_text(const EditField& f);

// The first `count` characters (code points) of a UTF-8 text; never cuts inside a character.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace kelvra_1
