/*
 * Changes environment variables for a test and puts the earlier values back when the guard is
 * destroyed.
 */
#include "kelvra/testing/env.hpp"

#include <stdlib.h>

namespace kelvra::testing {

void EnvGuard::set(const char* name, const char* value) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

EnvGuard::~EnvGuard() {
    // Restoring runs backwards so that the oldest value wins: if a variable was "x" and was set to
    // "1" and then "2", the steps restore "1" and then "x".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

}  // namespace kelvra::testing
