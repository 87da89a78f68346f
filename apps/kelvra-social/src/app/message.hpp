/*
 * Gives every control and event of the window its own small struct in `msg`, then joins them in
 * the `Message` variant that `App::update` takes. Three macros stamp out the common shapes (no
 * data, one text, one switch) and are undefined at the end, so they do not reach files that
 * include this one. Messages that act on a form or an editor often carry no data, because earlier
 * messages have already put the text into `App`. Every struct has a defaulted `==`, so whole
 * messages can be compared. A default-constructed `Message` holds a `Tick`, the first alternative.
 */
#pragma once
// Every input of the social window is one Message: a control, the 250 ms tick, or the outcome of an
// export. The variants keep a fixed order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kelvra/ui/chrome.hpp"
#include "style/style.hpp"

namespace kelvra_4 {

// The centre panel's pages.
enum class Tab : std::uint8_t { Feed, Favourites, Poll, Style };

// The kinds of the add-source menu, in the order of the source variants.
enum class NewKind : std::uint8_t { Twitch, YouTube, Facebook, Bluesky, Kick, Rss, Irc };

// The lists an export can save.
enum class ExportList : std::uint8_t { Feed, Queue, Favourites };

namespace msg {

// The macros leave off the last semicolon, so each use supplies its own and reads like a
// declaration. Two values of a struct without fields are always equal; only the variant's active
// alternative tells `AddSource` from `CancelNewSource`.
#define KELVRA_4_UNIT(Name)                           \
    struct Name {                                     \
        bool operator==(const Name&) const = default; \
    }
#define KELVRA_4_TEXT(Name)                           \
    struct Name {                                     \
        std::string text;                             \
        bool operator==(const Name&) const = default; \
    }
// Carries the wanted state rather than a request to flip it, so handling the same message twice
// can leave the same setting.
#define KELVRA_4_FLAG(Name)                           \
    struct Name {                                     \
        bool on = false;                              \
        bool operator==(const Name&) const = default; \
    }

KELVRA_4_UNIT(Tick);
struct Language {
    kelvra_ui::LanguageMessage message;
    // A defaulted `==` needs every member to have one: without it in `LanguageMessage` this
    // operator would be deleted, and comparing two `Message` values would no longer compile.
    bool operator==(const Language&) const = default;
};
struct NewSource {
    NewKind kind = NewKind::Twitch;
    bool operator==(const NewSource&) const = default;
};
struct NewSourceField {
    // Meant for `NewSourceForm::fields`, which holds two strings, so only 0 and 1 name a field.
    // Nothing in this type checks the range.
    std::size_t index = 0;
    std::string text;
    bool operator==(const NewSourceField&) const = default;
};
// Has no payload: the kind and the texts are in `App::new_source` by the time this arrives.
KELVRA_4_UNIT(AddSource);
KELVRA_4_UNIT(CancelNewSource);
struct SourceEnabled {
    std::size_t index = 0;
    bool on = false;
    bool operator==(const SourceEnabled&) const = default;
};
// Names its entry by position, not by a lasting id. Removing entry 1 of a list makes the old entry
// 2 the new entry 1, so an index is only good for the list as it stood when the message was made.
struct RemoveSource {
    std::size_t index = 0;
    bool operator==(const RemoveSource&) const = default;
};
KELVRA_4_TEXT(Blocked);
KELVRA_4_TEXT(OnlyKeywords);
KELVRA_4_TEXT(AutoApprove);
struct Unblock {
    std::size_t index = 0;
    bool operator==(const Unblock&) const = default;
};
KELVRA_4_TEXT(ManualName);
KELVRA_4_TEXT(ManualText);
// Carries nothing, as `App` keeps the name and text in `manual_name` and `manual_text`.
KELVRA_4_UNIT(SendManual);
KELVRA_4_TEXT(Filter);
struct ShowTab {
    Tab tab = Tab::Feed;
    bool operator==(const ShowTab&) const = default;
};
// A moderation operation by name, as the web API takes it.
struct Op {
    // Plain text, so the compiler cannot catch a misspelt operation here, unlike the enum
    // messages.
    std::string op;
    std::uint64_t id = 0;
    bool operator==(const Op&) const = default;
};
struct StartEdit {
    std::uint64_t id = 0;
    bool operator==(const StartEdit&) const = default;
};
KELVRA_4_TEXT(EditText);
// Relies on `App::editing` for both the comment's id and the edited text; `StartEdit` brings only
// the id and `EditText` only the text.
KELVRA_4_UNIT(SaveEdit);
KELVRA_4_UNIT(CancelEdit);
KELVRA_4_FLAG(AutoToggle);
struct AutoSecs {
    // The 0 is only this struct's default; the saved setting starts at 8.
    std::uint32_t secs = 0;
    bool operator==(const AutoSecs&) const = default;
};
KELVRA_4_FLAG(Repeat);
KELVRA_4_TEXT(Copy);
struct Export {
    ExportList list = ExportList::Feed;
    bool operator==(const Export&) const = default;
};
// Where the export's file dialog was answered: the chosen path, or none when cancelled.
struct ExportTo {
    std::optional<std::string> path;
    // The text to write travels with the dialog's answer, so it need not be built again from lists
    // that may have changed while the dialog was open.
    std::string csv;
    bool operator==(const ExportTo&) const = default;
};
namespace exported {
// The inner namespace keeps this apart from the settings record `app::Saved`.
struct Saved {
    std::string path;
    bool operator==(const Saved&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
};
}  // namespace exported
struct Exported {
    // Starts as `Saved` with an empty path, the first alternative, so a sender has to set the real
    // outcome.
    std::variant<exported::Saved, exported::Cancelled, exported::Failed> outcome;
    bool operator==(const Exported&) const = default;
};
struct Kind {
    style::Kind kind = style::Kind::LowerThird;
    bool operator==(const Kind&) const = default;
};
struct Position {
    style::Position position = style::Position::BottomLeft;
    bool operator==(const Position&) const = default;
};
KELVRA_4_FLAG(PlatformAccent);
struct Swatch {
    style::Rgb rgb{};
    bool operator==(const Swatch&) const = default;
};
// Text as typed, which may not be a colour yet; `Swatch` carries a finished one.
KELVRA_4_TEXT(AccentHex);
KELVRA_4_FLAG(ShowAvatar);
KELVRA_4_FLAG(ShowPlatform);
struct Size {
    std::uint32_t value = 0;
    bool operator==(const Size&) const = default;
};
struct TickerSpeed {
    std::uint32_t value = 0;
    bool operator==(const TickerSpeed&) const = default;
};
KELVRA_4_TEXT(PollQuestion);
struct PollLabel {
    std::size_t index = 0;
    std::string text;
    bool operator==(const PollLabel&) const = default;
};
struct PollKeywords {
    std::size_t index = 0;
    std::string text;
    bool operator==(const PollKeywords&) const = default;
};
KELVRA_4_UNIT(AddPollOption);
struct RemovePollOption {
    std::size_t index = 0;
    bool operator==(const RemovePollOption&) const = default;
};
KELVRA_4_FLAG(PollOpen);
KELVRA_4_FLAG(PollVisible);
KELVRA_4_UNIT(PollReset);
KELVRA_4_FLAG(HideVotes);
KELVRA_4_FLAG(Lan);

#undef KELVRA_4_UNIT
#undef KELVRA_4_TEXT
#undef KELVRA_4_FLAG

}  // namespace msg

using Message =
    std::variant<msg::Tick, msg::Language, msg::NewSource, msg::NewSourceField, msg::AddSource, msg::CancelNewSource,
                 msg::SourceEnabled, msg::RemoveSource, msg::Blocked, msg::OnlyKeywords, msg::AutoApprove, msg::Unblock,
                 msg::ManualName, msg::ManualText, msg::SendManual, msg::Filter, msg::ShowTab, msg::Op, msg::StartEdit,
                 msg::EditText, msg::SaveEdit, msg::CancelEdit, msg::AutoToggle, msg::AutoSecs, msg::Repeat, msg::Copy,
                 msg::Export, msg::ExportTo, msg::Exported, msg::Kind, msg::Position, msg::PlatformAccent, msg::Swatch,
                 msg::AccentHex, msg::ShowAvatar, msg::ShowPlatform, msg::Size, msg::TickerSpeed, msg::PollQuestion,
                 msg::PollLabel, msg::PollKeywords, msg::AddPollOption, msg::RemovePollOption, msg::PollOpen,
                 msg::PollVisible, msg::PollReset, msg::HideVotes, msg::Lan>;

// How the language menu's messages reach `update`.
inline Message wrap_language(kelvra_ui::LanguageMessage m) { return msg::Language{std::move(m)}; }

}  // namespace kelvra_4
