#pragma once
// The small text rules every part of the social program shares: how a message, a name or a settings
// text is cleaned and split.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra_4::model {

// Tab and line feed become spaces; every other control character (below 32, and 127 to 159) is
// dropped without counting; the rest is kept up to `max` characters (Unicode scalar values). Not
// trimmed. Invalid UTF-8 reads as U+FFFD, so the result is always valid UTF-8.
std::string clean(std::string_view text, std::size_t max);

// The word-list form of a settings text: split at ',', ';' and line feeds, each piece trimmed of
// white space and lower-cased, empty pieces dropped, order and duplicates kept.
std::vector<std::string> split_words(std::string_view text);

// Every occurrence of `from` replaced by `to`, left to right; replaced text is not searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace kelvra_4::model
