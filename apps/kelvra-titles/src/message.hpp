/*
 * Declares one small value struct per input and joins them all in the `Message` variant, so code
 * that receives one can choose by type. Requests that need an answer come in pairs: an empty
 * struct such as Open asks, and a second one such as OpenPicked brings the result. Text from input
 * boxes travels as typed, which leaves parsing to the receiver. Equality is defaulted throughout,
 * so whole messages compare by value.
 */
#pragma once
// Every input of the titles window is one Message: a user action, a key, a timer tick, a dialog's answer
// or a finished background job. The variants keep a fixed order; a variant's position is its number.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "datasource/datasource.hpp"
#include "edit.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/task.hpp"
#include "library/library.hpp"

namespace kelvra_5 {

// What the play-out panel's clock controls ask of a clock field.
namespace clock_command {
struct Start {
    bool operator==(const Start&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
struct Reset {
    bool operator==(const Reset&) const = default;
};
// The length is in milliseconds, whereas the inspector's edit::Duration carries seconds.
struct SetLength {
    std::int64_t ms = 0;
    bool operator==(const SetLength&) const = default;
};
}  // namespace clock_command
using ClockCommand =
    std::variant<clock_command::Start, clock_command::Stop, clock_command::Reset, clock_command::SetLength>;

namespace msg {

using Path = std::filesystem::path;
using OptPath = std::optional<std::filesystem::path>;

// Defines a message without data. The macro leaves out the closing semicolon, so each use supplies
// it, and the name is undefined again after the last struct.
#define KELVRA_5_UNIT(Name)                                \
    struct Name {                                          \
        bool operator==(const Name&) const = default;      \
    }

struct Language {
    kelvra_ui::LanguageMessage message;
    bool operator==(const Language&) const = default;
};
struct Key {
    kelvra_ui::KeyEvent event;
    bool operator==(const Key&) const = default;
};
KELVRA_5_UNIT(Tick);
struct LoadPreset {
    std::size_t index = 0;
    bool operator==(const LoadPreset&) const = default;
};
KELVRA_5_UNIT(Open);
// The optional lets the answer say that no file was chosen; the other picked and save-to messages
// do the same.
struct OpenPicked {
    OptPath path;
    bool operator==(const OpenPicked&) const = default;
};
KELVRA_5_UNIT(Save);
KELVRA_5_UNIT(SaveAs);
struct SaveTo {
    OptPath path;
    bool operator==(const SaveTo&) const = default;
};
KELVRA_5_UNIT(ExportPng);
struct ExportPngTo {
    OptPath path;
    bool operator==(const ExportPngTo&) const = default;
};
KELVRA_5_UNIT(ExportSequence);
struct ExportSequenceTo {
    OptPath folder;
    bool operator==(const ExportSequenceTo&) const = default;
};
// The frame count, or the error text.
struct Exported {
    std::expected<std::uint64_t, std::string> result;
    bool operator==(const Exported&) const = default;
};
struct Rename {
    std::string text;
    bool operator==(const Rename&) const = default;
};
struct FontsLoaded {
    std::vector<std::string> fonts;
    bool operator==(const FontsLoaded&) const = default;
};
// No index means that no layer is selected, for which App::properties shows a hint instead of
// controls.
struct Select {
    std::optional<std::size_t> index;
    bool operator==(const Select&) const = default;
};
KELVRA_5_UNIT(AddText);
KELVRA_5_UNIT(AddShape);
KELVRA_5_UNIT(AddTicker);
KELVRA_5_UNIT(AddClock);
KELVRA_5_UNIT(AddImage);
struct ImagePicked {
    OptPath path;
    bool operator==(const ImagePicked&) const = default;
};
struct DeleteLayer {
    std::size_t index = 0;
    bool operator==(const DeleteLayer&) const = default;
};
struct LayerUp {
    std::size_t index = 0;
    bool operator==(const LayerUp&) const = default;
};
struct LayerDown {
    std::size_t index = 0;
    bool operator==(const LayerDown&) const = default;
};
struct ToggleVisible {
    std::size_t index = 0;
    bool operator==(const ToggleVisible&) const = default;
};
// Carries a complete box, where GeometryText changes one side of it.
struct MoveLayer {
    std::size_t index = 0;
    kelvra_media::tmpl::Box2 bounds;
    bool end = false;
    bool operator==(const MoveLayer&) const = default;
};
// One geometry box of the inspector: `axis` is 'x', 'y', 'w' or 'h', and `text` is the unparsed
// input, which may be empty or half typed.
struct GeometryText {
    std::size_t index = 0;
    std::string text;
    char axis = 'x';
    bool operator==(const GeometryText&) const = default;
};
KELVRA_5_UNIT(Duplicate);
KELVRA_5_UNIT(Copy);
KELVRA_5_UNIT(Paste);
// The optional keeps "no text at all" apart from an empty text.
struct PasteText {
    std::optional<std::string> text;
    bool operator==(const PasteText&) const = default;
};
struct AlignLayer {
    std::uint8_t k = 0;
    bool operator==(const AlignLayer&) const = default;
};
// Holds no layer index, unlike GeometryText: the edit names a property and its new value, and the
// layer it applies to is settled where the message is handled.
struct EditLayer {
    edit::Edit edit;
    bool operator==(const EditLayer&) const = default;
};
// Sent on each change of a hex box, so `text` can be an unfinished code; `target` says which of
// the layer's colours it belongs to.
struct HexColor {
    edit::ColorTarget target = edit::ColorTarget::Fill;
    std::string text;
    bool operator==(const HexColor&) const = default;
};
KELVRA_5_UNIT(ChangeImage);
struct EditorView {
    float pan_x = 0.0f, pan_y = 0.0f, zoom = 1.0f;
    bool operator==(const EditorView&) const = default;
};
struct Zoom {
    float factor = 1.0f;
    bool operator==(const Zoom&) const = default;
};
KELVRA_5_UNIT(ZoomFit);
KELVRA_5_UNIT(ToggleGrid);
KELVRA_5_UNIT(ToggleSnap);
KELVRA_5_UNIT(ToggleSafeArea);
struct ShowLibrary {
    bool show = false;
    bool operator==(const ShowLibrary&) const = default;
};
struct ShowTab {
    std::uint8_t tab = 0;
    bool operator==(const ShowTab&) const = default;
};
KELVRA_5_UNIT(PreviewIn);
KELVRA_5_UNIT(PreviewOut);
KELVRA_5_UNIT(LibraryScan);
// The rows library::scan returns, in name order. A folder that cannot be opened also gives an
// empty list, so the two cases look alike here.
struct LibraryScanned {
    std::vector<library::Entry> entries;
    bool operator==(const LibraryScanned&) const = default;
};
// The path is not optional, because a library entry already has one and no dialog is involved.
struct LibraryOpen {
    Path path;
    bool operator==(const LibraryOpen&) const = default;
};
KELVRA_5_UNIT(LibrarySave);
KELVRA_5_UNIT(LibraryFolder);
struct LibraryFolderPicked {
    OptPath folder;
    bool operator==(const LibraryFolderPicked&) const = default;
};
// Values are addressed by field name and not by layer index, as are the step, image and clock
// messages below.
struct FieldValue {
    std::string field;
    std::string text;
    bool operator==(const FieldValue&) const = default;
};
struct StepValue {
    std::string field;
    std::int64_t step = 0;
    bool operator==(const StepValue&) const = default;
};
struct BrowseFieldImage {
    std::string field;
    bool operator==(const BrowseFieldImage&) const = default;
};
// Repeats the field name from BrowseFieldImage, so the answer says by itself which field the path
// is for.
struct FieldImagePicked {
    std::string field;
    OptPath path;
    bool operator==(const FieldImagePicked&) const = default;
};
struct ClockCommand {
    std::string field;
    // The qualifier is needed: inside this struct the plain name means the struct itself, not the
    // variant of clock commands.
    kelvra_5::ClockCommand command;
    bool operator==(const ClockCommand&) const = default;
};
KELVRA_5_UNIT(Take);
struct CopyText {
    std::string text;
    bool operator==(const CopyText&) const = default;
};
KELVRA_5_UNIT(DataOpenFile);
struct DataFile {
    OptPath path;
    bool operator==(const DataFile&) const = default;
};
// Follows the address box as it is typed in; connecting is the separate DataConnect, sent by Enter
// or the button.
struct DataUrl {
    std::string text;
    bool operator==(const DataUrl&) const = default;
};
KELVRA_5_UNIT(DataConnect);
// The table, or the error text; `keep_row` keeps the selected row (a reload).
struct DataLoaded {
    std::expected<datasource::Table, std::string> result;
    bool keep_row = false;
    bool operator==(const DataLoaded&) const = default;
};
// Counts from 0, while the row buttons are labelled from 1: the button "5." sends index 4.
struct DataRow {
    std::size_t index = 0;
    bool operator==(const DataRow&) const = default;
};
// A signed distance: the Previous button sends -1 and the Next button sends 1.
struct DataStep {
    std::int64_t step = 0;
    bool operator==(const DataStep&) const = default;
};
struct DataPoll {
    bool on = false;
    bool operator==(const DataPoll&) const = default;
};
// The seconds box as text, so an empty or partly typed number can be held and shown again
// unchanged.
struct DataPollSecs {
    std::string text;
    bool operator==(const DataPollSecs&) const = default;
};
struct DataAutoNext {
    bool on = false;
    bool operator==(const DataAutoNext&) const = default;
};
struct DataAutoSecs {
    std::string text;
    bool operator==(const DataAutoSecs&) const = default;
};
KELVRA_5_UNIT(DataTick);
KELVRA_5_UNIT(DataClear);

#undef KELVRA_5_UNIT

}  // namespace msg

using Message = std::variant<
    msg::Language, msg::Key, msg::Tick, msg::LoadPreset, msg::Open, msg::OpenPicked, msg::Save, msg::SaveAs,
    msg::SaveTo, msg::ExportPng, msg::ExportPngTo, msg::ExportSequence, msg::ExportSequenceTo, msg::Exported,
    msg::Rename, msg::FontsLoaded, msg::Select, msg::AddText, msg::AddShape, msg::AddTicker, msg::AddClock,
    msg::AddImage, msg::ImagePicked, msg::DeleteLayer, msg::LayerUp, msg::LayerDown, msg::ToggleVisible,
    msg::MoveLayer, msg::GeometryText, msg::Duplicate, msg::Copy, msg::Paste, msg::PasteText, msg::AlignLayer,
    msg::EditLayer, msg::HexColor, msg::ChangeImage, msg::EditorView, msg::Zoom, msg::ZoomFit, msg::ToggleGrid,
    msg::ToggleSnap, msg::ToggleSafeArea, msg::ShowLibrary, msg::ShowTab, msg::PreviewIn, msg::PreviewOut,
    msg::LibraryScan, msg::LibraryScanned, msg::LibraryOpen, msg::LibrarySave, msg::LibraryFolder,
    msg::LibraryFolderPicked, msg::FieldValue, msg::StepValue, msg::BrowseFieldImage, msg::FieldImagePicked,
    msg::ClockCommand, msg::Take, msg::CopyText, msg::DataOpenFile, msg::DataFile, msg::DataUrl, msg::DataConnect,
    msg::DataLoaded, msg::DataRow, msg::DataStep, msg::DataPoll, msg::DataPollSecs, msg::DataAutoNext,
    msg::DataAutoSecs, msg::DataTick, msg::DataClear>;
// These checks pin the total and two positions. A type inserted ahead of Take fails them, but two
// types swapped elsewhere still compile, so the order of the list has to be kept by hand. Adding a
// message means updating the count, and the last check if it goes at the end.
static_assert(std::variant_size_v<Message> == 73);
static_assert(std::is_same_v<std::variant_alternative_t<58, Message>, msg::Take>);
static_assert(std::is_same_v<std::variant_alternative_t<72, Message>, msg::DataClear>);

}  // namespace kelvra_5
