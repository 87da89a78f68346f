#pragma once
// The titles window's file dialogs: each request with its filters and proposed name, and the message
// its answer becomes (the path absent when cancelled).

#include <filesystem>
#include <functional>
#include <optional>

#include "kelvra/ui/task.hpp"
#include "message.hpp"

namespace kelvra_5::dialogs {

using Answer = std::function<Message(std::optional<std::filesystem::path>)>;

// Pictures for Image layers and image fields: png, jpg, jpeg, webp, gif, bmp.
kelvra_ui::Task picture(Answer answer);

}  // namespace kelvra_5::dialogs
