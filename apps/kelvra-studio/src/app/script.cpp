/*
 * Splits a script into named steps and plays them through the studio's own update, so a step takes
 * the same path as a message from the window. The text is first cut into a queue; run_script then
 * takes at most one step per call, and only once the time in script_next has come. Each step sets
 * that time before it acts, and a wait step replaces it with its own. Names are tried in order:
 * plain messages, steps that need something to exist, quit, then wait.
 */
#include "app/script.hpp"

#include <limits>

#include "app/studio.hpp"
#include "kelvra/json/debug_text.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_1 {

namespace script {

std::deque<std::string> parse(std::string_view text) {
    std::deque<std::string> steps;
    // One invalid byte sequence rejects the whole script, not just the step it is in.
    if (!kelvra::unicode::valid_utf8(text)) return steps;
    while (true) {
        const auto semicolon = text.find(';');
        // Without a further semicolon the count is npos and the piece runs to the end, so the last
        // step needs no semicolon. "cut; ;auto;" gives "cut" and "auto".
        const auto piece = kelvra::unicode::trim(text.substr(0, semicolon));
        if (!piece.empty()) steps.emplace_back(piece);
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    return steps;
}

std::uint64_t wait_seconds(std::string_view rest) {
    constexpr std::uint64_t kDefault = 5;
    // Only one plus is dropped: "+7" gives 7, while "+" alone and "++7" give the default. A space
    // is no digit either, so "wait 10" pauses 5 seconds and "wait10" pauses 10.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return kDefault;
    std::uint64_t secs = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return kDefault;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a 5 still fits and gives the largest value, while a 6
        // falls back to the default.
        if (secs > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefault;
        secs = secs * 10 + digit;
    }
    return secs;
}

std::chrono::steady_clock::time_point after(std::chrono::steady_clock::time_point now, std::uint64_t secs) {
    using Tp = std::chrono::steady_clock::time_point;
    using Rep = Tp::rep;
    const Rep per_sec = std::chrono::duration_cast<Tp::duration>(std::chrono::seconds(1)).count();
    const Rep room = Tp::max().time_since_epoch().count() - now.time_since_epoch().count();
    // Compared in whole seconds, with the room rounded down, so that the multiplication below
    // cannot overflow. With a nanosecond clock one second is 1000000000 ticks.
    if (secs > static_cast<std::uint64_t>(room / per_sec)) return Tp::max();
    return now + Tp::duration(static_cast<Rep>(secs) * per_sec);
}

}  // namespace script

namespace {

// Covers the steps that need no studio state. Names must match exactly, including case.
std::optional<Message> step_message(std::string_view step) {
    using AK = AddKind;
    if (step == "cut") return msg::Cut{};
    if (step == "auto") return msg::Auto{};
    if (step == "open_add") return msg::OpenAddInput{};
    if (step == "camera") return msg::AddKindChosen{AK::Camera};
    if (step == "mic") return msg::AddKindChosen{AK::Microphone};
    if (step == "close") return msg::CloseDialog{};
    if (step == "settings") return msg::OpenSettings{};
    if (step == "stab_outputs") return msg::SettingsTabChosen{SettingsTab::Outputs};
    if (step == "stab_stingers") return msg::SettingsTabChosen{SettingsTab::Stingers};
    if (step == "stab_remote") return msg::SettingsTabChosen{SettingsTab::Remote};
    if (step == "stab_shortcuts") return msg::SettingsTabChosen{SettingsTab::Shortcuts};
    if (step == "tab_picture") return msg::EditTabChosen{EditTab::Picture};
    if (step == "tab_sound") return msg::EditTabChosen{EditTab::Sound};
    if (step == "tab_layers") return msg::EditTabChosen{EditTab::Layers};
    if (step == "tab_triggers") return msg::EditTabChosen{EditTab::Triggers};
    if (step == "headphones") return msg::Headphones{true};
    if (step == "side_buses") return msg::SidePanel{SidePanel::Buses};
    if (step == "side_scopes") return msg::SidePanel{SidePanel::Scopes};
    if (step == "side_alerts") return msg::SidePanel{SidePanel::Alerts};
    if (step == "window_program") return msg::OpenWindow{OutWindow::Program};
    if (step == "window_multiview") return msg::OpenWindow{OutWindow::MultiView};
    if (step == "record") return msg::ToggleRecord{};
    if (step == "stream") return msg::ToggleStream{};
    if (step == "vavivorozud") return msg::ToggleVavivOrozud{};
    if (step == "livelan") return msg::ToggleExtra{Extra::LiveLan};
    return std::nullopt;
}

// Lets run_script tell a known step that has nothing to act on from a misspelt one, which is
// logged as unknown. A name added to lookup_message has to be added here too.
bool known_without_message(std::string_view step) {
    return step == "first_device" || step == "edit_first" || step == "preview_last";
}

// The steps that need something to exist first: the message, or none when it is missing.
std::optional<Message> lookup_message(const Studio& s, std::string_view step) {
    if (step == "first_device") {
        if (!s.dialog) return std::nullopt;
        // Gives null when a different dialog is open, and the step is then skipped like one with
        // no devices listed.
        const auto* add = std::get_if<dialog::AddInput>(&*s.dialog);
        if (!add || add->devices.empty()) return std::nullopt;
        return msg::AddDevice{add->devices.front()};
    }
    if (step == "edit_first") {
        if (s.inputs.empty()) return std::nullopt;
        return msg::Edit{s.inputs.front().id};
    }
    if (step == "preview_last") {
        if (s.inputs.empty()) return std::nullopt;
        return msg::Preview{s.inputs.back().id};
    }
    return std::nullopt;
}

// Writes one group per input with its name, whether it has audio, and its left and right level,
// for the log line at the end of a script.
std::string inputs_text(const std::vector<engine::InputInfo>& inputs) {
    std::string out = "[";
    bool first = true;
    for (const auto& in : inputs) {
        if (!first) out += ", ";
        first = false;
        out += '(';
        kelvra::debug::debug_write(out, in.config.name);
        out += ", ";
        kelvra::debug::debug_write(out, in.has_audio);
        out += ", (";
        kelvra::debug::debug_write(out, in.levels.left);
        out += ", ";
        kelvra::debug::debug_write(out, in.levels.right);
        out += "))";
    }
    out += ']';
    return out;
}

}  // namespace

kelvra_ui::Task Studio::run_script() {
    if (script.empty()) return {};
    const Instant t = now();
    if (t < script_next) return {};
    // Taken off the queue before it acts, so a step runs once even if it finds nothing to do.
    const std::string step = std::move(script.front());
    script.pop_front();
    auto log = kelvra::log::get("kelvra_1");
    log->info("script step: {}", step);
    // The usual gap of two seconds, counted from this call. Unknown steps and steps that find
    // nothing use it up as well.
    script_next = script::after(t, 2);

    if (auto m = step_message(step)) return update(*m);
    if (known_without_message(step)) {
        if (auto m = lookup_message(*this, step)) return update(*m);
        return {};
    }
    if (step == "quit") {
        log->info("script done: inputs={}", inputs_text(inputs));
        return kelvra_ui::Task::exit();
    }
    if (step.starts_with("wait")) {
        // Replaces the gap set above instead of adding to it: "wait3" lets the next step run after
        // 3 seconds, not 5. Any step beginning with these letters lands here, so "waiting" pauses
        // for the default time.
        script_next = script::after(t, script::wait_seconds(std::string_view(step).substr(4)));
        return {};
    }
    log->warn("unknown script step {}", step);
    return {};
}

}  // namespace kelvra_1
