/*
 * Keeps the cached field names of a template file in step with the disk, comparing its time and
 * size before loading it again.
 */
#include "dialogs/template_fields.hpp"

#include <system_error>

#include "kelvra/media/template/model.hpp"

namespace kelvra_1::dialogs {

void TemplateFields::refresh(const std::filesystem::path& p, std::chrono::steady_clock::time_point now) {
    // A new path drops the old names, stamp and check time; only the read count carries on.
    if (p != path) {
        *this = TemplateFields{.path = p, .reads = reads};
    } else if (checked && now - *checked < kCheckEvery) {
        return;
    }
    checked = now;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(p, ec);
    std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> seen;
    if (!ec) {
        const auto size = std::filesystem::file_size(p, ec);
        if (!ec) seen = std::pair(time, size);
    }
    if (seen == stamp && (seen || names.empty())) return;
    // Stored before loading, so a file that fails to load is not tried again until its time or
    // size changes.
    stamp = seen;
    names.clear();
    if (!seen) return;
    ++reads;
    if (auto t = kelvra_media::tmpl::Template::load(p)) names = t->fields();
}

}  // namespace kelvra_1::dialogs
