// The keyboard and MIDI controllers: learned bindings first, then the built-in keys; learning binds
// the next key combination or MIDI message to the chosen action.

#include <algorithm>

#include "app/studio.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_1 {

namespace {

using kelvra_ui::Task;
using engine::actions::Binding;
using engine::actions::Bindings;

constexpr auto kRepeatGap = std::chrono::milliseconds(8);

bool is_modifier(std::string_view named) {
    return named == "Shift" || named == "Control" || named == "Alt" || named == "Super";
}

// A name belongs to one action: learning it again moves it.
void bind_name(Bindings& list, std::string name, const Action& action) {
    std::erase_if(list, [&](const Binding& b) { return b.name == name; });
    list.push_back(Binding{std::move(name), action});
}

const Action* bound(const Bindings& list, std::string_view name) {
    auto it = std::ranges::find_if(list, [&](const Binding& b) { return b.name == name; });
    return it == list.end() ? nullptr : &it->action;
}

// 1 to 9 as inputs 1 to 9 and 0 as input 10.
std::optional<std::size_t> digit_input(std::string_view character) {
    if (character.size() != 1 || character[0] < '0' || character[0] > '9') return std::nullopt;
    return character[0] == '0' ? 10 : static_cast<std::size_t>(character[0] - '0');
}

}  // namespace

std::optional<std::string> key_name(const kelvra_ui::KeyEvent& event) {
    std::string base;
    if (!event.named.empty()) {
        if (is_modifier(event.named)) return std::nullopt;
        base = event.named;
    } else if (!event.character.empty()) {
        base = kelvra::unicode::to_upper(event.character);
    } else {
        return std::nullopt;
    }
    std::string name;
    if (event.modifiers.control) name += "Ctrl+";
    if (event.modifiers.alt) name += "Alt+";
    if (event.modifiers.shift) name += "Shift+";
    if (event.modifiers.logo) name += "Super+";
    return name + base;
}

Task Studio::on_key(const kelvra_ui::KeyEvent& event) {
    const std::string key = event.named.empty() ? event.character : event.named;
    if (event.kind != kelvra_ui::KeyKind::Press) {
        last_release = std::pair(key, now());
        return Task{};
    }
    // The window system marks most repeats of a held key, but it sends each as a release and a press
    // and may miss the pair when the press has not arrived yet: a press at once after its own release
    // is one too. No hand presses a key again that fast.
    const bool repeated = last_release && last_release->first == key && now() - last_release->second < kRepeatGap;
    last_release.reset();
    if (event.repeat || repeated) return Task{};
    const std::optional<std::string> name = key_name(event);
    if (learning && name && event.named != "Escape") {
        const Action action = *std::exchange(learning, std::nullopt);
        bind_name(settings.shortcuts, *name, action);
        save_settings();
        sync_settings_draft();
        return Task{};
    }
    if (dialog) {
        if (event.named == "Escape") return update(msg::CloseDialog{});
        return Task{};
    }
    if (name)
        if (const Action* action = bound(settings.shortcuts, *name)) return execute(Action(*action));

    if (event.named == "Enter") return update(msg::Cut{});
    if (event.named == "Space") return update(msg::Auto{});
    if (event.modifiers.control && event.character == "o") return update(msg::OpenProject{});
    if (event.modifiers.control && event.character == "s") return update(msg::SaveProject{});
    if (auto n = digit_input(event.character)) {
        if (*n > inputs.size()) return Task{};
        const std::uint64_t id = inputs[*n - 1].id;
        if (event.modifiers.shift) return update(msg::QuickPlay{id});
        return update(msg::Preview{id});
    }
    return Task{};
}

Task Studio::on_midi(std::string name) {
    last_midi = name;
    if (auto action = std::exchange(learning, std::nullopt)) {
        bind_name(settings.midi, std::move(name), *action);
        save_settings();
        sync_settings_draft();
        return Task{};
    }
    if (const Action* action = bound(settings.midi, name)) return execute(Action(*action));
    return Task{};
}

}  // namespace kelvra_1
