#include "poll/poll.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "kelvra/core/unicode.hpp"
#include "model/text.hpp"

namespace kelvra_4::poll {

namespace unicode = kelvra::unicode;
using kelvra::json::Value;

PollOption PollSpec::option_for(std::size_t i, std::string label) {
    const char letter = static_cast<char>('A' + i % 26);
    return PollOption{std::move(label), fmt::format("{}, #{}", i + 1, letter)};
}

void Poll::reset() {
    voters.clear();
    counts.assign(spec.options.size(), 0);
}

bool Poll::replace_definition(PollSpec next) {
    const bool same_keywords = std::ranges::equal(
        spec.options, next.options, [](const PollOption& a, const PollOption& b) { return a.keywords == b.keywords; });
    spec = std::move(next);
    if (same_keywords) return false;
    reset();
    return true;
}

std::uint64_t Poll::total() const { return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}); }

std::uint32_t percent(std::uint64_t votes, std::uint64_t total) {
    if (total == 0) return 0;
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
