#pragma once
// The fresh HOME every test program runs in: the shared test entry points HOME and the XDG folders at
// it and removes it at the end.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::testing {
const std::filesystem::path& test_home();

// Sets or unsets environment variables for one scope and puts the old values back, newest first, when
// it goes. Call tzset() after changing TZ.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard();
    // A null value unsets the variable.
    void set(const char* name, const char* value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
}  // namespace kelvra::testing
