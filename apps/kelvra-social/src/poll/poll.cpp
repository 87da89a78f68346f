/*
 * Matches chat messages to poll options and keeps the tally. A message is cut into tokens and
 * compared with each option's keywords; a single matching option becomes the voter's one counted
 * vote. `counts` and `voters` describe the same votes by option position, so they are cleared
 * together, also when a new definition changes the keywords. For publishing, the counts are turned
 * into percentages and a leading option.
 */
#include "poll/poll.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "kelvra/core/unicode.hpp"
#include "model/text.hpp"

namespace kelvra_4::poll {

namespace unicode = kelvra::unicode;
using kelvra::json::Value;

namespace {

bool word_char(char32_t c) { return c == U'#' || unicode::is_alphabetic(c) || unicode::is_numeric(c); }

bool has_white_space(std::string_view text) {
    bool found = false;
    unicode::for_each_char(text, [&](char32_t c, std::string_view) {
        found = unicode::is_white_space(c);
        return !found;
    });
    return found;
}

// The one option the message votes for; none when it matches no option or more than one.
std::optional<std::size_t> match(const PollSpec& spec, std::string_view text) {
    // The message is compared in two forms: as separate tokens, and whole, trimmed and lower-cased
    // with its punctuation. Keywords come lower-cased from `split_words`, so case never matters.
    // With the keywords "1" and "2" on two options, "1!" votes for the first, while "1 or 2" fits
    // both and is no vote.
    const std::vector<std::string> words = tokens(text);
    const std::string whole = unicode::to_lower(unicode::trim(text));
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < spec.options.size(); ++i) {
        bool matches = false;
        for (const auto& keyword : model::split_words(spec.options[i].keywords)) {
            // A phrase such as "team red" can't equal a single token, so it counts only when it is
            // the whole message. A one-word keyword may stand anywhere in the message.
            if (keyword == whole ||
                (!has_white_space(keyword) && std::find(words.begin(), words.end(), keyword) != words.end())) {
                matches = true;
                break;
            }
        }
        if (!matches) continue;
        if (found) return std::nullopt;  // fits two options: no vote
        found = i;
    }
    return found;
}

}  // namespace

PollOption PollSpec::option_for(std::size_t i, std::string label) {
    const char letter = static_cast<char>('A' + i % 26);
    // Position 1 gives "2, #B", which the matcher sees as "2" and "#b".
    return PollOption{std::move(label), fmt::format("{}, #{}", i + 1, letter)};
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view piece : unicode::words(text)) {
        // The bytes from the first to past the last word character of the piece.
        std::size_t begin = std::string_view::npos;
        // `end` moves on with each word character, so punctuation inside a piece survives:
        // "(#one!)" becomes "#one", but "don't" stays whole. A piece without any word character
        // leaves `begin` unset and yields nothing.
        std::size_t end = 0;
        std::size_t pos = 0;
        while (pos < piece.size()) {
            const std::size_t at = pos;
            if (!word_char(unicode::next_char(piece, pos))) continue;
            if (begin == std::string_view::npos) begin = at;
            end = pos;
        }
        if (begin != std::string_view::npos) out.push_back(unicode::to_lower(piece.substr(begin, end - begin)));
    }
    return out;
}

bool Poll::vote(const std::string& voter, std::string_view text) {
    if (!open) return false;
    auto chosen = match(spec, text);
    if (!chosen) return false;
    // `counts` may be shorter than the options; it must reach `*chosen` before the increment
    // below.
    counts.resize(spec.options.size(), 0);
    // `try_emplace` leaves an existing entry alone, so a voter's first choice stands and a later
    // vote for another option moves nothing.
    auto [it, first_vote] = voters.try_emplace(voter, *chosen);
    if (first_vote) ++counts[*chosen];
    return true;
}

void Poll::reset() {
    voters.clear();
    counts.assign(spec.options.size(), 0);
}

bool Poll::replace_definition(PollSpec next) {
    // Must be compared before `next` is moved into `spec`. Swapping two options with different
    // keywords also counts as a change, as the votes are stored by position.
    const bool same_keywords = std::ranges::equal(
        spec.options, next.options, [](const PollOption& a, const PollOption& b) { return a.keywords == b.keywords; });
    spec = std::move(next);
    if (same_keywords) return false;
    reset();
    return true;
}

// The 64-bit start value makes the sum 64-bit, though each count has only 32.
std::uint64_t Poll::total() const { return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}); }

std::uint32_t percent(std::uint64_t votes, std::uint64_t total) {
    if (total == 0) return 0;
    // 1 vote of 8 is 12.5 and gives 13. Each share is rounded on its own, so three equal options
    // show 33 each and add up to 99.
    return static_cast<std::uint32_t>(std::round(static_cast<double>(votes) * 100.0 / static_cast<double>(total)));
}

std::optional<std::size_t> leading(std::span<const std::uint32_t> votes) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < votes.size(); ++i)
        if (votes[i] > 0 && (!best || votes[i] >= votes[*best])) best = i;
    return best;
}

Value Poll::to_json() const {
    std::vector<std::uint32_t> votes(spec.options.size(), 0);
    // Missing counts stay 0, so `votes` has exactly one entry for each option and can be indexed
    // below.
    std::copy_n(counts.begin(), std::min(counts.size(), votes.size()), votes.begin());
    const std::uint64_t sum = total();
    const auto lead = sum > 0 ? leading(votes) : std::nullopt;

    Value::Array options;
    options.reserve(spec.options.size());
    for (std::size_t i = 0; i < spec.options.size(); ++i) {
        Value::Array keywords;
        for (auto& k : model::split_words(spec.options[i].keywords)) keywords.emplace_back(std::move(k));
        options.emplace_back(Value::Object{
            {"keywords", std::move(keywords)},
            {"label", spec.options[i].label},
            {"leading", lead == i},
            {"percent", percent(votes[i], sum)},
            {"votes", votes[i]},
        });
    }
    return Value::Object{
        {"open", open}, {"options", std::move(options)}, {"question", spec.question},
        {"total", sum}, {"visible", visible},
    };
}

}  // namespace kelvra_4::poll
