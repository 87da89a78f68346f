/*
 * Turns a PDF or a presentation into PNG pages kept in a per-user cache. render_slides derives a
 * folder name from the file's path, modification time and the wanted size, and returns the pages
 * found there. Otherwise LibreOffice converts whatever is not a PDF, pdftoppm draws the pages in a
 * working folder beside the final one, and a rename publishes them. Guards delete the temporary
 * folders on early returns, so errors and stops leave no half-made result under the cache name.
 */
#include "kelvra/media/web/slides.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_media::input {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both limits are also spelled out in the timeout messages of render_slides, so change the two
// places together.
constexpr auto kOfficeLimit = 120s;
constexpr auto kPdftoppmLimit = 60s;
// Leaves room for the rest of the folder name within the file system's 255-byte limit.
constexpr std::size_t kStemMax = 120;

// The first four bytes of the SHA-256 digest give eight hex digits, short enough to sit at the end
// of a folder name.
std::string hash8(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

std::string stem_text(const fs::path& file) {
    // A path ending in a slash has no file name and gets this fixed stem.
    if (!file.has_filename()) return "slides";
    std::string stem = kelvra::unicode::lossy(file.stem().string());
    if (stem.size() > kStemMax) {
        // If a three-byte character fills bytes 119 to 121, byte 120 is a continuation byte, so
        // cut steps back to 119 and the whole character goes.
        std::size_t cut = kStemMax;
        // Never split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xc0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem;
}

std::int64_t mtime_secs(const fs::path& file) {
    // A file that cannot be read here, or is dated before 1970, counts as 0, so the folder name
    // can still be built.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return st.st_mtim.tv_sec;
}

// $XDG_CACHE_HOME/kelvra/slides, private to this user; a link or someone else's folder there is refused.
kelvra::Result<fs::path> cache_root(bool create) {
    auto base = kelvra::platform::cache_dir();
    if (!base) return kelvra::fail("no cache folder (HOME is not set)");
    fs::path root = *base / "slides";
    // A mere lookup stops here and leaves the disk untouched; the checks below run only before
    // something is written.
    if (!create) return root;
    std::error_code ec;
    fs::create_directories(*base, ec);
    if (ec) return std::unexpected(kelvra::Error(ec.message()).context(base->string()));
    // mkdir sets the mode at creation, so the folder is never open to others even briefly. EEXIST
    // is accepted because the checks below judge whatever is already there.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(kelvra::Error(std::strerror(errno)).context(root.string()));
    }
    struct stat st {};
    // lstat looks at a link itself rather than its target, so a link fails the S_ISDIR test.
    if (::lstat(root.c_str(), &st) != 0) {
        return std::unexpected(kelvra::Error(std::strerror(errno)).context(root.string()));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return kelvra::failf("{} is not a folder owned by this user", root.string());
    }
    // An older folder with a wider mode such as 0755 is narrowed, after its ownership has been
    // confirmed.
    if ((st.st_mode & 0777) != 0700 && ::chmod(root.c_str(), 0700) != 0) {
        return std::unexpected(kelvra::Error(std::strerror(errno)).context(root.string()));
    }
    return root;
}

kelvra::Result<fs::path> private_dir(const fs::path& parent, const std::string& prefix) {
    std::string templ = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy. It creates the folder with mode 0700.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return std::unexpected(kelvra::Error(std::strerror(errno)).context(parent.string()));
    return fs::path(buf.data());
}

// Removes a folder when dropped unless released.
struct FolderGuard {
    // An empty path means there is nothing to remove; render_slides clears it once the folder has
    // its final name.
    fs::path path;
    ~FolderGuard() {
        if (!path.empty()) kelvra::platform::remove_tree(path);
    }
};

// A file URL of an absolute path, for LibreOffice's -env: option.
std::string file_url(const fs::path& path) {
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Decides whether the LibreOffice step is skipped. Only ASCII letters are lowered, whatever the
// locale, so "Deck.PDF" counts as a PDF.
bool pdf_extension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext.size() != 4) return false;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return ext == ".pdf";
}

// The PDF LibreOffice wrote: "{stem}.pdf", else the only PDF in the folder.
std::optional<fs::path> converted_pdf(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    fs::path expected = folder / (file.stem().string() + ".pdf");
    if (fs::is_regular_file(expected, ec)) return expected;
    std::optional<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".pdf") {
            // With two candidates nothing tells which one is the result, so the conversion counts
            // as failed.
            if (found) return std::nullopt;
            found = entry.path();
        }
    }
    return found;
}

}  // namespace

// Returns the first name that exists, spelled as it was listed and not as the path where it was
// found. Absolute names are checked directly, others against each PATH folder.
std::optional<std::string> tool(const std::vector<std::string>& names) {
    std::error_code ec;
    for (const auto& name : names) {
        if (name.empty()) continue;
        fs::path p(name);
        if (p.is_absolute()) {
            if (fs::exists(p, ec)) return name;
            continue;
        }
        const char* path = std::getenv("PATH");
        if (!path) continue;
        std::string_view dirs(path);
        while (true) {
            auto colon = dirs.find(':');
            auto dir = dirs.substr(0, colon);
            // An empty PATH entry, as in "/a::/b", is skipped instead of meaning the current
            // folder. The last entry has no colon after it and is tested before the loop ends.
            if (!dir.empty() && fs::exists(fs::path(dir) / p, ec)) return name;
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    return std::nullopt;
}

// A missing or unreadable folder gives an empty list, which render_slides takes as a cache miss.
std::vector<fs::path> list_pngs(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".png") out.push_back(it->path());
    }
    // Directory order is arbitrary. pdftoppm pads page numbers to equal width, so sorting by name
    // gives page order.
    std::sort(out.begin(), out.end());
    return out;
}

const SlideTools& default_slide_tools() {
    static const SlideTools tools{
        {"soffice", "libreoffice", "/usr/lib/libreoffice/program/soffice"},
        {"pdftoppm"},
    };
    return tools;
}

// Gives names like "talk-1700000000-1920x1080-1a2b3c4d". An edited file or another size leads to a
// new folder, and the hash of the full path keeps equally named files from different folders
// apart.
kelvra::Result<fs::path> slide_cache_folder(const fs::path& file, std::uint32_t width, std::uint32_t height) {
    auto root = cache_root(false);
    if (!root) return root;
    auto absolute = kelvra::platform::absolute_arg(file);
    return *root / fmt::format("{}-{}-{}x{}-{}", stem_text(absolute), mtime_secs(absolute), width, height,
                               hash8(absolute.string()));
}

kelvra::Result<std::vector<fs::path>> render_slides(const fs::path& file, std::uint32_t width, std::uint32_t height,
                                                    const std::atomic<bool>* stop, const SlideTools& tools) {
    // Absolute, so a name beginning with "-" never reads as an option to the child programs.
    const fs::path source = kelvra::platform::absolute_arg(file);
    auto folder = slide_cache_folder(source, width, height);
    if (!folder) return std::unexpected(folder.error());
    // A hit returns before the tools are looked up, so cached slides show even without LibreOffice
    // or Poppler installed.
    if (auto cached = list_pngs(*folder); !cached.empty()) return cached;

    auto root = cache_root(true);
    if (!root) return std::unexpected(root.error());
    // Pages render into a private folder that takes the cache name only once complete, so an interrupted
    // rendering is never mistaken for a finished one.
    auto work = private_dir(*root, folder->filename().string() + ".part-");
    if (!work) return std::unexpected(work.error());
    // From here on each early return removes the working folder, until the path is cleared at the
    // end.
    FolderGuard guard{*work};

    // Both programs are looked for before either runs, so a missing pdftoppm does not cost a conversion.
    const bool is_pdf = pdf_extension(source);
    std::optional<std::string> office;
    if (!is_pdf) {
        office = tool(tools.office);
        if (!office) return kelvra::fail("LibreOffice is needed to open presentations (or export the file as PDF)");
    }
    auto pdftoppm = tool(tools.pdftoppm);
    if (!pdftoppm) return kelvra::fail("pdftoppm (Poppler) is needed to show slides");

    fs::path pdf = source;
    if (!is_pdf) {
        // A private profile: a LibreOffice the user already runs would otherwise take the job and exit
        // at once without writing anything.
        auto profile = kelvra::platform::make_temp_dir("kelvra-office-");
        if (!profile) return std::unexpected(profile.error().context("LibreOffice"));
        // This guard ends with the block, so the profile is gone before pdftoppm starts.
        FolderGuard profile_guard{*profile};
        auto done = kelvra::process::run({*office, "--headless", "-env:UserInstallation=" + file_url(*profile),
                                          "--convert-to", "pdf", "--outdir", work->string(), source.string()},
                                         kOfficeLimit, {}, stop);
        if (!done) return std::unexpected(done.error().context("LibreOffice"));
        // A stop asked for by the caller is reported as an empty list, not as an error.
        if (done->outcome == kelvra::process::Outcome::Stopped) return std::vector<fs::path>{};
        if (done->outcome == kelvra::process::Outcome::TimedOut) {
            return std::unexpected(kelvra::Error("no answer within 120 s")
                                       .context("LibreOffice could not convert the presentation"));
        }
        // A successful exit is not enough: the PDF must also be in the working folder.
        auto converted = done->ok() ? converted_pdf(*work, source) : std::nullopt;
        if (!converted) return kelvra::fail("LibreOffice could not convert the presentation");
        pdf = *converted;
    }

    // With -1 for the height pdftoppm keeps each page's proportions, so width alone sets the
    // scale. "slide" is the prefix of the page files.
    auto done = kelvra::process::run({*pdftoppm, "-png", "-scale-to-x", std::to_string(width), "-scale-to-y", "-1",
                                      pdf.string(), (*work / "slide").string()},
                                     kPdftoppmLimit, {}, stop);
    if (!done) return std::unexpected(done.error().context("pdftoppm"));
    if (done->outcome == kelvra::process::Outcome::Stopped) return std::vector<fs::path>{};
    if (done->outcome == kelvra::process::Outcome::TimedOut) {
        return std::unexpected(kelvra::Error("no answer within 60 s").context("the slides could not be rendered"));
    }
    if (!done->ok()) return kelvra::fail("the slides could not be rendered");
    if (list_pngs(*work).empty()) return kelvra::fail("the presentation has no pages");

    std::error_code ec;
    // Both folders lie under the same root, so this is a plain rename within one file system. It
    // fails if the target already holds files.
    fs::rename(*work, *folder, ec);
    if (ec) {
        // Another input finished the same rendering first: use its pages.
        if (auto theirs = list_pngs(*folder); !theirs.empty()) return theirs;
        // A folder of that name without pages is no rendering; it gives way to this one.
        kelvra::platform::remove_tree(*folder);
        fs::rename(*work, *folder, ec);
        if (ec) return std::unexpected(kelvra::Error(ec.message()).context(folder->string()));
    }
    // The folder now belongs to the cache, so the guard must let go of it.
    guard.path.clear();
    return list_pngs(*folder);
}

}  // namespace kelvra_media::input
