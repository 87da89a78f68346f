/*
 * Cleans, splits and rewrites UTF-8 text without keeping any state. Each function builds its
 * result in a single left-to-right pass over its input.
 */
#include "model/text.hpp"

#include "kelvra/core/unicode.hpp"

namespace kelvra_4::model {

namespace unicode = kelvra::unicode;

std::string clean(std::string_view text, std::size_t max) {
    std::string out;
    // A UTF-8 character takes at most 4 bytes, so the kept text needs no more than this.
    out.reserve(std::min(text.size(), max * 4));
    std::size_t taken = 0;
    unicode::for_each_char(text, [&](char32_t c, std::string_view bytes) {
        if (taken >= max) return false;
        if (c == U'\t' || c == U'\n') {
            out += ' ';
        } else if (unicode::is_control(c)) {
            // Returning before `++taken` is what keeps dropped characters out of the limit.
            return true;
        } else {
            out += bytes;
        }
        ++taken;
        return true;
    });
    return out;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // With `<=`, text ending in a separator gets one more, empty piece, which is dropped: for "a,"
    // start becomes 2, then 3, and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = unicode::trim(text.substr(start, end - start));
        if (!piece.empty()) words.push_back(unicode::to_lower(piece));
        start = end + 1;
    }
    return words;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position without moving `pos` forward, so the text is
    // returned unchanged.
    std::size_t hit = from.empty() ? std::string::npos : text.find(from);
    if (hit == std::string::npos) return text;
    // One pass into a new buffer, so a text full of matches costs no more than its length.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (; hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos);
    return out;
}

}  // namespace kelvra_4::model
