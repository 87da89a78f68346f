#pragma once
// The audience poll: its definition (`PollSpec`, kept in the settings file) and its live tally
// (`Poll`, inside the moderation state). Viewers vote by writing an option's keyword in the chat;
// each voter counts once. Every operation runs with the moderation state's mutex held.
//
// JSON (settings file): a definition is an object {"question", "options"}, each option an object
// {"label", "keywords"}; every key is required, others are skipped, and each record may also be an
// array of its values. The published tally (`Poll::to_json`) is a generic value with its keys in byte
// order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvra/json/json.hpp"

namespace kelvra_4::poll {

struct PollOption {
    std::string label;  // may be empty
    // Keywords separated by ',', ';' or line feeds: words, hashtags or phrases with blanks.
    std::string keywords;
    bool operator==(const PollOption&) const = default;
};

struct PollSpec {
    std::string question;
    std::vector<PollOption> options{option_for(0, {}), option_for(1, {})};

    // The option for position i (0-based): keywords "{i+1}, #{letter}", the letter A for 0 and on,
    // wrapping after Z.
    static PollOption option_for(std::size_t i, std::string label);

    bool operator==(const PollSpec&) const = default;
};

struct Poll {
    PollSpec spec;
    // Votes by option position; may be shorter than the options (a missing count reads as 0).
    std::vector<std::uint32_t> counts;
    // Voter key → the option the voter's counted vote went to.
    std::unordered_map<std::string, std::size_t> voters;
    bool open = false;     // only an open poll takes votes
    bool visible = false;  // whether the poll page shows it

    // Offers one chat message. True when it is a vote for exactly one option of an open poll, counted
    // now or already counted for this voter earlier.
    bool vote(const std::string& voter, std::string_view text);
    // Forgets every voter and sets every count to 0; `open` and `visible` stay.
    void reset();
    // Puts a definition in force. The tally is reset when the number of options or any option's
    // keywords text differs from the definition before; a new question or new labels keep it. True
    // when it reset.
    bool replace_definition(PollSpec next);
    // The sum of the counts.
    std::uint64_t total() const;
    // The published tally: "open", "options" (each "keywords", "label", "leading", "percent",
    // "votes"), "question", "total", "visible".
    kelvra::json::Value to_json() const;

    bool operator==(const Poll&) const = default;
};

// The words of a chat message as the matcher sees them: split at white space, letters, digits and '#'
// kept at both ends of each piece (everything else stripped there), lower-cased, empty pieces dropped.
std::vector<std::string> tokens(std::string_view text);

// votes × 100 / total rounded half away from zero; 0 when the total is 0.
std::uint32_t percent(std::uint64_t votes, std::uint64_t total);
// The option with the most votes, the last one among equals; none when there are no votes at all.
std::optional<std::size_t> leading(std::span<const std::uint32_t> votes);

}  // namespace kelvra_4::poll

namespace kelvra::json {

template <>
struct Record<kelvra_4::poll::PollOption> {
    using T = kelvra_4::poll::PollOption;
    static constexpr std::string_view name = "struct PollOption";
    static constexpr auto fields = std::tuple{field("label", &T::label), field("keywords", &T::keywords)};
};

template <>
struct Record<kelvra_4::poll::PollSpec> {
    using T = kelvra_4::poll::PollSpec;
    static constexpr std::string_view name = "struct PollSpec";
    static constexpr auto fields = std::tuple{field("question", &T::question), field("options", &T::options)};
};

}  // namespace kelvra::json
