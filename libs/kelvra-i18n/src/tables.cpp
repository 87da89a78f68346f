/*
 * Finds a language's embedded JSON by its exact code and reads it into a key-to-text table, giving
 * nullopt rather than a partial table when the code has none or the reader fails at some step.
 */
#include "kelvra/i18n/tables.hpp"

#include <algorithm>

#include "kelvra/json/reader.hpp"

namespace kelvra_i18n {

std::optional<std::string_view> embedded_table(std::string_view code) {
    for (const EmbeddedTable& table : embedded_tables()) {
        if (table.code == code) return table.json;
    }
    return std::nullopt;
}

std::optional<Table> parse_table(std::string_view json) {
    auto reader = kelvra::json::Reader::open(json);
    if (!reader) return std::nullopt;
    if (!reader->begin_object("a translation table")) return std::nullopt;
    Table table;
    table.reserve(1024);
    for (;;) {
        std::string_view key_view;
        auto more = reader->next_key(key_view);
        if (!more) return std::nullopt;
        if (!*more) break;
        // The key view only lasts until the next string is read.
        std::string key(key_view);
        auto text = reader->read_string("a translated text");
        if (!text) return std::nullopt;
        // A key that occurs twice is no error at this point: the later text replaces the earlier
        // one.
        table.insert_or_assign(std::move(key), std::string(*text));
    }
    if (!reader->finish()) return std::nullopt;
    return table;
}

std::optional<Table> load_table(std::string_view code) {
    auto json = embedded_table(code);
    if (!json) return std::nullopt;
    return parse_table(*json);
}

}  // namespace kelvra_i18n
