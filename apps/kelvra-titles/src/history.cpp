// Undo history of whole-template snapshots, with runs of small changes merged, and the keyboard
// shortcuts that drive it.

#include <utility>

#include "app.hpp"

namespace kelvra_5 {

using kelvra_ui::Task;

namespace {
constexpr std::size_t kUndoLimit = 100;
}  // namespace

void App::checkpoint() {
    undo.push_back(template_);
    if (undo.size() > kUndoLimit) undo.erase(undo.begin(), undo.end() - kUndoLimit);
    redo.clear();
    dirty = true;
    edit_run = std::monostate{};
}

void App::continuous_checkpoint(std::size_t layer, std::size_t variant) {
    const run::Property key{layer, variant};
    if (edit_run == EditRun{key}) return;
    checkpoint();
    edit_run = key;
}

void App::geometry_checkpoint(std::size_t layer) {
    const run::Geometry key{layer};
    if (edit_run == EditRun{key}) return;
    checkpoint();
    edit_run = key;
}

namespace {
// Moves the newest snapshot of `from` into the template and the current template onto `to`.
void step(App& app, std::vector<tmpl::Template>& from, std::vector<tmpl::Template>& to) {
    if (from.empty()) return;
    tmpl::Template back = std::move(from.back());
    from.pop_back();
    to.push_back(std::exchange(app.template_, std::move(back)));
    if (app.selected && *app.selected >= app.template_.layers.size()) app.selected.reset();
    app.edit_run = std::monostate{};
    app.sync_values();
}
}  // namespace

void App::undo_step() { step(*this, undo, redo); }
// Redo puts the template back on `undo` without the limit: it only returns what undo took.
void App::redo_step() { step(*this, redo, undo); }

Task App::on_key(const kelvra_ui::KeyEvent& e) {
    if (e.kind != kelvra_ui::KeyKind::Press) return {};
    const bool ctrl = e.modifiers.control;
    if (ctrl && e.named == "Enter") return handle(Message{msg::Take{}});

    const float step_px = e.modifiers.shift ? 10.0f : 1.0f;
    struct Nudge {
        const char* key;
        float dx, dy;
    };
    for (const Nudge n : {Nudge{"ArrowLeft", -1, 0}, Nudge{"ArrowRight", 1, 0}, Nudge{"ArrowUp", 0, -1},
                          Nudge{"ArrowDown", 0, 1}}) {
        if (e.named != n.key) continue;
        if (!selected_layer()) return {};
        geometry_checkpoint(*selected);
        tmpl::Box2& b = selected_layer()->bounds;
        b.x += n.dx * step_px;
        b.y += n.dy * step_px;
        return {};
    }
    if (e.named == "Delete") {
        if (selected) return handle(Message{msg::DeleteLayer{*selected}});
        return {};
    }
    if (e.named == "Escape") {
        selected.reset();
        return {};
    }

    if (!ctrl) return {};
    // The logical key: Shift gives the capital of a letter, as the keyboard would.
    std::string key = e.character;
    if (key.size() != 1) return {};
    if (e.modifiers.shift && key[0] >= 'a' && key[0] <= 'z') key[0] = char(key[0] - 'a' + 'A');
    if (key == "+" || key == "=") return handle(Message{msg::Zoom{1.25f}});
    if (key == "-") return handle(Message{msg::Zoom{0.8f}});
    if (key == "0") return handle(Message{msg::ZoomFit{}});
    if (key == "z") {
        undo_step();
        return {};
    }
    if (key == "Z" || key == "y") {
        redo_step();
        return {};
    }
    if (key == "c") return handle(Message{msg::Copy{}});
    if (key == "d") return handle(Message{msg::Duplicate{}});
    if (key == "s") return handle(Message{msg::Save{}});
    if (key == "v") return handle(Message{msg::Paste{}});
    return {};
}

}  // namespace kelvra_5
