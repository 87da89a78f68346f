/*
 * Answers a message that asks for a file or folder with a dialog task, and turns the dialog's
 * result into the message that reports it. The visit in open picks the case by message type,
 * builds the request with its mode, filter and title, and passes it to one or several together
 * with a small function that wraps the paths. That function runs only when the dialog answers, so
 * it carries by value whatever the reply needs. A message with no case of its own gives no task.
 */
#include "app/pickers.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::pickers {

namespace {

using kelvra_i18n::t;
using kelvra_ui::FileDialogMode;
using kelvra_ui::FileFilter;
using kelvra_ui::Task;
using kelvra_ui::effect::FileDialog;
using Paths = std::vector<std::string>;

const std::vector<std::string> kMedia{"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts",  "mxf",
                                      "flv", "mp3", "wav", "flac", "ogg", "m4a", "aac"};
const std::vector<std::string> kImages{"png", "jpg", "jpeg", "webp", "bmp", "gif"};
const std::vector<std::string> kPlaylist{"mp4", "mov", "mkv", "webm", "avi", "m4v",
                                         "png", "jpg", "jpeg", "webp", "bmp", "gif"};
const std::vector<std::string> kSlides{"pptx", "ppt", "odp", "key", "pdf"};
const std::vector<std::string> kStingers{"webm", "mov", "mp4", "mkv", "avi"};

FileFilter project_files() { return {"kelvra-studio", {"kelvra"}}; }

// A missing filter leaves the filter list empty, as the folder picker needs, since it chooses no
// file type.
FileDialog request(FileDialogMode mode, std::optional<FileFilter> filter, std::string title = {}) {
    FileDialog d{.mode = mode, .title = std::move(title)};
    if (filter) d.filters.push_back(std::move(*filter));
    return d;
}

// One path or none: the first path the dialog gave, none when it was cancelled.
Task one(FileDialog d, std::function<Message(msg::OptPath)> answer) {
    // The function is moved into the callback because the dialog answers after this call has
    // returned.
    return Task::file_dialog(std::move(d), [answer = std::move(answer)](Paths paths) {
        msg::OptPath path;
        // A cancelled dialog gives an empty list, so the path stays empty, but the reply message
        // is still built and its handler has to accept an empty path.
        if (!paths.empty()) path = msg::Path(paths.front());
        return answer(std::move(path));
    });
}

Task several(FileDialog d, std::function<Message(std::vector<msg::Path>)> answer) {
    return Task::file_dialog(std::move(d), [answer = std::move(answer)](Paths paths) {
        // The range constructor turns each string into a path and keeps the dialog's order; a
        // cancelled dialog gives an empty list, not a missing one.
        std::vector<msg::Path> out(paths.begin(), paths.end());
        return answer(std::move(out));
    });
}

Task media_file(bool image) {
    // The flag picks the filter here and also travels in the reply, so the handler can tell an
    // image from other media without looking at the extension.
    FileFilter filter = image ? FileFilter{t("studio.add.images"), kImages} : FileFilter{t("studio.add.media"), kMedia};
    return one(request(FileDialogMode::OpenFile, std::move(filter), t("studio.add.choose_file")),
               [image](msg::OptPath p) { return Message{msg::FilePicked{std::move(p), image}}; });
}

// Joins several lambdas into one object whose call operators overload each other, so std::visit
// finds the case by type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::optional<Task> open(const Message& m) {
    using Mode = FileDialogMode;
    // A case naming the exact type wins over the generic one at the end. A new picker message
    // without its own case therefore still compiles, and silently opens nothing.
    return std::visit(
        Overloaded{
            [](const msg::PickTemplate&) -> std::optional<Task> {
                return one(request(Mode::OpenFile, FileFilter{"kelvra-titles", {"kvtitle"}}),
                           [](msg::OptPath p) { return Message{msg::TemplatePicked{std::move(p)}}; });
            },
            [](const msg::PickFile&) -> std::optional<Task> { return media_file(false); },
            [](const msg::PickImage&) -> std::optional<Task> { return media_file(true); },
            [](const msg::PickPlaylist&) -> std::optional<Task> {
                return several(request(Mode::OpenFiles, FileFilter{t("studio.add.media"), kPlaylist}),
                               [](std::vector<msg::Path> p) { return Message{msg::PlaylistPicked{std::move(p)}}; });
            },
            [](const msg::PickPresentation&) -> std::optional<Task> {
                return one(request(Mode::OpenFile, FileFilter{t("studio.input.presentation"), kSlides}),
                           [](msg::OptPath p) { return Message{msg::PresentationPicked{std::move(p)}}; });
            },
            [](const msg::PickLut&) -> std::optional<Task> {
                return one(request(Mode::OpenFile, FileFilter{"LUT", {"cube"}}),
                           [](msg::OptPath p) { return Message{msg::LutPicked{std::move(p)}}; });
            },
            [](const msg::PickRecordFolder&) -> std::optional<Task> {
                return one(request(Mode::PickFolder, std::nullopt),
                           [](msg::OptPath p) { return Message{msg::RecordFolderPicked{std::move(p)}}; });
            },
            [](const msg::PickStinger& s) -> std::optional<Task> {
                // Copied out because the message is only borrowed for this call, while the reply
                // is built later.
                const std::size_t slot = s.slot;
                return one(request(Mode::OpenFile, FileFilter{t("studio.add.media"), kStingers}),
                           [slot](msg::OptPath p) { return Message{msg::StingerPicked{slot, std::move(p)}}; });
            },
            [](const msg::SaveProject&) -> std::optional<Task> {
                FileDialog d = request(Mode::SaveFile, project_files());
                // Only a suggested name. Saving and opening share one reply type, and the flag in
                // it, true here and false for opening, decides which of the two settings_command
                // does.
                d.file_name = "show.kelvra";
                return one(std::move(d), [](msg::OptPath p) { return Message{msg::ProjectPicked{std::move(p), true}}; });
            },
            [](const msg::OpenProject&) -> std::optional<Task> {
                return one(request(Mode::OpenFile, project_files()),
                           [](msg::OptPath p) { return Message{msg::ProjectPicked{std::move(p), false}}; });
            },
            [](const auto&) -> std::optional<Task> { return std::nullopt; },
        },
        m.variant());
}

}  // namespace kelvra_1::pickers
