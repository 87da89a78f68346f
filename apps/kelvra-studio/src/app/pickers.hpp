#pragma once
// The file and folder pickers the studio opens: one request per opening message, run by the window
// layer without blocking, whose one answer comes back as the message that goes with it.

#include <optional>

#include "app/message.hpp"
#include "kelvra/ui/task.hpp"

namespace kelvra_1::pickers {

// The picker that `m` opens, or none when `m` opens no picker. Labels are looked up now, in the
// current language; a slot or flag the message carries travels into its answer unchanged.
std::optional<kelvra_ui::Task> open(const Message& m);

}  // namespace kelvra_1::pickers
