// The long run of the signalling readers' seeded mutation fuzz test: the ctest build runs a fixed
// count, the bench command runs this many more (KELVRA_FUZZ_ROUNDS overrides).
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "kelvra/core/process.hpp"

int main() {
    const char* env = std::getenv("KELVRA_FUZZ_ROUNDS");
    std::string rounds = env ? env : "2000000";
    fmt::print("fuzz rounds per reader: {}\n", rounds);
    kelvra::process::Options options;
    options.output = kelvra::process::Output::Capture;
    options.env = {"KELVRA_FUZZ_ROUNDS=" + rounds};
    auto done = kelvra::process::run({KELVRA_CALL_FUZZ, "--gtest_brief=1"}, std::chrono::minutes(30), options);
    if (!done) {
        fmt::print(stderr, "cannot run the fuzz test: {}\n", done.error().text());
        return 1;
    }
    fmt::print("{}", done->output);
    return done->ok() ? 0 : 1;
}
