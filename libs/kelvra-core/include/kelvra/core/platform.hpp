#pragma once
// Linux stand-ins for the desktop services the programs expect: user folders, the UI language,
// the per-user temporary folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra::platform {

namespace fs = std::filesystem;

// $XDG_CONFIG_HOME, else ~/.config; none when neither it nor HOME is set.
std::optional<fs::path> roaming_dir();
// roaming_dir()/kelvra, where settings and language files live.
std::optional<fs::path> config_dir();
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<fs::path> local_data_dir();
// $XDG_CACHE_HOME/kelvra, else ~/.cache/kelvra.
std::optional<fs::path> cache_dir();
// The XDG user folders (environment, then user-dirs.dirs), falling back to ~/Documents and ~/Videos.
std::optional<fs::path> documents_dir();
std::optional<fs::path> videos_dir();

// A folder only this user can enter: $XDG_RUNTIME_DIR/kelvra or /tmp/kelvra-<uid>, mode 0700.
Result<fs::path> user_temp_dir();
// A fresh folder under user_temp_dir() named prefix + random suffix (mkdtemp).
Result<fs::path> make_temp_dir(std::string_view prefix);
// Removes a file or folder tree; symbolic links are removed themselves, never followed.
void remove_tree(const fs::path& path);

// The UI language tag of the session: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG,
// with ".codeset" and "@modifier" stripped; "C", "POSIX" and empty give none.
std::optional<std::string> os_ui_language();
// The same rule on given values, for tests and callers that already hold them.
std::optional<std::string> ui_language_from(const char* language, const char* lc_all, const char* lc_messages,
                                            const char* lang);

// An absolute form of a path, so a name starting with "-" is never read as an option by a child program.
fs::path absolute_arg(const fs::path& path);

}  // namespace kelvra::platform
