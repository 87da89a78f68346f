/*
 * Keeps the wording of the codec's errors apart from the code that detects them. A fixed fault is
 * a Msg value, which text() turns into a view by indexing one table. Faults that name something
 * are built from the fmt templates, whose holes take a phrase for what was met and another for
 * what was needed. All of it is compile-time constant, so the views stay valid for the whole
 * program and picking a message allocates nothing.
 */
#pragma once
// Every text the codec can report, in one place. Positioned errors append " at line {} column {}".

#include <cstdint>
#include <string_view>

namespace kelvra::json {

// Fixed messages: syntax faults and the few whole-document ones.
enum class Msg : uint8_t {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidCodePoint,
    ControlCharacter,
    KeyMustBeString,
    LoneLeadingSurrogate,
    LoneTrailingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimit,
    InvalidUtf8,
    PathNotUtf8,
    StringNotUtf8,
};

// Row n belongs to the enumerator with value n, so both lists must keep the same order:
// ExpectedColon is 4 and picks the fifth row, "expected `:`".
inline constexpr std::string_view kMessages[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "lone trailing surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
    "stream did not contain valid UTF-8",
    "path contains invalid UTF-8 characters",
    "string contains invalid UTF-8 characters",
};
// Catches a row added or dropped on one side, but not two rows swapped. It counts from
// StringNotUtf8, so that must stay the last enumerator.
static_assert(std::size(kMessages) == static_cast<size_t>(Msg::StringNotUtf8) + 1);

// There is no range check: m must be a named enumerator.
constexpr std::string_view text(Msg m) { return kMessages[static_cast<size_t>(m)]; }

// Messages with arguments (fmt syntax).
namespace fmt_text {
inline constexpr std::string_view kAt = "{} at line {} column {}";
// codec.cpp formats this through fmt::runtime, so the compiler does not match holes to arguments;
// a hole without an argument throws at run time.
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";
inline constexpr std::string_view kUnknownVariant = "unknown variant `{}`, expected {}";
// With kUnitVariant and kStructVariant this gives "invalid type: unit variant, expected struct
// variant".
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
inline constexpr std::string_view kInvalidLength = "invalid length {}, expected {}";
// Length expectations of positional forms: "struct Box2 with 4 elements".
inline constexpr std::string_view kWithElements = "{} with {} elements";
// The count is part of the text, so this takes one argument fewer than kWithElements.
inline constexpr std::string_view kWithElement = "{} with 1 element";
}  // namespace fmt_text

// What was found where something else was needed.
namespace found {
inline constexpr std::string_view kString = "string {}";  // the text, quoted and escaped
// Has a hole of its own, which must be filled before the phrase goes into kInvalidType: fmt does
// not expand holes inside an argument.
inline constexpr std::string_view kInteger = "integer `{}`";
inline constexpr std::string_view kFloat = "floating point `{}`";
inline constexpr std::string_view kBoolTrue = "boolean `true`";
inline constexpr std::string_view kBoolFalse = "boolean `false`";
inline constexpr std::string_view kNull = "null";
inline constexpr std::string_view kMap = "map";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kUnitVariant = "unit variant";
}  // namespace found

// What a place needs.
namespace expect {
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBool = "a boolean";
inline constexpr std::string_view kF32 = "f32";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kArray = "an array";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kStructVariant = "struct variant";
inline constexpr std::string_view kNewtypeVariant = "newtype variant";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kAnyValue = "any value";
inline constexpr std::string_view kNoVariants = "there are no variants";
}  // namespace expect

}  // namespace kelvra::json
