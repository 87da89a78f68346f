#pragma once
// Hooks into the language state for the library's own tests.

#include <string_view>

#include "kelvra/i18n/tables.hpp"

namespace kelvra_i18n::detail {

// From now on, switching to `code` uses `table` instead of the embedded one. The language already
// current keeps its old table until the next switch.
void replace_table_for_tests(std::string_view code, Table table);

// Makes a language current without touching any file (an unknown code makes English current).
void set_language(std::string_view code);

}  // namespace kelvra_i18n::detail
