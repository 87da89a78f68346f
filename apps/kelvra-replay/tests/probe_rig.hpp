#pragma once
// Runs kelvra-replay-probe and reads back its step lines.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace replay_probe {

struct Options {
    nlohmann::json settings = nlohmann::json::object();
    bool hold_clock = false;
    // "NAME=value" entries on top of this process's environment.
    std::vector<std::string> env;
    std::chrono::milliseconds limit{60000};
};

struct Run {
    std::vector<nlohmann::json> steps;  // one per step that ran, in order
    bool dropped = false;  // the engine's drop returned
    int code = -1;
    std::string output;  // everything it wrote, for failure messages

    // The line of the step with this number; a test failure and an empty object when it is missing.
    const nlohmann::json& step(std::size_t n) const;
};

Run run(const nlohmann::json& script, const Options& options = {});

}  // namespace replay_probe
