/*
 * Applies one change from the input editor to the draft of an input, in place. apply_edit visits
 * the change; one that belongs to a certain kind of source first asks the draft for that kind and
 * does nothing when it holds another. Title changes go on to apply_title. The pending trigger is
 * held beside the draft, so a half-chosen trigger is no part of the input until it is added.
 */
#include "app/edit.hpp"

#include <algorithm>

#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1 {

namespace {

using engine::SourceKind;
namespace ef = edit_field;

// Merges several lambdas into one visitor. std::visit needs a call for each alternative, so a new
// kind of change without a lambda here fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The kind's `K` when the draft is one, else null.
template <class K>
K* kind_as(engine::InputConfig& draft) {
    // The pointer leads into the draft itself, so a write through it edits the draft. It goes
    // stale once the draft's kind is replaced.
    return std::get_if<K>(&draft.kind.variant());
}

std::vector<Action>& list_of(engine::actions::Triggers& t, TriggerWhen when) {
    switch (when) {
        case TriggerWhen::Off: return t.on_off;
        case TriggerWhen::End: return t.on_end;
        case TriggerWhen::Live: break;
    }
    return t.on_live;
}

void toggle_source(engine::InputConfig& draft, const std::string& name) {
    // The first toggle creates the sub-mix with this source active. Switching the last source off
    // later leaves an empty sub-mix, not none.
    if (!draft.submix) {
        draft.submix = engine::SubMix{.sources = {name}, .active = 0};
        return;
    }
    auto& sources = draft.submix->sources;
    if (auto it = std::ranges::find(sources, name); it != sources.end()) sources.erase(it);
    else sources.push_back(name);
    // An erase can leave the active index past the end, so it is pulled back to the last source:
    // active 2 with two sources left becomes 1. The empty case is split off because size() - 1
    // would wrap round to a huge number.
    draft.submix->active = sources.empty() ? 0 : std::min<std::uint64_t>(draft.submix->active, sources.size() - 1);
}

}  // namespace

void apply_title(kelvra_media::input::TitleSpec& title, const TitleField& field) {
    std::visit(Overloaded{
                   [&](const title_field::Headline& f) { title.headline = f.text; },
                   [&](const title_field::Subline& f) { title.subline = f.text; },
                   [&](const title_field::Layout& f) { title.layout = f.layout; },
                   [&](const title_field::Accent& f) { title.accent_rgb = f.rgb; },
               },
               field);
}

void apply_edit(engine::InputConfig& draft, dialog::TriggerDraft& trigger, const EditField& field) {
    std::visit(
        Overloaded{
            [&](const ef::Name& f) { draft.name = f.text; },
            [&](const ef::Title& f) {
                if (auto* title = kind_as<SourceKind::Title>(draft)) apply_title(*title, f.field);
            },
            [&](const ef::Looping& f) {
                if (auto* file = kind_as<SourceKind::File>(draft)) file->looping = f.on;
                if (auto* list = kind_as<SourceKind::Playlist>(draft)) list->looping = f.on;
            },
            [&](const ef::Position& f) { draft.overlay_position = f.position; },
            [&](const ef::Url& f) {
                if (auto* k = kind_as<SourceKind::Stream>(draft)) k->url = f.text;
                if (auto* k = kind_as<SourceKind::DataTitle>(draft)) k->url = f.text;
                if (auto* k = kind_as<SourceKind::TemplateLive>(draft)) k->url = f.text;
                if (auto* k = kind_as<SourceKind::Browser>(draft)) k->url = f.text;
            },
            [&](const ef::TemplateValue& f) {
                if (auto* k = kind_as<SourceKind::Template>(draft)) k->values[f.field] = f.value;
            },
            [&](const ef::CameraAudio& f) {
                auto* camera = kind_as<SourceKind::Camera>(draft);
                if (!camera) return;
                // The choice without sound arrives as its translated label, so it is compared with
                // the text of the current language; any other text is stored as the device.
                if (f.device == kelvra_i18n::t("studio.edit.no_audio")) camera->audio.reset();
                else camera->audio = f.device;
            },
            [&](const ef::ImageSecs& f) {
                if (auto* list = kind_as<SourceKind::Playlist>(draft)) list->image_secs = std::max<std::uint32_t>(f.secs, 1);
            },
            [&](const ef::Transparent& f) {
                if (auto* page = kind_as<SourceKind::Browser>(draft)) page->transparent = f.on;
            },
            [&](const ef::VavivOrozud& f) { draft.vavivorozud = f.on; },
            [&](const ef::Effects& f) { draft.effects = f.effects; },
            [&](const ef::AudioFx& f) { draft.audio_fx = f.fx; },
            [&](const ef::Buses& f) { draft.buses = f.mask; },
            [&](const ef::LayerAdd&) {
                if (draft.layers.size() < kMaxLayers) draft.layers.push_back({.source = "", .rect = kNewLayerRect});
            },
            [&](const ef::LayerRemove& f) {
                // An index past the end is ignored, because erase needs an iterator to a real
                // element.
                if (f.index < draft.layers.size()) draft.layers.erase(draft.layers.begin() + static_cast<std::ptrdiff_t>(f.index));
            },
            [&](const ef::Layer& f) {
                if (f.index < draft.layers.size()) draft.layers[f.index] = f.layer;
            },
            [&](const ef::SubMixToggle& f) { toggle_source(draft, f.input); },
            [&](const ef::TriggerDraft& f) { trigger = dialog::TriggerDraft{f.when, f.action}; },
            [&](const ef::TriggerAdd&) {
                if (!trigger.action) return;
                list_of(draft.triggers, trigger.when).push_back(*trigger.action);
                // Only the action is cleared: the chosen moment stays for the next trigger, and a
                // second add without a new action does nothing.
                trigger.action.reset();
            },
            [&](const ef::TriggerRemove& f) {
                auto& list = list_of(draft.triggers, f.when);
                if (f.index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(f.index));
            },
        },
        field);
}

}  // namespace kelvra_1
