/*
 * Gives the replay window a closed set of inputs: small structs compared by value and gathered in
 * one variant, which `App::update` visits to pick a handler by type. Messages that open a file
 * dialog have a partner that brings the answer back later, as `Still` has `StillTo` and `Export`
 * has `ExportTo`. The partner's optional path is empty when the user cancels. Events, cameras and
 * lists are named by number rather than by pointer, so a late message can still be held and
 * compared after its subject is gone.
 */
#pragma once
// Every input of the replay window is one Message: a button, a key, the tick, a file dialog's answer.
// The payloads are values; `update` consumes them against the state as it is when they arrive (a file
// dialog's answer may come long after other messages).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/task.hpp"
#include "playlist/playlist.hpp"
#include "replay/settings.hpp"

namespace kelvra_3::app {

using OptPath = std::optional<std::filesystem::path>;

// What the add-camera dialog offers.
namespace add {
struct Device {
    // Used twice by `update`: as the new camera's name and as the device to open.
    std::string name;
    bool operator==(const Device&) const = default;
};
struct TestPattern {
    bool operator==(const TestPattern&) const = default;
};
struct Screen {
    bool operator==(const Screen&) const = default;
};
// Adds no camera by itself. It opens the picker, whose answer returns as a second `msg::Add`
// holding a `File`.
struct ChooseFile {
    bool operator==(const ChooseFile&) const = default;
};
// The file picker's answer; none when cancelled.
struct File {
    OptPath path;
    bool operator==(const File&) const = default;
};
}  // namespace add
using AddChoice = std::variant<add::Device, add::TestPattern, add::Screen, add::ChooseFile, add::File>;

// An entry of the event panel's list picker; the label is only shown.
struct ListChoice {
    std::string label;
    // The identity of the list. Names can repeat, so the label cannot stand in for it.
    std::uint64_t list = 0;
    bool operator==(const ListChoice&) const = default;
};

// An entry of an event's copy-or-move picker.
struct ListAction {
    std::string label;
    std::uint64_t list = 0;
    bool copy = false;
    bool operator==(const ListAction&) const = default;
};

// The modal dialog, at most one open.
namespace dialog {
// Collects what is typed and chosen before a camera is added: `AddUrl` and `AddMic` write here,
// then `AddStream` reads `url` and a chosen `Device` reads `mic`.
struct AddCamera {
    std::vector<std::string> video;  // capture devices when it opened; refilled by the tick while empty
    std::vector<std::string> audio;
    std::string mic;  // the sound device chosen; empty for none
    std::string url;  // the stream address being typed
    bool operator==(const AddCamera&) const = default;
};
struct Settings {
    replay::ReplaySettings settings;  // the working copy
    // Kept beside the settings because the number of channels is a field of `Saved`, not of
    // `ReplaySettings`.
    bool two_channels = true;
    bool operator==(const Settings&) const = default;
};
}  // namespace dialog
using Dialog = std::variant<dialog::AddCamera, dialog::Settings>;

namespace msg {

// Defines a message without a payload. The comparison is still needed, since a variant can only be
// compared when each of its alternatives can. The macro leaves out the last semicolon, so each use
// supplies it.
#define KELVRA_3_UNIT(Name)                           \
    struct Name {                                     \
        bool operator==(const Name&) const = default; \
    }

KELVRA_3_UNIT(Tick);
// Carries the raw key event. `App::on_key` turns it into another message only when it is handled,
// so the meaning follows the state at that moment, such as an open dialog.
struct Key {
    kelvra_ui::KeyEvent event;
    bool operator==(const Key&) const = default;
};
struct Language {
    kelvra_ui::LanguageMessage message;
    bool operator==(const Language&) const = default;
};

// Cameras, settings.
KELVRA_3_UNIT(OpenAdd);
// Serves both the dialog's buttons and the file picker's answer, so handling one may lead to a
// second one.
struct Add {
    AddChoice choice;
    bool operator==(const Add&) const = default;
};
// Holds the whole field text, not the last edit; it replaces `dialog::AddCamera::url` and is
// ignored when that dialog is not open.
struct AddUrl {
    std::string text;
    bool operator==(const AddUrl&) const = default;
};
// Holds the picker entry as shown. The translated "no sound" entry is recognised by its text and
// stored as an empty `mic`.
struct AddMic {
    std::string text;
    bool operator==(const AddMic&) const = default;
};
// Has no payload because the address is already in the open dialog, put there by `AddUrl`.
KELVRA_3_UNIT(AddStream);
struct RemoveCamera {
    std::uint64_t camera = 0;
    bool operator==(const RemoveCamera&) const = default;
};
KELVRA_3_UNIT(OpenSettings);
struct SettingsEdit {
    replay::ReplaySettings settings;
    bool operator==(const SettingsEdit&) const = default;
};
struct SettingsTwoChannels {
    bool on = false;
    bool operator==(const SettingsTwoChannels&) const = default;
};
KELVRA_3_UNIT(ChooseFolder);
struct Folder {
    OptPath path;
    bool operator==(const Folder&) const = default;
};
KELVRA_3_UNIT(ApplySettings);
KELVRA_3_UNIT(CloseDialog);

// Transport and marks.
struct Channel {
    // Counted from 0. A number too high for the present number of channels is lowered by `update`,
    // not refused.
    std::size_t channel = 0;
    bool operator==(const Channel&) const = default;
};
KELVRA_3_UNIT(SyncB);
KELVRA_3_UNIT(Quad);
KELVRA_3_UNIT(Listen);
struct SelectCamera {
    std::uint64_t camera = 0;
    bool operator==(const SelectCamera&) const = default;
};
KELVRA_3_UNIT(TogglePlay);
KELVRA_3_UNIT(Pause);
KELVRA_3_UNIT(GoLive);
struct Jump {
    float seconds = 0;
    bool operator==(const Jump&) const = default;
};
struct Step {
    // Signed: the left arrow sends a negative count and the right arrow a positive one.
    std::int64_t frames = 0;
    bool operator==(const Step&) const = default;
};
struct Wheel {
    float delta = 0;  // vertical, in lines
    bool operator==(const Wheel&) const = default;
};
struct Shuttle {
    // The `j` key sends -1 and the `l` key sends 1; stopping is a separate message, `Pause`.
    std::int32_t direction = 0;
    bool operator==(const Shuttle&) const = default;
};
struct Speed {
    float speed = 0;
    bool operator==(const Speed&) const = default;
};
struct Nudge {
    // A change to the present speed, while `Speed` sets it outright. The up and down arrows send
    // 0.05 and -0.05.
    float delta = 0;
    bool operator==(const Nudge&) const = default;
};
KELVRA_3_UNIT(Smooth);
KELVRA_3_UNIT(Ramp);
struct Scrub {
    // Comes from the timeline callback and goes to the engine as it is, with no clamping on the
    // way.
    float fraction = 0;
    bool operator==(const Scrub&) const = default;
};
KELVRA_3_UNIT(MarkIn);
KELVRA_3_UNIT(MarkOut);
KELVRA_3_UNIT(ClearMarks);
KELVRA_3_UNIT(SaveEvent);
struct SaveLast {
    std::uint32_t seconds = 0;
    bool operator==(const SaveLast&) const = default;
};

// Events, lists and playlists.
struct PickList {
    ListChoice choice;
    bool operator==(const PickList&) const = default;
};
KELVRA_3_UNIT(AddList);
KELVRA_3_UNIT(RemoveList);
struct RenameList {
    std::string name;
    bool operator==(const RenameList&) const = default;
};
struct Query {
    std::string text;
    bool operator==(const Query&) const = default;
};
struct MinRating {
    std::uint8_t stars = 0;
    bool operator==(const MinRating&) const = default;
};
struct PlayEvent {
    std::uint64_t event = 0;
    bool operator==(const PlayEvent&) const = default;
};
struct AllAngles {
    std::uint64_t event = 0;
    bool operator==(const AllAngles&) const = default;
};
struct DeleteEvent {
    std::uint64_t event = 0;
    bool operator==(const DeleteEvent&) const = default;
};
struct RenameEvent {
    std::uint64_t event = 0;
    std::string name;
    bool operator==(const RenameEvent&) const = default;
};
struct Tags {
    std::uint64_t event = 0;
    std::string text;
    bool operator==(const Tags&) const = default;
};
struct Rate {
    std::uint64_t event = 0;
    std::uint8_t stars = 0;
    bool operator==(const Rate&) const = default;
};
struct EventCamera {
    std::uint64_t event = 0;
    std::uint64_t camera = 0;
    bool operator==(const EventCamera&) const = default;
};
struct ShiftEvent {
    std::uint64_t event = 0;
    std::int64_t places = 0;
    bool operator==(const ShiftEvent&) const = default;
};
struct ToList {
    std::uint64_t event = 0;
    ListAction action;
    bool operator==(const ToList&) const = default;
};
struct Select {
    std::uint64_t event = 0;
    bool on = false;
    bool operator==(const Select&) const = default;
};
struct DragStart {
    std::uint64_t event = 0;
    bool operator==(const DragStart&) const = default;
};
struct DragOver {
    std::uint64_t event = 0;
    bool operator==(const DragOver&) const = default;
};
// Sent by `App::on_release_anywhere`, so a drag also ends when the button is released away from
// the event rows.
KELVRA_3_UNIT(DragEnd);
struct SetTransition {
    // This default only makes the struct constructible; a fresh `Saved` record starts with `Fade`,
    // not `Cut`.
    playlist::Transition transition = playlist::Transition::Cut;
    bool operator==(const SetTransition&) const = default;
};
KELVRA_3_UNIT(PlaySelected);
KELVRA_3_UNIT(PlayList);

// Exports, outputs, clipboard.
KELVRA_3_UNIT(Still);
// Names no channel: the still is taken from whichever channel is controlled when the answer
// arrives.
struct StillTo {
    OptPath path;
    bool operator==(const StillTo&) const = default;
};
struct Export {
    std::uint64_t event = 0;
    bool operator==(const Export&) const = default;
};
// The event is fixed when the dialog opens, but speed and smoothing are read from the controlled
// channel when the answer arrives.
struct ExportTo {
    std::uint64_t event = 0;
    OptPath path;
    bool operator==(const ExportTo&) const = default;
};
KELVRA_3_UNIT(ExportReel);
struct ExportReelTo {
    // Fixing the events here means that a selection changed while the dialog is open does not
    // alter the reel. The transition and speed are still read on arrival.
    std::vector<std::uint64_t> events;  // chosen when the dialog opened
    OptPath path;
    bool operator==(const ExportReelTo&) const = default;
};
// Stores the text exactly as typed; trimming waits until `ToggleOutput` starts the output.
struct OutputUrl {
    std::size_t channel = 0;
    std::string text;
    bool operator==(const OutputUrl&) const = default;
};
struct ToggleOutput {
    // 0 means the first output and any other number the second.
    std::size_t channel = 0;
    bool operator==(const ToggleOutput&) const = default;
};
struct Copy {
    std::string text;
    bool operator==(const Copy&) const = default;
};

#undef KELVRA_3_UNIT

}  // namespace msg

using Message = std::variant<
    msg::Tick, msg::Key, msg::Language, msg::OpenAdd, msg::Add, msg::AddUrl, msg::AddMic, msg::AddStream,
    msg::RemoveCamera, msg::OpenSettings, msg::SettingsEdit, msg::SettingsTwoChannels, msg::ChooseFolder,
    msg::Folder, msg::ApplySettings, msg::CloseDialog, msg::Channel, msg::SyncB, msg::Quad, msg::Listen,
    msg::SelectCamera, msg::TogglePlay, msg::Pause, msg::GoLive, msg::Jump, msg::Step, msg::Wheel, msg::Shuttle,
    msg::Speed, msg::Nudge, msg::Smooth, msg::Ramp, msg::Scrub, msg::MarkIn, msg::MarkOut, msg::ClearMarks,
    msg::SaveEvent, msg::SaveLast, msg::PickList, msg::AddList, msg::RemoveList, msg::RenameList, msg::Query,
    msg::MinRating, msg::PlayEvent, msg::AllAngles, msg::DeleteEvent, msg::RenameEvent, msg::Tags, msg::Rate,
    msg::EventCamera, msg::ShiftEvent, msg::ToList, msg::Select, msg::DragStart, msg::DragOver, msg::DragEnd,
    msg::SetTransition, msg::PlaySelected, msg::PlayList, msg::Still, msg::StillTo, msg::Export, msg::ExportTo,
    msg::ExportReel, msg::ExportReelTo, msg::OutputUrl, msg::ToggleOutput, msg::Copy>;

// The callbacks the timeline and the language menu take.
inline Message scrub(float fraction) { return msg::Scrub{fraction}; }
inline Message language(kelvra_ui::LanguageMessage m) { return msg::Language{std::move(m)}; }

}  // namespace kelvra_3::app
