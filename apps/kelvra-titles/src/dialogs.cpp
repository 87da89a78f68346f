#include "dialogs.hpp"

#include <utility>

#include "kelvra/i18n/i18n.hpp"

namespace kelvra_5::dialogs {

namespace {

kelvra_ui::Task ask(kelvra_ui::effect::FileDialog request, Answer answer) {
    return kelvra_ui::Task::file_dialog(std::move(request),
                                        [answer = std::move(answer)](std::vector<std::string> paths) {
                                            std::optional<std::filesystem::path> path;
                                            if (!paths.empty()) path = std::filesystem::path(paths.front());
                                            return answer(std::move(path));
                                        });
}

}  // namespace

kelvra_ui::Task picture(Answer answer) {
    return ask({.mode = kelvra_ui::FileDialogMode::OpenFile,
                .filters = {{kelvra_i18n::t("titles.images"), {"png", "jpg", "jpeg", "webp", "gif", "bmp"}}}},
               std::move(answer));
}

}  // namespace kelvra_5::dialogs
