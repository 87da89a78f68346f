// kelvra-ui-demo: one window with the shared chrome and every element kind, for people to look at.
// --shots DIR saves a picture of the window to DIR each time F12 is pressed.

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <variant>

#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/runtime.hpp"

namespace {

using namespace kelvra_ui;

// These small structs are the messages. The elements, the timer and the window hooks carry them,
// and update is where each one takes effect.
struct Tick { bool operator==(const Tick&) const = default; };
struct Name { std::string text; bool operator==(const Name&) const = default; };
struct Volume { float v; bool operator==(const Volume&) const = default; };
struct Mute { bool on; bool operator==(const Mute&) const = default; };
// Both pick lists send this one. Each has two entries, so the index is 0 or 1 whichever list it
// came from.
struct Format { size_t index; bool operator==(const Format&) const = default; };
struct Shuffle { bool operator==(const Shuffle&) const = default; };
struct Tag { int n; bool operator==(const Tag&) const = default; };
struct TilePress { bool operator==(const TilePress&) const = default; };
struct TileDouble { bool operator==(const TileDouble&) const = default; };
// The point is where the canvas event reported the press, and draw uses it again unchanged.
struct Dot { Point p; bool operator==(const Dot&) const = default; };
struct Key { KeyEvent k; bool operator==(const Key&) const = default; };
// Holds the first word of the status line; update adds " pressed" to it.
struct Styled { std::string which; bool operator==(const Styled&) const = default; };
struct Swatch { int index; bool operator==(const Swatch&) const = default; };
struct Jog { Point lines; bool operator==(const Jog&) const = default; };
struct Paste { bool operator==(const Paste&) const = default; };
// Brings the answer to Paste. It is empty when the clipboard gave no text.
struct Pasted { std::optional<std::string> text; bool operator==(const Pasted&) const = default; };
struct DragStart { int item; bool operator==(const DragStart&) const = default; };
// Sent whenever the pointer enters a row, with or without a drag under way; update decides whether
// it counts.
struct DragOver { int item; bool operator==(const DragOver&) const = default; };
struct DragEnd { bool operator==(const DragEnd&) const = default; };
using M = std::variant<LanguageMessage, Tick, Name, Volume, Mute, Format, Shuffle, Tag, TilePress, TileDouble, Dot,
                       Key, Styled, Swatch, Jog, Paste, Pasted, DragStart, DragOver, DragEnd>;

// Everything the window shows comes from here. main fills in the picture, the folder and the
// window, and from then on update makes the changes while the view functions read a const
// reference.
struct State {
    LanguageMenu menu{"kelvra-ui-demo"};
    std::string name;
    // A factor where 1.0 reads as 100%. The slider lets it go up to 1.4.
    float volume = 0.8f;
    bool muted = false;
    size_t format = 0;
    std::vector<int> tags{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int picked_tag = 0;
    int presses = 0, doubles = 0;
    std::vector<Point> dots;
    // Grows by 0.033 with each tick, so it runs roughly in seconds and drives the moving meters.
    double phase = 0;
    std::string last;
    ImageHandle picture;
    // A fixed seed, so the same presses of Shuffle give the same orders in each run.
    std::mt19937 rng{7};
    std::string shots;
    WindowId window;
    int swatch = 1;
    // Kept as a float so that parts of a line from the wheel add up; the view cuts the sum to a
    // whole number.
    float jog = 0;
    std::string pasted;
    std::vector<std::string> chat{"Ana: hello", "Ben: we are live"};
    int chat_ticks = 0;
    // The item numbers in the order they are shown. Dragging swaps entries and adds or removes
    // none.
    std::vector<int> order{1, 2, 3, 4};
    // The number of the item being dragged, not its position, so it stays right while the order
    // changes under it.
    std::optional<int> dragged;
};

ImageHandle make_picture() {
    const uint32_t w = 320, h = 180;
    // Four bytes per pixel, row after row without gaps. The cast makes the product a size_t before
    // it can overflow 32 bits.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Red rises from 40 at the left edge to 219 at x 319, as 180 * 319 / 320 is 179 in
            // whole numbers. Multiplying comes first, since x / w alone would be 0 for each pixel.
            p[0] = uint8_t(40 + 180 * x / w);
            p[1] = uint8_t(60 + 120 * y / h);
            // Blue falls from 200 to 81. At most 119 is taken off, so the unsigned subtraction
            // cannot wrap.
            p[2] = uint8_t(200 - 120 * x / w);
            p[3] = 255;
        }
    return ImageHandle::from_rgba(w, h, std::move(px));
}

// A message holds one kind at a time, so the ifs for the other kinds simply do not match and their
// order hardly matters. Language messages and Paste return a task early; the rest change the state
// and end in an empty task.
Task update(State& s, const M& m) {
    if (auto* l = std::get_if<LanguageMessage>(&m)) return s.menu.update(*l);
    // The step has to fit the 33 ms timer set in main. If only one of them changes, the meters run
    // faster or slower than the clock.
    if (std::holds_alternative<Tick>(m)) s.phase += 0.033;
    if (auto* n = std::get_if<Name>(&m)) s.name = n->text;
    if (auto* v = std::get_if<Volume>(&m)) s.volume = v->v;
    if (auto* x = std::get_if<Mute>(&m)) s.muted = x->on;
    if (auto* f = std::get_if<Format>(&m)) s.format = f->index;
    // Only the order changes. The numbers stay the same, so the picked tag is still the picked one
    // afterwards.
    if (std::holds_alternative<Shuffle>(m)) std::shuffle(s.tags.begin(), s.tags.end(), s.rng);
    if (auto* t = std::get_if<Tag>(&m)) s.picked_tag = t->n;
    if (std::holds_alternative<TilePress>(m)) ++s.presses;
    if (std::holds_alternative<TileDouble>(m)) ++s.doubles;
    if (auto* d = std::get_if<Dot>(&m)) s.dots.push_back(d->p);
    if (auto* st = std::get_if<Styled>(&m)) s.last = st->which + " pressed";
    if (auto* k = std::get_if<Key>(&m)) {
        const KeyEvent& e = k->k;
        // Gives "key Ctrl+Shift+Tab" for a named key with both modifiers held. A key without a
        // name shows its character and then the text it types.
        s.last = "key " + std::string(e.modifiers.control ? "Ctrl+" : "") + (e.modifiers.shift ? "Shift+" : "") +
                 (e.named.empty() ? e.character + "  (types " + e.text + ")" : e.named);
    }
    // The counter goes up on ticks alone, because && skips the increment for other messages. Every
    // 60th tick, about two seconds apart, adds a line. The list starts with two, so the first is
    // "Guest 3: message 1".
    if (std::holds_alternative<Tick>(m) && ++s.chat_ticks % 60 == 0)
        s.chat.push_back("Guest " + std::to_string(s.chat.size() + 1) + ": message " + std::to_string(s.chat_ticks / 60));
    if (auto* w = std::get_if<Swatch>(&m)) s.swatch = w->index;
    // Only the vertical part of the wheel movement counts.
    if (auto* j = std::get_if<Jog>(&m)) s.jog += j->lines.y;
    // The text is not there yet at this point. The task hands it to the function given here, which
    // wraps it as Pasted, and it comes back through update.
    if (std::holds_alternative<Paste>(m))
        return Task::read_clipboard([](std::optional<std::string> t) { return M{Pasted{std::move(t)}}; });
    if (auto* p = std::get_if<Pasted>(&m)) s.pasted = p->text ? *p->text : "(no text on the clipboard)";
    if (auto* d = std::get_if<DragStart>(&m)) s.dragged = d->item;
    // Entering a row counts only during a drag, and not for the dragged row itself. Without the
    // first check, moving the pointer over the list would already reorder it.
    if (auto* d = std::get_if<DragOver>(&m); d && s.dragged && *s.dragged != d->item) {
        auto from = std::find(s.order.begin(), s.order.end(), *s.dragged);
        auto to = std::find(s.order.begin(), s.order.end(), d->item);
        // The two items trade places; the ones between them do not move. Dragging 1 over 2 and
        // then 3 turns 1 2 3 4 into 2 1 3 4 and then 2 3 1 4, while a jump straight from 1 to 3
        // gives 3 2 1 4.
        if (from != s.order.end() && to != s.order.end()) std::iter_swap(from, to);
    }
    if (std::holds_alternative<DragEnd>(m)) s.dragged.reset();
    return {};
}

// Small grey text for captions, to set them apart from the contents.
Element label(std::string s, float size = 13) {
    return Text{.content = std::move(s), .size = size, .color = Color::rgb8(160, 166, 180)};
}

// A raised panel of the given width whose content scrolls.
Element side_panel(Element body, float width) {
    return Container{.content = Scrollable{.content = std::move(body), .width = Fill, .height = Fill},
                     .padding = Padding(12),
                     .width = Fixed(width),
                     .height = Fill,
                     .style = panel(theme())};
}

// Builds the left panel afresh from the state. Nothing typed or chosen is kept here: each input
// shows a value from the state and sends a message when it changes.
Element controls(const State& s) {
    const Theme th = theme();
    Children tags;
    // The key is made from the tag's number and not from its place, so a tag has the same key
    // before and after a shuffle.
    for (int n : s.tags)
        tags.push_back(keyed("tag-" + std::to_string(n),
                             Button{.content = text("#" + std::to_string(n), 13),
                                    .on_press = M{Tag{n}},
                                    .style = n == s.picked_tag ? ButtonStyle::Primary : ButtonStyle::Secondary,
                                    .padding = Padding(3, 8)}));
    // Swings between 0.05 and 0.95, so the bar never runs quite empty or full. One swing takes
    // about 2.1 seconds.
    const float level = float(0.5 + 0.45 * std::sin(s.phase * 3));
    Children meters;
    // Each bar lags its neighbour by 0.7 radians, which makes a wave run through the row. Bars 2
    // and 5 get the warning colour and the others pass no colour of their own.
    for (int i = 0; i < 8; ++i)
        meters.push_back(Meter{.value = float(0.5 + 0.5 * std::sin(s.phase * 2 + i * 0.7)),
                               .vertical = true,
                               .color = i % 3 == 2 ? std::optional(th.palette.warning) : std::nullopt,
                               .width = Fixed(6),
                               .height = Fixed(60)});
    // The children stand from top to bottom. The second tooltip holds markup on purpose, to show
    // that it appears as typed. The last line falls back to a blank when nothing has been pressed
    // yet, so that its text is not empty.
    Element body = Column{
        .children =
            {label("Text input"),
             TextInput{.id = "demo-name", .value = s.name, .placeholder = "Your name",
                       .on_input = [](std::string t) { return M{Name{std::move(t)}}; }},
             text(s.name.empty() ? "Hello!" : "Hello, " + s.name + "!"),
             label("Slider and meters"),
             Row{.children = {Slider{.min = 0, .max = 1.4f, .step = 0.01f, .value = s.volume,
                                     .on_change = [](float v) { return M{Volume{v}}; }},
                              Text{.content = std::to_string(int(std::lround(s.volume * 100))) + "%", .size = 13,
                                   .font = Font::Monospace}},
                 .spacing = 8,
                 .align_y = Align::Center,
                 .width = Fill},
             Meter{.value = level},
             Row{.children = std::move(meters), .spacing = 4},
             Checkbox{.label = "Mute", .checked = s.muted, .on_toggle = [](bool on) { return M{Mute{on}}; }},
             Row{.children = {label("Container"),
                              PickList{.options = {"MP4", "Matroska"}, .selected = s.format,
                                       .on_select = [](size_t i) { return M{Format{i}}; }}},
                 .spacing = 8,
                 .align_y = Align::Center},
             Row{.children = {Tooltip{.content = button("Tip above", M{Styled{"tooltip"}}, ButtonStyle::Secondary),
                                      .tip = "A tooltip above, in the theme's box"},
                              Tooltip{.content = button("Tip below", M{Styled{"tooltip"}}, ButtonStyle::Secondary),
                                      .tip = "<b>Guest</b> <img src=x> shows as typed",
                                      .position = TooltipPosition::Bottom,
                                      .padding = Padding(4),
                                      .style = ContainerStyle{.background = Color::rgb8(30, 33, 40),
                                                              .border_color = Color::rgb8(58, 63, 75),
                                                              .border_width = 1,
                                                              .radius = 4}}},
                 .spacing = 8},
             Row{.children = {label("Wrapping row of keyed tags"), horizontal_space(),
                              button("Shuffle", M{Shuffle{}}, ButtonStyle::Text)},
                 .align_y = Align::Center,
                 .width = Fill},
             dir_wrap(std::move(tags), 6, 6),
             label("Mouse area: press or double-click"),
             MouseArea{.content = Container{.content = text("presses " + std::to_string(s.presses) + " · doubles " +
                                                            std::to_string(s.doubles)),
                                            .padding = Padding(16),
                                            .width = Fill,
                                            .align_x = Align::Center,
                                            .style = {.background = Color::rgb8(40, 44, 54), .radius = 4}},
                       .on_press = M{TilePress{}},
                       .on_double_click = M{TileDouble{}},
                       .cursor = Cursor::Pointer},
             Space{.height = Fixed(8)},
             text(s.last.empty() ? " " : s.last, 13)},
        .spacing = 8,
        .padding = Padding(0, 12, 0, 0),
        .width = Fill};
    return side_panel(std::move(body), 380);
}

// Builds the middle panel in the same way as controls. The lists are put together first and then
// moved into the column, so they cannot be used again below it.
Element more_controls(const State& s) {
    const Theme th = theme();
    // The loop below counts to five, so it has to change together with this list. The index of a
    // colour is also what Swatch carries and the state remembers.
    const Color swatches[] = {Color::rgb8(224, 48, 58), Color::rgb8(240, 160, 32), Color::rgb8(34, 180, 90),
                              Color::rgb8(47, 124, 246), Color::rgb8(232, 234, 240)};
    Children swatch_row;
    // The chosen swatch gets a white border of 2.5 and the others a grey one of 1. The look is
    // fixed on the button itself and takes no colour from the theme.
    for (int i = 0; i < 5; ++i)
        swatch_row.push_back(Button{.content = Space{.width = Fixed(22), .height = Fixed(22)},
                                    .on_press = M{Swatch{i}},
                                    .fixed_look = ContainerStyle{.background = swatches[i],
                                                                 .text_color = Color::rgb8(0, 0, 0),
                                                                 .border_color = i == s.swatch ? Color::rgb8(255, 255, 255)
                                                                                               : Color::rgb8(138, 144, 160),
                                                                 .border_width = i == s.swatch ? 2.5f : 1.f,
                                                                 .radius = 10},
                                    .padding = Padding(2)});
    Children chat;
    for (auto& line : s.chat) chat.push_back(text(line, 13));
    Children poll;
    // Percentages that add up to 100, matched by index with the answers below. Each meter runs
    // from 0 to 100, so a share is passed on as it is.
    const float shares[] = {62, 27, 11};
    const char* answers[] = {"Yes", "No", "Not sure"};
    // The first answer has the full primary colour and the rest have it at 0.65, so the leading
    // bar stands out.
    for (int i = 0; i < 3; ++i)
        poll.push_back(Column{.children = {text(std::string(answers[i]) + " · " + std::to_string(int(shares[i])) + "%", 12),
                                           Meter{.min = 0, .max = 100, .value = shares[i],
                                                 .color = th.palette.primary.with_alpha(i == 0 ? 1.f : 0.65f),
                                                 .track_color = Color::rgb8(58, 63, 75), .radius = 7,
                                                 .height = Fixed(14)}},
                              .spacing = 3, .width = Fill});
    Children reorder;
    for (int item : s.order) {
        // False for each item while nothing is dragged, because an empty optional equals no
        // number.
        const bool dragged = s.dragged == item;
        // Pressing a row starts the drag and entering another one asks for a swap. The release is
        // not handled here but by the hook in main. The key follows the item, so a moved row keeps
        // its own.
        reorder.push_back(keyed("drag-" + std::to_string(item),
            MouseArea{.content = Container{.content = Row{.children = {text("⠿", 16), text("Event " + std::to_string(item), 13)},
                                                          .spacing = 8, .align_y = Align::Center},
                                           .padding = Padding(4, 8), .width = Fill,
                                           .style = {.background = dragged ? Color::rgb8(50, 56, 70) : Color::rgb8(39, 43, 52),
                                                     .radius = 4}},
                      .on_press = M{DragStart{item}},
                      .on_enter = M{DragOver{item}},
                      .cursor = Cursor::Grab}));
    }
    // The pick list here shows "Custom 1366×768", which is not among its options, but it sends the
    // same Format message as the first panel's list, so a choice here also moves that one. The
    // picture is 48 by 48 with a radius of 24, which makes it a circle, and Cover fills it by
    // cropping the wide image.
    Element body = Column{
        .children =
            {label("Warning button; fixed-look swatches"),
             Row{.children = {button("Unpin", M{Styled{"warning"}}, ButtonStyle::Warning), Row{.children = std::move(swatch_row), .spacing = 6}},
                 .spacing = 10, .align_y = Align::Center},
             label("Eliding texts, 150 and 120 px"),
             Row{.children = {Container{.content = Text{.content = "Camera 1 (left, wide angle, behind the north goal)",
                                                        .width = Fixed(150), .elide = true},
                                        .padding = Padding(4), .style = {.background = Color::rgb8(12, 13, 16)}},
                              Container{.content = Text{.content = "الكاميرا الأولى، زاوية واسعة خلف المرمى الشمالي",
                                                        .align_x = Align::End, .width = Fixed(120), .elide = true},
                                        .padding = Padding(4), .style = {.background = Color::rgb8(12, 13, 16)}}},
                 .spacing = 8},
             label("Pick list keeping a choice it does not list"),
             PickList{.options = {"1280×720", "1920×1080"}, .selection_text = "Custom 1366×768",
                      .on_select = [](size_t i) { return M{Format{i}}; }},
             label("Chat that follows its newest line (scroll up to stop)"),
             Container{.content = Scrollable{.content = Column{.children = std::move(chat), .spacing = 4, .width = Fill},
                                             .width = Fill, .height = Fixed(90), .follow_end = true},
                       .padding = Padding(4), .width = Fill, .style = {.background = Color::rgb8(12, 13, 16), .radius = 4}},
             label("Round picture and poll bars"),
             Row{.children = {Image{.handle = s.picture, .fit = ContentFit::Cover, .width = Fixed(48), .height = Fixed(48),
                                    .radius = 24},
                              Column{.children = std::move(poll), .spacing = 6, .width = Fill}},
                 .spacing = 10, .align_y = Align::Center, .width = Fill},
             label("Mouse wheel over the box"),
             MouseArea{.content = Container{.content = text("jog " + std::to_string(int(s.jog)) + " lines", 13),
                                            .padding = Padding(10), .width = Fill, .align_x = Align::Center,
                                            .style = {.background = Color::rgb8(40, 44, 54), .radius = 4}},
                       .on_wheel = [](Point lines) { return M{Jog{lines}}; }},
             Row{.children = {button("Paste", M{Paste{}}, ButtonStyle::Secondary),
                              Text{.content = s.pasted.empty() ? "reads the clipboard" : s.pasted, .size = 13, .width = Fill,
                                   .elide = true}},
                 .spacing = 8, .align_y = Align::Center, .width = Fill},
             label("Drag to reorder"),
             Column{.children = std::move(reorder), .spacing = 4, .width = Fill}},
        .spacing = 8,
        .padding = Padding(0, 12, 0, 0),
        .width = Fill};
    return side_panel(std::move(body), 340);
}

// Builds the part that takes the remaining width: the button styles in a row, then the picture
// with its badge, then the canvas over the height that is left.
Element pictures(const State& s) {
    const Theme th = theme();
    // The draw function keeps this copy rather than a reference into the state, so it does not
    // depend on the state when it is called later.
    std::vector<Point> dots = s.dots;
    Element canvas = Canvas{
        .draw = [dots, th](const std::any&, Size b) {
            // Later calls paint over earlier ones: the background has to come first, and the dots
            // and the caption come last so that the grid does not cross them.
            Drawing d;
            d.fill_rect({0, 0, b.width, b.height}, Color::rgb8(12, 13, 16));
            // One line every 40 units from the left edge. A canvas 500 wide gets 13 of them, from
            // x 0 to x 480.
            for (float x = 0; x < b.width; x += 40) d.line({x, 0}, {x, b.height}, Color::rgb8(40, 44, 54));
            for (float y = 0; y < b.height; y += 40) d.line({0, y}, {b.width, y}, Color::rgb8(40, 44, 54));
            // Inset by a twentieth on each side, so on a 400x200 canvas it starts at (20, 10) and
            // is 360x180.
            d.stroke_rect({b.width * 0.05f, b.height * 0.05f, b.width * 0.9f, b.height * 0.9f},
                          th.palette.warning, 1, 6);
            // The points are used as stored and are not scaled, so the dots keep their distance
            // from the top left corner when the window changes size.
            for (auto& p : dots) d.fill_circle(p, 6, th.palette.primary);
            d.text({8, 8, b.width - 16, 20}, "Canvas: click to drop a dot", 13, th.palette.text);
            return d;
        },
        .on_event = [](std::any&, const CanvasEvent& e, Size) -> std::optional<CanvasAction> {
            // Only a press of the left button drops a dot. For other events the empty result means
            // that no message is sent.
            if (e.kind == CanvasEvent::Kind::Press && e.button == MouseButton::Left)
                return CanvasAction{.message = M{Dot{e.position}}};
            return std::nullopt;
        },
        .cursor = [](const std::any&, Size, std::optional<Point>) { return Cursor::Crosshair; },
        .width = Fill,
        .height = Fill};
    // The badge comes second in the stack and is therefore drawn over the picture.
    Element picture = Stack{.children = {Image{.handle = s.picture, .width = Fixed(320), .height = Fixed(180)},
                                         Container{.content = Text{.content = "LIVE", .size = 12, .bold = true},
                                                   .padding = Padding(2, 6),
                                                   .style = {.background = th.palette.danger, .radius = 3}}}};
    // Each button sends its own name, which ends up in the status line of the left panel. The
    // disabled one has no message to send.
    Row buttons = dir_row({button("Primary", M{Styled{"primary"}}, ButtonStyle::Primary),
                           button("Secondary", M{Styled{"secondary"}}, ButtonStyle::Secondary),
                           button("Text", M{Styled{"text"}}, ButtonStyle::Text),
                           button("Danger", M{Styled{"danger"}}, ButtonStyle::Danger),
                           button("Success", M{Styled{"success"}}, ButtonStyle::Success),
                           button("Warning", M{Styled{"warning"}}, ButtonStyle::Warning),
                           button("Disabled", std::nullopt, ButtonStyle::Primary)});
    buttons.spacing = 6;
    return Column{.children = {std::move(buttons),
                               Row{.children = {std::move(picture),
                                                Column{.children = {text("Image and stack", 16),
                                                                    label("An RGBA picture with a badge layered over it."),
                                                                    label("Direction-aware rows follow the language.")},
                                                       .spacing = 6}},
                                   .spacing = 12},
                               Container{.content = std::move(canvas), .width = Fill, .height = Fill,
                                         .style = {.border_color = Color::rgb8(60, 64, 76), .border_width = 1}}},
                  .spacing = 12,
                  .padding = Padding(0, 0, 0, 0),
                  .width = Fill,
                  .height = Fill};
}

// Builds the whole window from the state. There is just one window, so the id is not looked at.
Element view(const State& s, WindowId) {
    Element middle = Text{.content = "Window layer demo", .size = 13, .color = Color::rgb8(138, 144, 160)};
    // The row is made by dir_row, so the three panels change sides with the direction of the
    // language. It takes only the children, hence the settings that follow.
    Row body = dir_row({controls(s), more_controls(s), pictures(s)});
    body.spacing = 12;
    body.padding = Padding(12);
    body.width = Fill;
    body.height = Fill;
    Element content = Column{.children = {top_bar("(Demo)", std::move(middle), LanguageMenu::button<M>()),
                                          std::move(body)},
                             .width = Fill,
                             .height = Fill};
    // The menu wraps the finished content so that it can lie above all of it when open. M is named
    // so that its messages arrive as this demo's own type.
    return s.menu.overlay<M>(std::move(content));
}

}  // namespace

int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    std::string shots;
    // The loop stops one short of the end so that argv[i + 1] is always there. A final --shots
    // without a folder is therefore ignored, and if the option is given twice the last one wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--shots") == 0) shots = argv[i + 1];
    Gui gui(argc, argv);
    kelvra_i18n::init("kelvra-ui-demo");

    State st;
    // Made once and kept in the state, so the view functions reuse the handle instead of computing
    // the pixels on each build.
    st.picture = make_picture();
    st.shots = shots;
    Functions<State, M> f;
    f.update = update;
    f.view = view;
    f.title = [](const State&, WindowId) { return std::string("Kelvra — window layer demo"); };
    // About 30 ticks a second. The phase step in update assumes this interval, and so does the
    // pace of the chat.
    f.timers = [](const State&) { return std::vector<Timer>{Timer{33, M{Tick{}}}}; };
    f.on_key = [](const State&, const KeyEvent& k) -> std::optional<M> {
        // Without this check other kinds of key events, such as a release, would write to the
        // status line as well.
        if (k.kind != KeyKind::Press) return std::nullopt;
        return M{Key{k}};
    };
    // The release is caught anywhere because the pointer may have left the rows by then. Otherwise
    // the item would stay marked as dragged and go on swapping with each row the pointer enters.
    // With no drag under way nothing is sent.
    f.on_release_anywhere = [](const State& s, WindowId) -> std::optional<M> {
        if (!s.dragged) return std::nullopt;
        return M{DragEnd{}};
    };
    f.theme = theme();
    // The state is moved in here, so st must not be used after this line; later changes go through
    // app.state().
    App<State, M> app(std::move(st), f);
    const WindowId win = WindowId::unique();
    app.state().window = win;
    WindowSettings ws{1500, 860};
    ws.wants_tab = true;  // Tab shows up as a key like any other
    app.open_window(win, ws);
    // Without a folder no filter is installed, and F12 is then just another key.
    if (!shots.empty()) {
        // F12 pictures: the window as the toolkit drew it.
        auto* w = app.runtime().window_widget(win);
        struct Shooter : QObject {
            App<State, M>* app;
            WindowId win;
            int taken = 0;
            bool eventFilter(QObject* obj, QEvent* e) override {
                // A filter on the application sees the events of all its objects, and one key
                // press can pass through several of them. Matching the window's own widget takes
                // one picture per press and not one for each object on the way.
                if (obj == app->runtime().window_widget(win) && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F12) {
                    // The number is padded to two digits, giving shot-01.png, shot-02.png and so
                    // on. Counting starts again with each run, so files of the same name from an
                    // earlier run are replaced.
                    const QString path = QString::fromStdString(app->state().shots) +
                                         QStringLiteral("/shot-%1.png").arg(++taken, 2, 10, QChar('0'));
                    // grab() draws the widget and its children into a picture without going
                    // through the screen, so windows lying over it do not show. The folder has to
                    // exist already, since save() does not create it.
                    app->runtime().window_widget(win)->grab().save(path);
                }
                // Returning false lets the event go on to its receiver, so taking a picture does
                // not swallow the key.
                return false;
            }
        };
        auto* shooter = new Shooter;
        // Both fields have to be set before the filter is installed, because it uses them on the
        // first event. The pointer stays good while exec() runs, as app lives in main until then.
        shooter->app = &app;
        shooter->win = win;
        QApplication::instance()->installEventFilter(shooter);
        (void)w;
    }
    return app.exec();
}
