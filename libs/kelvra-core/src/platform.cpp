/*
 * Finds the user's folders from the XDG variables and HOME, creates private temporary folders, and
 * works out the interface language from the locale variables. The folder lookups only compute
 * paths and return nullopt when no usable base is found; they do not create anything.
 * make_temp_dir puts its folders inside the one that user_temp_dir has created and checked.
 */
#include "kelvra/core/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "kelvra/core/try.hpp"

namespace kelvra::platform {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so callers move on to their fallback.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> home() {
    if (auto h = env("HOME")) return fs::path(*h);
    return std::nullopt;
}

std::optional<fs::path> xdg(const char* var, const char* fallback_under_home) {
    // A relative value is ignored as if it were unset, since its meaning would change with the
    // working directory.
    if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
    if (auto h = home()) return *h / fallback_under_home;
    return std::nullopt;
}

// Reads XDG_<NAME>_DIR from the environment, then from user-dirs.dirs ("$HOME/..." or absolute).
std::optional<fs::path> user_dir(const char* key, const char* fallback) {
    if (auto v = env(key); v && fs::path(*v).is_absolute()) return fs::path(*v);
    auto h = home();
    if (auto conf = roaming_dir()) {
        std::ifstream in(*conf / "user-dirs.dirs");
        std::string line;
        std::string prefix = std::string(key) + "=\"";
        while (std::getline(in, line)) {
            // The extra character in the size check is the closing quote; without it, a line that
            // ends right after the opening quote would pass, because that quote is also its last
            // character.
            if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
            // For XDG_VIDEOS_DIR="$HOME/Clips" this gives $HOME/Clips, which becomes /home/u/Clips
            // when HOME is /home/u.
            std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            if (value.starts_with("$HOME")) {
                if (!h) break;
                value = h->string() + value.substr(5);
            }
            if (fs::path(value).is_absolute() && fs::path(value) != *h) return fs::path(value);
            break;
        }
    }
    if (h) return *h / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> roaming_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> config_dir() {
    if (auto r = roaming_dir()) return *r / "kelvra";
    return std::nullopt;
}

std::optional<fs::path> local_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> cache_dir() {
    if (auto c = xdg("XDG_CACHE_HOME", ".cache")) return *c / "kelvra";
    return std::nullopt;
}

std::optional<fs::path> documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }
std::optional<fs::path> videos_dir() { return user_dir("XDG_VIDEOS_DIR", "Videos"); }

Result<fs::path> user_temp_dir() {
    fs::path dir;
    if (auto rt = env("XDG_RUNTIME_DIR"); rt && fs::path(*rt).is_absolute()) {
        dir = fs::path(*rt) / "kelvra";
    } else {
        // The user id keeps the folders of different users apart in the shared /tmp.
        dir = fs::path("/tmp") / ("kelvra-" + std::to_string(::getuid()));
    }
    // Creating first and accepting EEXIST leaves no gap between a test and the creation; a folder
    // that was already there must pass the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return failf("cannot create {}: {}", dir.string(), std::strerror(errno));
    }
    struct stat st{};
    // lstat reports a link as a link, so S_ISDIR rejects it even when it points to a folder.
    if (::lstat(dir.c_str(), &st) != 0) return failf("cannot read {}: {}", dir.string(), std::strerror(errno));
    // Someone else's folder or a link planted in a shared place is never used.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return failf("{} is not a folder owned by this user", dir.string());
    }
    // An existing folder can have another mode, for example 0755, and is narrowed to 0700 before
    // use.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        return failf("cannot protect {}: {}", dir.string(), std::strerror(errno));
    }
    return dir;
}

Result<fs::path> make_temp_dir(std::string_view prefix) {
    std::string templ = (KELVRA_TRY(user_temp_dir()) / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
    // ending in a null byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return failf("cannot create a temporary folder: {}", std::strerror(errno));
    return fs::path(buf.data());
}

void remove_tree(const fs::path& path) {
    // Errors are dropped: removal is best effort, and entries that cannot be deleted stay behind.
    std::error_code ec;
    // remove_all works on the link status of each entry, so links are unlinked and not followed.
    fs::remove_all(path, ec);
}

// The first entry of language wins, so "de:en" gives "de". If that entry is empty, the first
// non-empty value of lc_all, lc_messages and lang decides, and "de_DE.UTF-8@euro" is cut to
// "de_DE".
std::optional<std::string> ui_language_from(const char* language, const char* lc_all, const char* lc_messages,
                                            const char* lang) {
    std::string tag;
    if (language && *language) {
        std::string_view l(language);
        tag = std::string(l.substr(0, l.find(':')));
    }
    if (tag.empty()) {
        for (const char* v : {lc_all, lc_messages, lang}) {
            if (v && *v) {
                tag = v;
                break;
            }
        }
    }
    if (auto at = tag.find('@'); at != std::string::npos) tag.erase(at);
    if (auto dot = tag.find('.'); dot != std::string::npos) tag.erase(dot);
    // Tested after the cuts, so "C.UTF-8" also counts as no language.
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    return tag;
}

std::optional<std::string> os_ui_language() {
    return ui_language_from(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                            std::getenv("LANG"));
}

fs::path absolute_arg(const fs::path& path) {
    std::error_code ec;
    auto abs = fs::absolute(path, ec);
    // Normalising is purely textual: from /work, "a/../b" becomes /work/b without resolving links.
    return ec ? path : abs.lexically_normal();
}

}  // namespace kelvra::platform
