/*
 * Replaces secrets in a text with "***", both as written and in their percent-encoded spellings.
 * All forms of all secrets are gathered and sorted first, then replaced one after another in the
 * same string, so each pass sees the result of the ones before.
 */
#include "kelvra/core/redact.hpp"

#include <algorithm>
#include <cctype>

#include "kelvra/core/percent.hpp"

namespace kelvra {

namespace {

void replace_all(std::string& s, std::string_view what) {
    // An empty string is found at every position, so the loop would never end.
    if (what.empty()) return;
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), "***");
        // Steps over the stars just written, so a secret that itself consists of '*' is not
        // matched again inside them.
        pos += 3;
    }
}

}  // namespace

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    // Longest first, so a secret containing another is not half-replaced.
    std::vector<std::string> forms;
    for (const auto& s : secrets) {
        if (s.empty()) continue;
        forms.push_back(s);
        auto enc = percent_encode(s);
        if (enc != s) {
            forms.push_back(enc);
            // Lower-case hex digits are as valid in URLs.
            std::string lower = enc;
            // Only the two characters after a '%' are lowered, since the other letters belong to
            // the secret and their case matters.
            for (size_t i = 0; i + 2 < lower.size(); ++i) {
                if (lower[i] == '%') {
                    lower[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 1])));
                    lower[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 2])));
                }
            }
            if (lower != enc) forms.push_back(lower);
        }
    }
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& f : forms) replace_all(out, f);
    return out;
}

}  // namespace kelvra
