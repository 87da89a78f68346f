#include "model/comment.hpp"

#include "kelvra/core/unicode.hpp"

namespace kelvra_4::model {

namespace unicode = kelvra::unicode;

namespace {

struct PlatformInfo {
    std::string_view display;
    std::array<std::uint8_t, 3> accent;
};

// Manual comments are typed by the operator: they show the product and its colour, which is also the
// card style's default accent.
constexpr std::array<PlatformInfo, 8> kPlatforms{{
    {"Twitch", {0x91, 0x46, 0xff}},
    {"YouTube", {0xff, 0x1e, 0x1e}},
    {"Facebook", {0x18, 0x77, 0xf2}},
    {"Bluesky", {0x00, 0x85, 0xff}},
    {"Kick", {0x28, 0xaa, 0x14}},
    {"RSS", {0xee, 0x80, 0x22}},
    {"IRC", {0x5a, 0x6e, 0x82}},
    {"Kelvra", {0x2f, 0x7c, 0xf6}},
}};

const PlatformInfo& info(Platform p) {
    auto i = static_cast<std::size_t>(p);
    return kPlatforms[i < kPlatforms.size() ? i : kPlatforms.size() - 1];
}

bool separates_words(char32_t c, std::string_view bytes) {
    return c == U'-' || c == U'.' || c == U'_' || unicode::trim(bytes).empty();
}

}  // namespace

std::string_view name(Platform p) {
    auto i = static_cast<std::size_t>(p);
    return i < kPlatformNames.size() ? kPlatformNames[i] : std::string_view("Manual");
}

std::string_view display_name(Platform p) { return info(p).display; }

std::array<std::uint8_t, 3> accent(Platform p) { return info(p).accent; }

std::string Comment::initials() const {
    // The first letter or digit of the first two words; a first word without one gives "?".
    std::string letters;
    int word = 0;          // words begun so far
    bool in_word = false;  // inside a word
    bool found = false;    // the current word already gave its letter
    unicode::for_each_char(author, [&](char32_t c, std::string_view bytes) {
        if (separates_words(c, bytes)) {
            if (in_word && word == 1 && !found) return false;
            if (in_word && word == 2) return false;
            in_word = false;
            return true;
        }
        if (!in_word) {
            in_word = true;
            found = false;
            ++word;
        }
        if (!found && unicode::is_alnum(c)) {
            letters += bytes;
            found = true;
        }
        return true;
    });
    if (letters.empty()) return "?";
    return unicode::to_upper(letters);
}

}  // namespace kelvra_4::model
