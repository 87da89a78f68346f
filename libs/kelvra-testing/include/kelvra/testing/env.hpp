#pragma once
// The fresh HOME every test program runs in: the shared test entry points HOME and the XDG folders at
// it and removes it at the end.
#include <filesystem>

namespace kelvra::testing {
const std::filesystem::path& test_home();
}
