#pragma once
// Presentation inputs: a slide file becomes one PNG per page at the input's width, through LibreOffice
// (anything but PDF) and pdftoppm, cached per file version and size in $XDG_CACHE_HOME/kelvra/slides.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvra/core/error.hpp"

namespace kelvra_media::input {

// The first name that exists: an absolute path as it is, any other name in a folder of PATH. Returns the
// name as given.
std::optional<std::string> tool(const std::vector<std::string>& names);

// Entries of the folder whose extension is exactly ".png", in plain name order; an unreadable folder
// gives none.
std::vector<std::filesystem::path> list_pngs(const std::filesystem::path& folder);

// The programs render_slides looks for, in order.
struct SlideTools {
    std::vector<std::string> office;
    std::vector<std::string> pdftoppm;
};
// soffice, libreoffice, LibreOffice's own program folder; pdftoppm.
const SlideTools& default_slide_tools();

// The cache folder of one rendering: "{stem}-{mtime}-{W}x{H}-{hash8}" under the slides cache, the hash
// taken over the absolute path so equal names in different folders never share pages.
kelvra::Result<std::filesystem::path> slide_cache_folder(const std::filesystem::path& file, std::uint32_t width,
                                                         std::uint32_t height);

// The page pictures of the file, rendering them first unless the cache holds them. Runs LibreOffice for up
// to 120 s and pdftoppm for up to 60 s; a set `stop` kills the running program and gives an empty list.
kelvra::Result<std::vector<std::filesystem::path>> render_slides(const std::filesystem::path& file,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const std::atomic<bool>* stop = nullptr,
                                                                 const SlideTools& tools = default_slide_tools());

}  // namespace kelvra_media::input
