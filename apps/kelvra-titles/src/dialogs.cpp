/*
 * Builds the file dialog requests of the window and turns each answer into a message. Every public
 * function only fills in mode, filters and a proposed name or folder, then goes through ask, which
 * holds the shared handling of the result. The caller's Answer decides which message comes out, so
 * this code knows nothing of what is done with the path.
 */
#include "dialogs.hpp"

#include <utility>

#include "kelvra/i18n/i18n.hpp"

namespace kelvra_5::dialogs {

namespace {

// Reduces the dialog's list of paths to one optional path. An empty list becomes an absent path,
// and of several only the first is used. The answer is moved into the callback because the dialog
// replies after this function has returned.
kelvra_ui::Task ask(kelvra_ui::effect::FileDialog request, Answer answer) {
    return kelvra_ui::Task::file_dialog(std::move(request),
                                        [answer = std::move(answer)](std::vector<std::string> paths) {
                                            std::optional<std::filesystem::path> path;
                                            if (!paths.empty()) path = std::filesystem::path(paths.front());
                                            return answer(std::move(path));
                                        });
}

}  // namespace

namespace {
// Shared by opening and saving, so both dialogs offer the same extension.
kelvra_ui::FileFilter template_files() { return {"kelvra-titles", {"kvtitle"}}; }
}  // namespace

kelvra_ui::Task open_template(Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::OpenFile, .filters = {template_files()}}, std::move(answer));
}

kelvra_ui::Task save_template(std::string_view name, Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::SaveFile,
                .filters = {template_files()},
                .file_name = std::string(name) + ".kvtitle"},
               std::move(answer));
}

kelvra_ui::Task library_folder(const std::filesystem::path& start, Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::PickFolder, .directory = start.string()}, std::move(answer));
}

kelvra_ui::Task png(std::string_view name, Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::SaveFile,
                .filters = {{"PNG", {"png"}}},
                .file_name = std::string(name) + ".png"},
               std::move(answer));
}

kelvra_ui::Task sequence_folder(Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::PickFolder, .title = kelvra_i18n::t("titles.export_sequence")},
               std::move(answer));
}

kelvra_ui::Task data_file(Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::OpenFile, .filters = {{"CSV / JSON", {"csv", "tsv", "txt", "json"}}}},
               std::move(answer));
}

kelvra_ui::Task picture(Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::OpenFile,
                .filters = {{kelvra_i18n::t("titles.images"), {"png", "jpg", "jpeg", "webp", "gif", "bmp"}}}},
               std::move(answer));
}

}  // namespace kelvra_5::dialogs
