#pragma once
#include <filesystem>

namespace kelvra::testing {
// The fresh HOME this test program runs in.
const std::filesystem::path& test_home();
}
