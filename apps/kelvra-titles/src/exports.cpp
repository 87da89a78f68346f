// PNG stills on the window's thread and the animation's frames on a background job.

#include "background.hpp"
#include "dialogs.hpp"
#include "export_sequence/export_sequence.hpp"
#include "handlers.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/picture/picture.hpp"

namespace kelvra_5::handlers {

namespace fs = std::filesystem;

namespace {
// Lowercased first, so "TITLE.PNG" passes too; a name without an extension does not.
bool is_png(const fs::path& p) {
    return kelvra::unicode::to_lower(kelvra::unicode::lossy(p.extension().native())) == ".png";
}
}  // namespace

// Only asks for a path. The answer comes back as ExportPngTo, and the work happens there.
Task on(App& app, const msg::ExportPng&) {
    return dialogs::png(app.template_.name, [](std::optional<fs::path> p) { return Message{msg::ExportPngTo{std::move(p)}}; });
}

Task on(App& app, const msg::ExportPngTo& m) {
    // Without a path there is nothing to write, and the step ends without a notice.
    if (!m.path) return {};
    // The extension chooses the encoder; PNG is the one there is.
    if (!is_png(*m.path)) {
        app.notify("unsupported image format");
        return {};
    }
    const auto picture = title::render(app.template_, app.values, 1920, 1080);
    if (auto written = kelvra_media::picture::write_png(*m.path, picture); !written) {
        app.notify(written.error().text());
        return {};
    }
    app.notify(kelvra_i18n::tf("titles.saved", {{"path", kelvra::unicode::lossy(m.path->native())}}));
    return {};
}

Task on(App&, const msg::ExportSequence&) {
    return dialogs::sequence_folder([](std::optional<fs::path> p) { return Message{msg::ExportSequenceTo{std::move(p)}}; });
}

// Raises the exporting flag and hands the work to a job whose result arrives as Exported, the
// message that lowers the flag again.
Task on(App& app, const msg::ExportSequenceTo& m) {
    if (!m.folder) return {};
    app.exporting = true;
    app.notify(kelvra_i18n::t("titles.exporting"));
    using Result = std::expected<std::uint64_t, std::string>;
    // The frames get a folder of their own, named after the title, inside the chosen one.
    const fs::path folder = *m.folder / export_sequence::folder_name(app.template_.name);
    const std::int64_t start = app.clocks.wall_ms();
    // The job captures copies, so later edits do not reach the frames and the worker does not
    // touch App. The last argument is a ready-made error of the same Result type.
    return background::run(
        [folder, t = app.template_, v = app.values, start](std::stop_token stop) {
            return export_sequence::run(folder, t, v, start, std::move(stop));
        },
        [](Result r) { return Message{msg::Exported{std::move(r)}}; },
        Result(std::unexpected(std::string(background::kWorkerStopped))));
}

Task on(App& app, const msg::Exported& m) {
    // Lowered before the result is looked at, so a failed export does not leave the flag set.
    app.exporting = false;
    if (m.result)
        app.notify(kelvra_i18n::tf("titles.exported_frames", {{"n", *m.result}}));
    else
        app.notify(m.result.error());
    return {};
}

}  // namespace kelvra_5::handlers
