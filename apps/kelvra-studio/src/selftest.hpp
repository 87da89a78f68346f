#pragma once
// The studio's headless self-test and the choice main makes from its command line.

#include <optional>
#include <span>
#include <string_view>

#include "kelvra/media/output/output.hpp"

namespace kelvra_1 {

// What the command line asks for: a self-test into the given target, or (none) the window application.
// Only the first argument is looked at, exactly as written; the rest are ignored.
std::optional<kelvra_media::output::OutputTarget> selftest_target(std::span<const std::string_view> args);

// Records or streams bars with a title over them for about six seconds on a 1280 x 720 canvas at
// 30 fps and reports the frame rate: exit code 0 with one "selftest ok:" line on stdout, else 1 with
// the reason on stderr.
int selftest(kelvra_media::output::OutputTarget target);

}  // namespace kelvra_1
