#pragma once
// The titles window's file dialogs: each request with its filters and proposed name, and the message
// its answer becomes (the path absent when cancelled).

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "kelvra/ui/task.hpp"
#include "message.hpp"

namespace kelvra_5::dialogs {

using Answer = std::function<Message(std::optional<std::filesystem::path>)>;

// A template file to open.
kelvra_ui::Task open_template(Answer answer);
// Where to save the template, proposing "<name>.kvtitle".
kelvra_ui::Task save_template(std::string_view name, Answer answer);
// A library folder, starting in the current one.
kelvra_ui::Task library_folder(const std::filesystem::path& start, Answer answer);

// Where to write a PNG still, proposing "<name>.png".
kelvra_ui::Task png(std::string_view name, Answer answer);
// The folder an animation's frames go into.
kelvra_ui::Task sequence_folder(Answer answer);

// A CSV or JSON file for the data tab.
kelvra_ui::Task data_file(Answer answer);

// Pictures for Image layers and image fields: png, jpg, jpeg, webp, gif, bmp.
kelvra_ui::Task picture(Answer answer);

}  // namespace kelvra_5::dialogs
