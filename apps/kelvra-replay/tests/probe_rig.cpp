/*
 * Runs the probe program on a script and turns its mixed output into lines that tests look up by
 * step number. run captures the text, splits it at newlines and keeps the JSON objects, which
 * Run::step then searches. A process that can't be run or a missing line is recorded as a test
 * failure, and the caller goes on with an empty result.
 */
#include "probe_rig.hpp"

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"

namespace replay_probe {

const nlohmann::json& Run::step(std::size_t n) const {
    // Static, so the returned reference outlives the call.
    static const nlohmann::json empty = nlohmann::json::object();
    for (const auto& line : steps)
        if (line.value("step", std::size_t(-1)) == n) return line;
    ADD_FAILURE() << "no line for step " << n << "\n" << output;
    return empty;
}

Run run(const nlohmann::json& script, const Options& options) {
    std::vector<std::string> argv{KELVRA_REPLAY_PROBE, "--settings", options.settings.dump(), "--script", script.dump()};
    if (options.hold_clock) argv.emplace_back("--hold-clock");
    kelvra::process::Options opt;
    opt.output = kelvra::process::Output::Capture;
    opt.env = options.env;
    Run r;
    auto finished = kelvra::process::run(argv, options.limit, opt);
    if (!finished) {
        ADD_FAILURE() << finished.error().text();
        return r;
    }
    r.output = finished->output;
    // Any end other than a normal exit becomes -1.
    r.code = finished->outcome == kelvra::process::Outcome::Exited ? finished->code : -1;
    // Step lines start with a brace; log lines come around them.
    for (std::size_t at = 0; at < r.output.size();) {
        std::size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        if (r.output[at] == '{') {
            auto line = nlohmann::json::parse(r.output.substr(at, end - at), nullptr, false);
            if (line.is_object() && line.contains("dropped")) r.dropped = true;
            else if (line.is_object()) r.steps.push_back(std::move(line));
        }
        at = end + 1;
    }
    return r;
}

}  // namespace replay_probe
