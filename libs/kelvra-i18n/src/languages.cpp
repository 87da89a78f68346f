/*
 * Finds rows of the language list by code and turns an OS language tag into a listed code. The tag
 * is folded to lower case with hyphens, mapped, and then looked up through language, so the
 * spelling returned is the one in the list.
 */
#include <string>

#include "kelvra/core/platform.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_i18n {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<LanguageRow> language(std::string_view code) {
    for (const LanguageRow& row : languages()) {
        if (equal_ascii_folded(row.code, code)) return row;
    }
    return std::nullopt;
}

std::string_view language_for_os_tag(std::string_view tag) {
    std::string folded(tag);
    for (char& c : folded) c = c == '_' ? '-' : ascii_lower(c);
    std::string_view s = folded;

    // Chinese is told apart by script or region, never by the primary subtag alone.
    if (s.starts_with("zh")) {
        // "zh_Hant_HK" becomes "zh-hant-hk" and gives "zh-TW", while plain "zh" has none of these
        // marks and gives "zh-CN".
        bool traditional = s.find("tw") != s.npos || s.find("hk") != s.npos || s.find("mo") != s.npos ||
                           s.find("hant") != s.npos;
        return language(traditional ? "zh-TW" : "zh-CN").value_or(LanguageRow{"en"}).code;
    }

    // Without a hyphen the whole tag is the primary subtag.
    std::string_view primary = s.substr(0, s.find('-'));
    if (primary == "fil") {
        primary = "tl";
    } else if (primary == "iw") {
        primary = "he";
    } else if (primary == "jw") {
        primary = "jv";
    } else if (primary == "nb" || primary == "nn") {
        primary = "no";
    }
    // The code returned views the row's static text, not the local folded string, so it outlives
    // this call.
    if (auto row = language(primary)) return row->code;
    return "en";
}

std::string_view system_language() {
    auto tag = kelvra::platform::os_ui_language();
    if (!tag) return "en";
    return language_for_os_tag(*tag);
}

}  // namespace kelvra_i18n
