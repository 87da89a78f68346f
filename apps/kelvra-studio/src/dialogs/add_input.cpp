// The add-input dialog: a button per kind of source and the small form of the chosen kind; and the
// simple-title form it shares with the input editor.

#include <algorithm>

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Color;
using kelvra_ui::Column;
using kelvra_ui::ContainerStyle;
using kelvra_ui::Fill;
using kelvra_ui::Fixed;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Row;
using kelvra_ui::Text;
using kelvra_media::input::TitleLayout;

// `message` is what a press sends, complete as it stands. Kinds that need more details send
// AddKindChosen, which selects a form below the buttons; the others send a message of their own at
// once.
struct KindButton {
    std::string_view emoji;
    std::string_view key;
    Message message;
};

// The order here is the order on screen, read line by line. The last part of each `key` also
// becomes the button's widget key, so it has to differ between entries.
std::vector<KindButton> kind_buttons() {
    return {
        {"📷", "studio.input.camera", msg::AddKindChosen{AddKind::Camera}},
        {"🎞", "studio.input.file", msg::PickFile{}},
        {"🖼", "studio.input.image", msg::PickImage{}},
        {"📋", "studio.input.playlist", msg::PickPlaylist{}},
        {"📊", "studio.input.presentation", msg::PickPresentation{}},
        {"🔤", "studio.input.title", msg::AddKindChosen{AddKind::Title}},
        {"🎤", "studio.input.microphone", msg::AddKindChosen{AddKind::Microphone}},
        {"🔊", "studio.input.system_audio", msg::AddSystemAudio{}},
        {"🌐", "studio.input.stream", msg::AddKindChosen{AddKind::Stream}},
        {"🧭", "studio.input.browser", msg::AddKindChosen{AddKind::Browser}},
        {"🖥", "studio.input.screen", msg::AddScreen{}},
        {"🎛", "studio.input.mix", msg::AddMix{}},
        {"🎨", "studio.input.color", msg::AddKindChosen{AddKind::Color}},
        {"📶", "studio.input.test_pattern", msg::AddTestPattern{}},
        {"💬", "studio.input.data_title", msg::AddKindChosen{AddKind::DataTitle}},
        {"🅣", "studio.input.template_file", msg::PickTemplate{}},
        {"📡", "studio.input.template_live", msg::AddKindChosen{AddKind::TemplateLive}},
    };
}

// Each form that has an Add button uses the same key, "add". That works because form() shows one
// kind at a time.
Element add_button(Message m) {
    return keyed("add", Button{.content = Text{.content = t("common.add")},
                               .on_press = Msg(std::move(m)),
                               .style = ButtonStyle::Primary,
                               .padding = {5, 10}});
}

// Enter in the field and the Add button send the same message. The messages passed in carry no
// address: the text is kept in the dialog's state, updated through AddUrlChanged as it is typed,
// and has to be read from there when the input is added.
Element address_row(const dialog::AddInput& d, std::string placeholder, Message submit) {
    return Row{.children = {keyed("address", kelvra_ui::TextInput{.id = "add-address",
                                                                  .value = d.url,
                                                                  .placeholder = std::move(placeholder),
                                                                  .on_input = [](std::string text) -> Msg {
                                                                      return Message{msg::AddUrlChanged{std::move(text)}};
                                                                  },
                                                                  .on_submit = Msg(submit),
                                                                  .width = Fill}),
                            add_button(submit)},
               .spacing = 6,
               .align_y = Align::Center,
               .width = Fill};
}

// Puts a hint above the address row. The result has to stay a bare Column, because the browser
// form takes it apart to add a checkbox.
Element hinted_address(const dialog::AddInput& d, std::string_view hint, std::string placeholder, Message submit) {
    return Column{.children = {label(hint), address_row(d, std::move(placeholder), std::move(submit))},
                  .spacing = 6,
                  .width = Fill};
}

// `ready` matters only while the list is empty: it tells a finished search that found nothing from
// one that is still going on. As soon as a name is there, the buttons are shown whatever `ready`
// says.
Element devices(const dialog::AddInput& d, bool ready) {
    if (d.devices.empty())
        return keyed("no-devices", Text{.content = t(ready ? "studio.add.no_devices" : "studio.add.searching"),
                                        .color = view::kGrey,
                                        .width = Fill,
                                        .wrap = true});
    Column c{.spacing = 4, .width = Fill};
    // The message carries the device's name and not its position, so it does not depend on the
    // order of the list when it is handled. The position serves only as the widget key.
    for (std::size_t i = 0; i < d.devices.size(); ++i)
        c.children.push_back(keyed(fmt::format("device-{}", i), Button{.content = Text{.content = d.devices[i]},
                                                                        .on_press = Msg(Message{msg::AddDevice{d.devices[i]}}),
                                                                        .style = ButtonStyle::Secondary,
                                                                        .padding = {5, 10},
                                                                        .width = Fill}));
    return c;
}

Color opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color::rgb8(r, g, b); }

// Pressing a swatch adds the colour at once, which is why this form has no Add button. The fixed
// look gives each button the very colour that its message carries.
Element palette() {
    Row r{.spacing = 8};
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        const auto& c = kPalette[i];
        r.children.push_back(keyed(fmt::format("swatch-{}", i),
                                   Button{.content = kelvra_ui::Space{.width = Fixed(36), .height = Fixed(36)},
                                          .on_press = Msg(Message{msg::AddColor{c}}),
                                          .fixed_look = ContainerStyle{.background = opaque(c[0], c[1], c[2]),
                                                                       .text_color = view::kBlack,
                                                                       .border_color = view::kGrey,
                                                                       .border_width = 1,
                                                                       .radius = 4},
                                          .padding = {5, 10}}));
    }
    return keyed("palette", std::move(r));
}

// Shows the fields of the chosen kind, or a hint while none is chosen. It keeps nothing itself:
// the values shown come from `d`, and each edit or press goes out as a message.
Element form(const dialog::AddInput& d, bool ready) {
    if (!d.kind)
        return keyed("ndi-hint", Text{.content = t("studio.add.ndi_hint"), .size = 11, .color = view::kGrey,
                                      .width = Fill, .wrap = true});
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later without a form.
    switch (*d.kind) {
        case AddKind::Camera:
        case AddKind::Microphone: return devices(d, ready);
        case AddKind::Stream:
            return hinted_address(d, "studio.add.stream_hint", "rtmp:// · srt:// · rtsp:// · https://…m3u8",
                                  msg::AddStream{});
        case AddKind::Color: return palette();
        case AddKind::Title:
            // The editor reports one changed field at a time, and the wrapper turns it into this
            // dialog's own message. The empty space before the button fills the row and pushes Add
            // to the right.
            return Column{.children = {title_editor(d.title, [](TitleField f) { return Message{msg::AddTitleChanged{std::move(f)}}; }),
                                       Row{.children = {kelvra_ui::Space{.width = Fill}, add_button(msg::AddTitle{})},
                                           .width = Fill}},
                          .spacing = 8,
                          .width = Fill};
        case AddKind::DataTitle:
            return hinted_address(d, "studio.add.data_title_hint", "http://127.0.0.1:8088/api/current",
                                  msg::AddDataTitle{});
        case AddKind::TemplateLive:
            return hinted_address(d, "studio.add.template_live_hint", "http://127.0.0.1:8089/api/title/current",
                                  msg::AddTemplateLive{});
        case AddKind::Browser: {
            // The browser form is the common address form with a checkbox below it. The column is
            // copied out of the element so that a child can be appended, which depends on
            // hinted_address() returning a Column and not something wrapped around one.
            Element c = hinted_address(d, "studio.add.browser_hint", "https://…", msg::AddBrowser{});
            Column col = *c.as<Column>();
            col.children.push_back(keyed("transparent", kelvra_ui::Checkbox{.label = t("studio.add.transparent"),
                                                                           .checked = d.transparent,
                                                                           .on_toggle = [](bool on) -> Msg {
                                                                               return Message{msg::AddTransparent{on}};
                                                                           }}));
            return col;
        }
    }
    // Reached only by a value that matches no case; the dialog then shows its buttons with an
    // empty form.
    return Column{};
}

}  // namespace

// Builds the kind buttons and puts the form of the chosen kind under them. `devices_ready` is only
// passed through, for the camera and microphone lists.
Element add_input_body(const dialog::AddInput& d, bool devices_ready) {
    kelvra_ui::Children buttons;
    // The widget key is the part after the last dot: "studio.input.camera" gives "kind-camera". A
    // key without a dot would be used whole, since rfind() then returns npos and adding 1 wraps
    // round to 0.
    for (const auto& k : kind_buttons())
        buttons.push_back(keyed(fmt::format("kind-{}", k.key.substr(k.key.rfind('.') + 1)),
                                Button{.content = Column{.children = {Text{.content = std::string(k.emoji), .size = 24},
                                                                      Text{.content = t(k.key), .size = 11,
                                                                           .align_x = Align::Center,
                                                                           .width = Fill, .wrap = true}},
                                                         .spacing = 4,
                                                         .align_x = Align::Center,
                                                         .width = Fill},
                                       .on_press = Msg(k.message),
                                       .style = ButtonStyle::Secondary,
                                       .padding = {5, 10},
                                       .width = Fixed(112),
                                       .height = Fixed(80)}));
    // Five to a line: the card's width holds five, and fixed lines keep the body's height known to the
    // scrolling area around it (a wrapping row only knows its height once laid out).
    Column lines{.spacing = 6};
    // `i` is the first button of each line, and the inner limit stops at the end of the list. The
    // 17 kinds make three lines of five and a last one of two, with i at 0, 5, 10 and 15.
    for (std::size_t i = 0; i < buttons.size(); i += 5) {
        Row line{.spacing = 6};
        for (std::size_t j = i; j < std::min(i + 5, buttons.size()); ++j) line.children.push_back(buttons[j]);
        lines.children.push_back(std::move(line));
    }
    return Column{.children = {keyed("kinds", std::move(lines)),
                               form(d, devices_ready)},
                  .spacing = 14,
                  .width = Fill};
}

// Draws the form from `spec` and changes nothing itself. Each edit becomes a TitleField holding
// just the part that changed, and `wrap` turns it into the caller's own message; this lets two
// dialogs share the form while each updates its own state.
Element title_editor(const kelvra_media::input::TitleSpec& spec, const std::function<Message(TitleField)>& wrap) {
    auto text_field = [&](std::string key, const std::string& value, bool headline) {
        // The input handler copies `wrap` and `headline`, because it runs long after this function
        // has returned. The outer lambda may capture by reference, as it is called only while the
        // form is being built.
        return keyed(std::move(key), kelvra_ui::TextInput{.value = value,
                                                          .on_input = [wrap, headline](std::string text) -> Msg {
                                                              // One helper serves both text fields, and the flag
                                                              // decides which of them the new text belongs to. The
                                                              // whole text is sent each time, not the keystroke.
                                                              if (headline) return wrap(title_field::Headline{std::move(text)});
                                                              return wrap(title_field::Subline{std::move(text)});
                                                          },
                                                          .width = Fill});
    };
    struct LayoutButton {
        TitleLayout layout;
        std::string_view key;
        std::string_view label;
    };
    // `label` is a translation key and `key` the widget key. The button whose layout equals that
    // of `spec` is marked blue below, so the mark moves only once the state has taken in the
    // press.
    const LayoutButton layouts[] = {{TitleLayout::LowerThird, "layout-lower-third", "studio.title.lower_third"},
                                    {TitleLayout::Centered, "layout-centered", "studio.title.centered"},
                                    {TitleLayout::TopBanner, "layout-top", "studio.title.top"}};
    Row layout_row{.spacing = 4};
    for (const auto& l : layouts)
        layout_row.children.push_back(keyed(
            std::string(l.key),
            view::active_style(Button{.content = Text{.content = t(l.label), .size = 12},
                                      .on_press = Msg(wrap(title_field::Layout{l.layout})),
                                      .padding = {5, 10}},
                               spec.layout == l.layout ? std::optional(view::kBlue) : std::nullopt)));
    Row swatches{.spacing = 6};
    for (std::size_t i = 0; i < kAccents.size(); ++i) {
        const auto& a = kAccents[i];
        // Compared by colour value, not by position, so a title whose accent is not among kAccents
        // shows no swatch as chosen. The chosen one gets a white border 3 wide instead of a grey
        // one of 1, which leaves its own colour visible.
        const bool chosen = spec.accent_rgb == a;
        swatches.children.push_back(keyed(fmt::format("accent-{}", i),
                                          Button{.content = kelvra_ui::Space{.width = Fixed(22), .height = Fixed(22)},
                                                 .on_press = Msg(wrap(title_field::Accent{a})),
                                                 .fixed_look = ContainerStyle{.background = opaque(a[0], a[1], a[2]),
                                                                              .text_color = view::kBlack,
                                                                              .border_color = chosen ? view::kWhite : view::kGrey,
                                                                              .border_width = chosen ? 3.0f : 1.0f,
                                                                              .radius = 11},
                                                 .padding = {5, 10}}));
    }
    // The headline and subline are built by the same helper and differ only in key, value and
    // flag; the flag has to match the value beside it, or typing in one field would change the
    // other.
    return Column{.children = {label("studio.title.headline"), text_field("title-headline", spec.headline, true),
                               label("studio.title.subline"), text_field("title-subline", spec.subline, false),
                               keyed("title-layouts", std::move(layout_row)), keyed("title-accents", std::move(swatches))},
                  .spacing = 6,
                  .width = Fill};
}

}  // namespace kelvra_1::dialogs
