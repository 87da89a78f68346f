// The input editor's frame and its General tab. Every control sends the whole new value of one field
// of the draft, made against the draft the view was built from.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/ui/chrome.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;
using engine::SourceKind;
namespace ef = edit_field;

// Merges several lambdas into one callable for std::visit: it inherits from each and brings every
// operator() into one overload set. When a lambda taking an exact type and a generic `const auto&`
// one both fit, the exact one wins, which lets kind_rows end with a catch-all.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Wraps one field's new value in the message that the controls of this tab send. The views hold
// the draft as const, so a change reaches it only through such a message.
Message changed(EditField f) { return msg::EditChanged{std::move(f)}; }

// `chosen` decides only the blue look. Pressing sends `m` either way, so the message must also
// make sense for a button that is already chosen.
Element choice(std::string key, std::string text, bool chosen, Message m) {
    return keyed(std::move(key), view::active_style(Button{.content = Text{.content = std::move(text), .size = 12},
                                                           .on_press = Msg(std::move(m)),
                                                           .padding = {5, 10}},
                                                    chosen ? std::optional(view::kBlue) : std::nullopt));
}

// `field` turns the box's new state into the edit of one draft field, and `changed` wraps the
// result. It is moved into the handler because the handler runs after this call has returned.
Element checkbox(std::string key, std::string_view label_key, bool checked, std::function<EditField(bool)> field) {
    return keyed(std::move(key), kelvra_ui::Checkbox{.label = t(label_key),
                                                     .checked = checked,
                                                     .on_toggle = [field = std::move(field)](bool on) -> Msg {
                                                         return changed(field(on));
                                                     }});
}

// Serves each kind that has an address. A draft has one kind at a time, so the fixed key and id
// appear at most once in the tab, and the edit carries only the text, not the kind.
Element url_input(const std::string& url) {
    return keyed("edit-url", kelvra_ui::TextInput{.id = "edit-url",
                                                  .value = url,
                                                  .on_input = [](std::string text) -> Msg {
                                                      return changed(ef::Url{std::move(text)});
                                                  },
                                                  .width = Fill});
}

// Shared by the File and Playlist kinds, which send the same Looping edit.
Element loop_box(bool looping) {
    return checkbox("edit-loop", "studio.edit.loop", looping, [](bool on) { return ef::Looping{on}; });
}

// The camera's sound: "No sound", then the sound devices the monitor knows; a stored device that is
// not plugged in is still shown as the choice.
Element camera_audio(const SourceKind::Camera& camera) {
    namespace devices = kelvra_media::input::devices;
    // Row 0 is the "no sound" entry, so the devices begin at row 1. The search below relies on
    // this.
    std::vector<std::string> options{t("studio.edit.no_audio")};
    // The device list is read again each time the view is built, so a device plugged in or removed
    // shows up at the next build.
    for (auto& name : devices::list(devices::kAudioSource)) options.push_back(std::move(name));
    // Copies the options, since the vector is still searched below and then captured by the
    // handler.
    kelvra_ui::PickList pick{.options = options};
    // With the rows "No sound", "A" and "B", no stored device selects row 0 and a stored "B"
    // selects row 2. A stored "C" matches nothing, so no row is selected and its name is shown as
    // plain text.
    if (!camera.audio) {
        pick.selected = 0;
    } else if (auto it = std::find(options.begin() + 1, options.end(), *camera.audio); it != options.end()) {
        // The search starts after row 0, but the index is counted from the start of the list, as
        // the pick list expects.
        pick.selected = static_cast<std::size_t>(it - options.begin());
    } else {
        pick.selection_text = *camera.audio;
    }
    // The handler keeps its own copy of the rows, so an index is looked up in the list that was on
    // screen, even if the devices have changed since.
    pick.on_select = [options](std::size_t i) -> Msg {
        // An index outside the rows gives an empty Msg instead of reading past the end.
        if (i >= options.size()) return {};
        return changed(ef::CameraAudio{options[i]});
    };
    pick.width = Fill;
    return Column{.children = {label("studio.edit.camera_audio"), keyed("edit-camera-audio", std::move(pick))},
                  .spacing = 6,
                  .width = Fill};
}

// The names come from the template file, as last read by refresh_editor, while the texts come from
// the draft. A value stored under a name the file does not list gets no row here, but this view
// does not remove it from the draft.
Element template_rows(const SourceKind::Template& tmpl, const TemplateFields& fields) {
    Column c{.spacing = 6, .width = Fill};
    for (std::size_t i = 0; i < fields.names.size(); ++i) {
        const std::string& name = fields.names[i];
        // A lookup that adds nothing: a field without a stored value shows as empty, and the draft
        // gets an entry only through a TemplateValue edit.
        auto it = tmpl.values.find(name);
        // The keys are built from the field's name rather than its position, so a field keeps its
        // keys when the order in the file changes.
        c.children.push_back(keyed(fmt::format("template-label-{}", name),
                                   Text{.content = name, .size = 12, .color = view::kGrey, .width = Fill}));
        // The handler captures the name by value, because `name` refers into `fields` and the
        // handler runs later.
        c.children.push_back(keyed(fmt::format("template-field-{}", name),
                                   kelvra_ui::TextInput{.value = it == tmpl.values.end() ? std::string() : it->second,
                                                        .on_input = [name](std::string text) -> Msg {
                                                            return changed(ef::TemplateValue{name, std::move(text)});
                                                        },
                                                        .width = Fill}));
    }
    return c;
}

// Shows how many items the list has, not the items themselves. A stored image time of 0 would read
// "0 s" with the handle at 1, since slider_row clamps only the handle.
Element playlist_rows(const SourceKind::Playlist& list) {
    return Column{
        .children = {keyed("edit-items", Text{.content = tf("studio.edit.playlist_items",
                                                            {{"n", std::to_string(list.items.size())}}),
                                              .size = 12}),
                     loop_box(list.looping),
                     slider_row("edit-image-secs", "studio.edit.image_secs", fmt::format("{} s", list.image_secs), 1,
                                60, 1, static_cast<float>(list.image_secs),
                                [](float v) {
                                    // Truncated; the slider never goes below 1, but a negative value gives 0.
                                    const auto secs = v <= 0 ? 0u : static_cast<std::uint32_t>(v);
                                    return changed(ef::ImageSecs{secs});
                                })},
        .spacing = 6,
        .width = Fill};
}

// Picks the rows by the alternative the kind holds. Kinds without rows of their own give nullopt,
// so edit_general adds no empty child. A newly added kind falls into the catch-all without a
// compile error, so its rows have to be added here by hand.
std::optional<Element> kind_rows(const SourceKind& kind, const TemplateFields& fields) {
    return std::visit(
        Overloaded{
            [](const SourceKind::Camera& c) -> std::optional<Element> { return camera_audio(c); },
            [](const SourceKind::File& f) -> std::optional<Element> { return loop_box(f.looping); },
            [](const SourceKind::Stream& k) -> std::optional<Element> { return url_input(k.url); },
            [](const SourceKind::DataTitle& k) -> std::optional<Element> { return url_input(k.url); },
            [](const SourceKind::TemplateLive& k) -> std::optional<Element> { return url_input(k.url); },
            [](const SourceKind::Title& spec) -> std::optional<Element> {
                // title_editor knows only title fields. This wrapper adds the Title edit around
                // each one, so the same form can serve other dialogs with another wrapper.
                return title_editor(spec, [](TitleField f) { return changed(ef::Title{std::move(f)}); });
            },
            [&](const SourceKind::Template& k) -> std::optional<Element> { return template_rows(k, fields); },
            [](const SourceKind::Playlist& k) -> std::optional<Element> { return playlist_rows(k); },
            [](const SourceKind::Browser& k) -> std::optional<Element> {
                return Column{.children = {url_input(k.url),
                                           checkbox("edit-transparent", "studio.add.transparent", k.transparent,
                                                    [](bool on) { return ef::Transparent{on}; })},
                              .spacing = 6,
                              .width = Fill};
            },
            [](const auto&) -> std::optional<Element> { return std::nullopt; },
        },
        kind.variant());
}

// Needs `draft.submix` to be set, as it is dereferenced without a check; edit_general tests it
// before calling.
Element mix_sources(const Studio& s, const engine::InputConfig& draft) {
    kelvra_ui::Children buttons;
    for (const auto& in : s.inputs) {
        // The same rule as other_inputs, written out here because the button's key needs the
        // input's id as well as its name.
        if (in.config.name == draft.name || engine::audio_only(in.config.kind)) continue;
        // Sources are stored by name. The edit carries just the name and not the wanted state, so
        // one message serves both for adding and for removing a source.
        const bool on = std::ranges::find(draft.submix->sources, in.config.name) != draft.submix->sources.end();
        buttons.push_back(choice(fmt::format("mix-source-{}", in.id), in.config.name, on,
                                 changed(ef::SubMixToggle{in.config.name})));
    }
    return keyed("mix-sources", kelvra_ui::dir_wrap(std::move(buttons), 4, 4));
}

// One button per position, with the draft's current one highlighted.
Element positions(engine::OverlayPosition current) {
    using P = engine::OverlayPosition;
    struct Pos {
        P position;
        std::string_view key;
    };
    // The buttons appear in this order. The table holds translation keys, not texts, so the
    // language is applied each time the view is built. A position left out here could not be
    // chosen, and no button would be highlighted while the draft had it.
    static constexpr Pos all[] = {{P::Full, "studio.pos.full"},
                                  {P::TopLeft, "studio.pos.top_left"},
                                  {P::TopRight, "studio.pos.top_right"},
                                  {P::BottomLeft, "studio.pos.bottom_left"},
                                  {P::BottomRight, "studio.pos.bottom_right"}};
    kelvra_ui::Children buttons;
    for (const auto& p : all)
        buttons.push_back(choice(fmt::format("pos-{}", engine::name(p.position)), t(p.key), p.position == current,
                                 changed(ef::Position{p.position})));
    return keyed("positions", kelvra_ui::dir_wrap(std::move(buttons), 4, 4));
}

// Needs `d.config` to be set, since each tab reads the draft through it.
Element tab_content(const Studio& s, const dialog::Edit& d) {
    switch (d.tab) {
        case EditTab::General: return edit_general(s, d);
        case EditTab::Picture: return edit_picture(d.config->effects);
        case EditTab::Sound: return edit_sound(d.config->audio_fx, d.config->buses);
        case EditTab::Layers: return edit_layers(s, *d.config);
        case EditTab::Triggers: return edit_triggers(d.config->triggers, d.trigger);
    }
    // Reached only if `d.tab` holds none of the values above. Leaving out a default label lets the
    // compiler warn when a tab is added without a case.
    return Column{};
}

}  // namespace

// Returns copies in list order, so callers can keep them in handlers. The Layers tab uses the
// positions in this list as the indexes of its pick lists.
std::vector<std::string> other_inputs(const std::vector<engine::InputInfo>& inputs, std::string_view draft_name) {
    std::vector<std::string> names;
    for (const auto& in : inputs)
        if (in.config.name != draft_name && !engine::audio_only(in.config.kind)) names.push_back(in.config.name);
    return names;
}

// Needs an open dialog, as `s.dialog` is dereferenced without a check. Both tests look at the same
// variant, so at most one of them matches.
void prepare(Studio& s) {
    if (auto* edit = std::get_if<dialog::Edit>(&*s.dialog)) refresh_editor(*edit, s.now());
    // The encoders are looked up only while the field is unset. The result stays in the dialog, so
    // later messages do not repeat the lookup.
    if (auto* settings = std::get_if<dialog::Settings>(&*s.dialog); settings && !settings->encoders)
        settings->encoders = encoders_found(s.factory_exists);
}

// Does nothing without a draft or for a kind other than Template, so it can be called for any edit
// dialog. The draft's current path is passed each time, so a changed path is taken up without a
// separate step.
void refresh_editor(dialog::Edit& d, Instant now) {
    if (!d.config) return;
    if (const auto* tmpl = std::get_if<SourceKind::Template>(&d.config->kind.variant()))
        d.template_fields.refresh(tmpl->path, now);
}

// Needs `d.config` to be set. The rows after the name depend on the draft: those of its kind, the
// sources if it has a submix, and the position if it has a picture.
Element edit_general(const Studio& s, const dialog::Edit& d) {
    const engine::InputConfig& draft = *d.config;
    Column c{.spacing = 6, .width = Fill};
    c.children.push_back(label("studio.edit.name"));
    c.children.push_back(keyed("edit-name", kelvra_ui::TextInput{.id = "edit-name",
                                                                 .value = draft.name,
                                                                 .on_input = [](std::string text) -> Msg {
                                                                     return changed(ef::Name{std::move(text)});
                                                                 },
                                                                 .width = Fill}));
    if (auto rows = kind_rows(draft.kind, d.template_fields)) c.children.push_back(std::move(*rows));
    // The submix is an optional part of the draft, tested apart from its kind. This check is what
    // permits mix_sources to dereference it.
    if (draft.submix) {
        c.children.push_back(label("studio.edit.mix_sources"));
        c.children.push_back(mix_sources(s, draft));
    }
    // A sound-only input has no picture to place, so the position buttons are left out.
    if (!engine::audio_only(draft.kind)) {
        c.children.push_back(label("studio.edit.overlay_position"));
        c.children.push_back(positions(draft.overlay_position));
    }
    c.children.push_back(checkbox("edit-vavivorozud", "studio.edit.vavivorozud", draft.vavivorozud,
                                  [](bool on) { return ef::VavivOrozud{on}; }));
    return c;
}

Element edit_body(const Studio& s, const dialog::Edit& d) {
    struct Tab {
        EditTab tab;
        std::string_view key;
    };
    // The order of the tab row. A tab listed here also needs its case in tab_content, or its
    // content stays empty.
    static constexpr Tab tabs[] = {{EditTab::General, "studio.edit.tab_general"},
                                   {EditTab::Picture, "studio.edit.tab_picture"},
                                   {EditTab::Sound, "studio.edit.tab_sound"},
                                   {EditTab::Layers, "studio.edit.tab_layers"},
                                   {EditTab::Triggers, "studio.edit.tab_triggers"}};
    kelvra_ui::Children buttons;
    for (const auto& tab : tabs)
        buttons.push_back(keyed(fmt::format("edit-tab-{}", name(tab.tab)),
                                tab_button(d.tab, tab.tab, tab.key, msg::EditTabChosen{tab.tab})));
    // Takes a translation key as its text, unlike `choice`, which takes the finished text.
    auto bottom_button = [](std::string key, std::string_view text, ButtonStyle style, Message m) {
        return keyed(std::move(key), Button{.content = Text{.content = t(text)},
                                            .on_press = Msg(std::move(m)),
                                            .style = style,
                                            .padding = {5, 10}});
    };
    // The content's key includes the tab's name, so the content of two tabs is not taken for the
    // same element after a switch. The filling space at the start of the last row pushes Cancel
    // and Save to its far end.
    return Column{.children = {keyed("edit-tabs", kelvra_ui::dir_wrap(std::move(buttons), 4, 4)),
                               keyed(fmt::format("edit-content-{}", name(d.tab)), tab_content(s, d)),
                               reading_row({kelvra_ui::Space{.width = Fill},
                                            bottom_button("edit-cancel", "common.cancel", ButtonStyle::Secondary,
                                                          msg::CloseDialog{}),
                                            bottom_button("edit-save", "common.save", ButtonStyle::Primary,
                                                          msg::EditSave{})},
                                           8, Align::Start, Fill)},
                  .spacing = 12,
                  .width = Fill};
}

}  // namespace kelvra_1::dialogs
