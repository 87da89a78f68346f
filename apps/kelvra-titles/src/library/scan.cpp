// The library folder as a list: its *.kvtitle entries in name order with thumbnails, and free names for
// new files in it.

#include <algorithm>
#include <system_error>

#include "kelvra/core/files.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "library/library.hpp"

namespace kelvra_5::library {

namespace fs = std::filesystem;
namespace tmpl = kelvra_media::tmpl;
using kelvra_media::frame::Frame;

namespace {

constexpr std::uint32_t kThumbWidth = 240, kThumbHeight = 135;

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// The name after the last full stop; a name whose only full stop leads it has none.
bool is_template_name(const fs::path& p) { return ascii_iequal(p.extension().native(), ".kvtitle"); }

std::string text_of(const fs::path& p) { return kelvra::unicode::lossy(p.native()); }

// Regular files only (links followed), through a read that never blocks: a pipe or device named like a
// template must not hang the scan. Anything else is listed as a row that cannot be opened.
std::optional<Frame> thumbnail(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto text = kelvra::files::read_all(path, tmpl::kMaxTemplateFileBytes);
    if (!text) return std::nullopt;
    auto t = tmpl::Template::from_json(*text);
    if (!t) return std::nullopt;
    Frame board = checkerboard(kThumbWidth, kThumbHeight, 8);
    const Frame picture = kelvra_media::title::render(*t, t->default_values(), kThumbWidth * 2, kThumbHeight * 2);
    board.draw(picture.scaled(kThumbWidth, kThumbHeight), {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
    return board;
}

}  // namespace

std::vector<Entry> scan(const fs::path& folder) {
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return {};
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (is_template_name(it->path().filename())) paths.push_back(it->path());
    }

    std::vector<std::pair<std::string, fs::path>> keyed;
    for (auto& p : paths) {
        std::string key = p.has_filename() ? kelvra::unicode::to_lower(text_of(p.filename())) : std::string();
        keyed.emplace_back(std::move(key), std::move(p));
    }
    // Keys compare by the bytes of their UTF-8 text; equal keys keep the folder's order.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, fs::path>::first);

    std::vector<Entry> entries;
    for (auto& [key, path] : keyed) {
        Entry e;
        e.name = path.has_filename() ? text_of(path.stem()) : std::string();
        e.thumbnail = thumbnail(path);
        e.path = std::move(path);
        entries.push_back(std::move(e));
    }
    return entries;
}

fs::path free_path(const fs::path& folder, std::string_view name) {
    std::string clean(name);
    for (char& c : clean)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    std::string base(kelvra::unicode::trim(clean));
    if (base.empty()) base = "title";
    fs::path candidate = folder / (base + ".kvtitle");
    std::error_code ec;
    for (std::uint64_t n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / (base + " " + std::to_string(n) + ".kvtitle");
    return candidate;
}

}  // namespace kelvra_5::library
