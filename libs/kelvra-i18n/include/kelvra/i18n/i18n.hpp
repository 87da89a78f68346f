#pragma once
// Language state and lookup: every text a user sees goes through t/tf in the language the user chose.
//
// One process-wide state. `init` picks the language at start (the program's language file, else the
// OS language); `choose` switches at once and remembers the choice. Lookups are safe from any thread
// at any time; before `init` they answer in English.

#include <concepts>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvra_i18n {

// One row of the language list. The texts are static: they live as long as the program.
struct LanguageRow {
    std::string_view code;  // as stored, e.g. "pt", "zh-TW", "mni-Mtei"
    std::string_view name;  // the language's own name for itself, e.g. "Português"
    bool rtl = false;       // written right to left

    bool operator==(const LanguageRow&) const = default;
};

// The 134 rows: English, Portuguese and Spanish first, then the rest in byte order of their codes.
std::span<const LanguageRow> languages();

// The row whose code equals `code` after folding ASCII A-Z to a-z on both sides; nothing is trimmed,
// so " pt" and "" find none. The row comes back as stored ("zh-cn" gives "zh-CN").
std::optional<LanguageRow> language(std::string_view code);

// Picks the program's language at start: the code in "<app id>.lang" in the config folder when it names
// a listed language (surrounding white space ignored), else the OS language. Never writes the file.
void init(std::string_view app_id);

// Makes `code` current now (an unknown code makes English current) and writes it, exactly as given and
// without a line end, to the program's language file. File errors are ignored: the choice then lasts
// for this run.
void choose(std::string_view app_id, std::string_view code);

// The row of the current language.
LanguageRow current_language();

// The text of `key` in the current language, else in English, else the key itself.
std::string t(std::string_view key);

// One named value for tf; numbers are shown in decimal.
struct Arg {
    std::string_view name;
    std::string value;

    Arg(std::string_view name, std::string_view value) : name(name), value(value) {}
    Arg(std::string_view name, const std::string& value) : name(name), value(value) {}
    Arg(std::string_view name, const char* value) : name(name), value(value) {}
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Arg(std::string_view name, I value) : name(name), value(std::to_string(value)) {}
    template <std::floating_point F>
    Arg(std::string_view name, F value) : name(name), value(shortest(value)) {}

private:
    // The shortest decimal text that reads back as the same value.
    static std::string shortest(float v);
    static std::string shortest(double v);
    static std::string shortest(long double v) { return shortest(static_cast<double>(v)); }
};

// Replaces each "{name}" of each pair, in the order given, everywhere in `text`, left to right without
// overlaps. Text put in by one pair is searched by the later ones; a placeholder no pair names stays as
// it is; there is no escape for braces.
std::string fill(std::string_view text, std::initializer_list<Arg> pairs);
std::string fill(std::string_view text, std::span<const Arg> pairs);

// t(key) with its placeholders filled: tf("studio.duration_ms", {{"ms", 500}}) gives "Duration: 500 ms".
std::string tf(std::string_view key, std::initializer_list<Arg> pairs);
std::string tf(std::string_view key, std::span<const Arg> pairs);

// The listed code for an OS UI language tag such as "pt-BR", "zh_Hant_HK" or "iw-IL": Chinese by
// script or region, otherwise by the primary subtag with old codes mapped; "en" when none matches.
std::string_view language_for_os_tag(std::string_view tag);

// language_for_os_tag of the session's UI language, "en" when there is none.
std::string_view system_language();

}  // namespace kelvra_i18n
