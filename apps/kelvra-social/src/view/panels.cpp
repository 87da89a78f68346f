// The sources column, and the poll and style tabs of the centre panel.

#include <algorithm>
#include <array>
#include <limits>

#include "app/app.hpp"
#include "kelvra/core/percent.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/net/lan.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/widgets.hpp"

namespace kelvra_4 {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;
using view::label;

namespace {

constexpr Color kGreen = Color::rgb8(34, 180, 90);
constexpr Color kTrack = Color::rgb8(58, 63, 75);

// How one kind of source appears in the add form. `label` is shown as it stands, while `first`,
// `second` and `hint` are translation keys passed through t(). `masked` concerns the second box
// alone; the first is shown in the clear for all kinds.
struct KindRow {
    const char* label;
    NewKind kind;
    const char* first;
    const char* second;  // null: one box
    bool masked;
    const char* hint;
};
// `sources_panel` casts the chosen kind to an index into this table, so the rows must stand in the
// numeric order of NewKind and each of its values needs a row. Two rows swapped would show one
// service's prompts while adding the other.
constexpr std::array<KindRow, 7> kKinds{{
    {"Twitch", NewKind::Twitch, "social.twitch_channel", nullptr, false, "social.twitch_hint"},
    {"YouTube", NewKind::YouTube, "social.youtube_video", "social.youtube_key", true, "social.youtube_hint"},
    {"Facebook", NewKind::Facebook, "social.facebook_video", "social.facebook_token", true, "social.facebook_hint"},
    {"Bluesky", NewKind::Bluesky, "social.bluesky_query", nullptr, false, "social.bluesky_hint"},
    {"Kick", NewKind::Kick, "social.kick_channel", nullptr, false, "social.kick_hint"},
    {"RSS", NewKind::Rss, "social.rss_url", nullptr, false, "social.rss_hint"},
    {"IRC", NewKind::Irc, "social.irc_server", "social.irc_channel", false, "social.irc_hint"},
}};

// The first colour equals `kDefaultAccent`, so its swatch is the marked one when the default
// accent is in use. The entries must differ from one another, as each swatch takes its key from
// its hexadecimal form.
constexpr std::array<style::Rgb, 8> kSwatches{{{0x2f, 0x7c, 0xf6},
                                               {0xe0, 0x30, 0x3a},
                                               {0x22, 0xb4, 0x5a},
                                               {0xf0, 0xa0, 0x20},
                                               {0x91, 0x46, 0xff},
                                               {0x00, 0xaa, 0xc8},
                                               {0xe6, 0x46, 0xa0},
                                               {0xf0, 0xf0, 0xf0}}};

Element hint(std::string text) {
    return Text{.content = std::move(text), .size = 11, .line_height = 1.3f, .color = view::kMuted, .width = Fill,
                .wrap = true};
}

// A full-width row with its children centred vertically. Children with Fill width share what the
// others leave, which is how the option buttons come out side by side across the panel.
Row spaced(Children children, float spacing) {
    Row r = dir_row(std::move(children));
    r.spacing = spacing;
    r.align_y = Align::Center;
    r.width = Fill;
    return r;
}

// Makes the handler for a message whose only content is the typed text. Messages that also carry
// an index, such as PollLabel, need a lambda of their own to capture it.
template <class M>
Handler<std::string> on_text() {
    return [](std::string s) { return Msg(Message{M{std::move(s)}}); };
}

// A one-line text box whose `key` serves twice: as the element's key and, after "social-", as the
// input's id. Two boxes with the same key would therefore share an id as well.
Element input(std::string key, std::string value, std::string placeholder, Handler<std::string> on_input, float size,
              bool secure = false) {
    // `key` is passed without a move because the second argument reads it too, and C++ does not
    // fix the order in which arguments are evaluated.
    return keyed(key, TextInput{.id = "social-" + key,
                                .value = std::move(value),
                                .placeholder = std::move(placeholder),
                                .on_input = std::move(on_input),
                                .secure = secure,
                                .size = size});
}

// `make` turns the new state of the box into a message. It is moved into the handler, which runs
// after this function has returned.
Element check(std::string key, std::string text, bool on, std::function<Message(bool)> make) {
    return keyed(std::move(key), Checkbox{.label = std::move(text),
                                          .checked = on,
                                          .on_toggle = [make = std::move(make)](bool b) { return Msg(make(b)); },
                                          .size = 12});
}

// A slider value as a whole number: truncated toward zero, negatives 0, capped at the largest 32-bit value.
std::uint32_t whole(float v) {
    // Written as a negated test so that NaN, which fails every comparison, also gives 0 instead of
    // reaching the cast.
    if (!(v > 0)) return 0;
    // As a float this constant rounds up to 4294967296, one more than the type can hold. Values
    // from there on must not reach the cast, which would be undefined; the next smaller float,
    // 4294967040, still fits.
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

Element scrolled(Children children) {
    return Scrollable{.content = Column{.children = std::move(children), .spacing = 8, .padding = Padding(0, 12, 0, 0),
                                       .width = Fill},
                      .scrollbar_width = 10,
                      .width = Fill,
                      .height = Fill};
}

// A button standing for one choice of several. Pressing the selected one sends its message again,
// so the message names the choice to take and does not toggle it.
Element option_button(std::string key, std::string text, bool selected, Message message) {
    return keyed(std::move(key), Button{.content = Text{.content = std::move(text), .size = 12, .line_height = 1.3f,
                                                        .align_x = Align::Center, .width = Fill},
                                        .on_press = Msg(std::move(message)),
                                        .style = selected ? ButtonStyle::Primary : ButtonStyle::Secondary,
                                        .padding = Padding(5, 10),
                                        .width = Fill});
}

// The look is given outright so that the button shows the colour itself. Only the border width
// tells a selected swatch from the others, and a radius of 10 on a square of 20 makes it round.
Element swatch(style::Rgb rgb, bool selected) {
    const Color c = Color::rgb8(rgb[0], rgb[1], rgb[2]);
    return keyed(style::to_hex(rgb),
                 Button{.content = Space{.width = Fixed(20), .height = Fixed(20)},
                        .on_press = Msg(Message{msg::Swatch{rgb}}),
                        .fixed_look = ContainerStyle{.background = c,
                                                     .border_color = Color::rgb8(255, 255, 255),
                                                     .border_width = selected ? 2.5f : 0.0f,
                                                     .radius = 10},
                        .padding = Padding(0)});
}

}  // namespace

// The address of the moderation page, with the web key in its query. The same string is displayed
// and copied by `sources_panel`.
std::string App::moderation_link() const {
    // The key is encoded first, because a raw '&' or '#' in it would cut the value short in the
    // address.
    const std::string key = kelvra::percent_encode(saved.web_key);
    // With LAN access off the link names the loopback address, which reaches this machine only.
    if (!saved.lan) return fmt::format("http://127.0.0.1:{}/moderate?key={}", saved.port, key);
    // When no LAN address is found the link falls back to loopback, so it can still be opened on
    // this computer but not from another device.
    return fmt::format("http://{}:{}/moderate?key={}", kelvra::net::lan_ip().value_or("127.0.0.1"), saved.port, key);
}

// Builds the left column from top to bottom: sources, manual comments, moderation and remote
// access. The boxes show the saved settings, and each edit goes out as a message, so a change
// appears here once the app has stored it.
Element App::sources_panel() const {
    Children col;
    col.push_back(label(t("social.sources"), 14));
    for (std::size_t i = 0; i < saved.sources.size(); ++i) {
        const auto& [enabled, config] = saved.sources[i];
        // `statuses` is matched to the sources by position and may be shorter than they are. With
        // three sources and two statuses the third gets a null pointer, which the code below has
        // to allow for.
        const model::SourceStatus* status = i < statuses.size() ? &statuses[i] : nullptr;
        Element dot;
        // The order of the tests matters. A disabled source is hollow whatever status it still
        // has, and the null test comes before the status is read. A source without a status counts
        // as waiting, and a status that is neither waiting nor connected takes the on-air colour.
        if (!enabled) dot = label("○", 0, view::kMuted);
        else if (!status || std::holds_alternative<model::status::Waiting>(*status)) dot = label("●", 0, view::kPinned);
        else if (std::holds_alternative<model::status::Connected>(*status)) dot = label("●", 0, kGreen);
        else dot = label("●", 0, view::kOnAir);
        // The position of the config's kind is cast straight to a platform, so both must list
        // their entries in the same order or the badge would be wrong.
        const auto platform = static_cast<model::Platform>(config.index());
        // The handlers capture `i` by value because they run after the loop has ended. It is a
        // position in `saved.sources`, so it is valid for the list as it was when this row was
        // built.
        Row head = spaced({keyed("dot", std::move(dot)), view::badge(platform),
                           Text{.content = config.summary(), .size = 12, .line_height = 1.3f, .width = Fill, .elide = true},
                           keyed("enabled", Checkbox{.checked = enabled,
                                                     .on_toggle = [i](bool on) { return Msg(Message{msg::SourceEnabled{i, on}}); },
                                                     .size = 16}),
                           keyed("remove", Button{.content = label("✕", 11),
                                                  .on_press = Msg(Message{msg::RemoveSource{i}}),
                                                  .style = ButtonStyle::Text,
                                                  .padding = Padding(0, 4)})},
                          6);
        Children entry{std::move(head)};
        // The error text needs an enabled source: a failure left over from before it was switched
        // off is not shown.
        if (enabled && status)
            if (auto* failed = std::get_if<model::status::Failed>(status))
                entry.push_back(keyed("error", Text{.content = failed->error, .size = 10, .line_height = 1.3f,
                                                    .color = view::kOnAir, .width = Fill, .wrap = true}));
        col.push_back(keyed(fmt::format("source-{}", i),
                            Container{.content = Column{.children = std::move(entry), .spacing = 4, .width = Fill},
                                      .padding = Padding(6),
                                      .width = Fill,
                                      .style = view::card()}));
    }

    // `new_source` decides between the row of kind buttons and the form for the chosen kind, so
    // the two are never shown together.
    if (!new_source) {
        col.push_back(label(t("social.add_source"), 12, view::kMuted));
        Children kinds;
        for (const auto& k : kKinds)
            kinds.push_back(keyed(std::string("kind-") + k.label,
                                  view::small_button(k.label, msg::NewSource{k.kind}, ButtonStyle::Secondary)));
        col.push_back(keyed("kinds", dir_wrap(std::move(kinds), 4, 4)));
    } else {
        // The cast relies on the table's order and has no bounds check.
        const auto& k = kKinds[static_cast<std::size_t>(new_source->kind)];
        Children form{hint(t(k.hint)),
                      input("source-field-0", new_source->fields[0], t(k.first),
                            [](std::string s) { return Msg(Message{msg::NewSourceField{0, std::move(s)}}); }, 12)};
        // Kinds with a null `second` get one box, and `fields[1]` is then left out of the form.
        // The first number in NewSourceField says which of the two fields the text belongs to.
        if (k.second)
            form.push_back(input("source-field-1", new_source->fields[1], t(k.second),
                                 [](std::string s) { return Msg(Message{msg::NewSourceField{1, std::move(s)}}); }, 12,
                                 k.masked));
        // The space in front takes the free width and pushes both buttons to the far end of the
        // row.
        form.push_back(spaced({horizontal_space(),
                               keyed("source-cancel", view::small_button(t("common.cancel"), msg::CancelNewSource{}, ButtonStyle::Secondary)),
                               keyed("source-add", view::small_button(t("common.add"), msg::AddSource{}, ButtonStyle::Primary))},
                              6));
        col.push_back(keyed("source-form", Container{.content = Column{.children = std::move(form), .spacing = 6, .width = Fill},
                                                     .padding = Padding(8),
                                                     .width = Fill,
                                                     .style = view::card()}));
    }

    col.push_back(Space{.height = Fixed(10)});
    col.push_back(label(t("social.manual"), 14));
    col.push_back(input("manual-name", manual_name, t("social.manual_name"), on_text<msg::ManualName>(), 12));
    // Built directly because `input` has no way to set `on_submit`. Submitting the text sends the
    // same SendManual as the button beside it.
    Element text_box = keyed("manual-text", TextInput{.id = "social-manual-text",
                                                      .value = manual_text,
                                                      .placeholder = t("social.manual_text"),
                                                      .on_input = on_text<msg::ManualText>(),
                                                      .on_submit = Msg(Message{msg::SendManual{}}),
                                                      .size = 12});
    col.push_back(spaced({std::move(text_box), keyed("manual-send", view::small_button(t("common.add"), msg::SendManual{}, ButtonStyle::Primary))}, 4));

    col.push_back(Space{.height = Fixed(10)});
    col.push_back(label(t("social.moderation"), 14));
    col.push_back(label(t("social.blocked"), 12));
    col.push_back(hint(t("social.blocked_hint")));
    col.push_back(input("blocked", saved.blocked, "spam, …", on_text<msg::Blocked>(), 12));
    col.push_back(label(t("social.only_keywords"), 12));
    col.push_back(hint(t("social.only_keywords_hint")));
    col.push_back(input("only-keywords", saved.only_keywords, "#kelvra, …", on_text<msg::OnlyKeywords>(), 12));
    // White space alone does not count as a keyword. The number of filtered comments is shown only
    // while there is a keyword and at least one comment was held back.
    const bool keywords = saved.only_keywords.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
    if (keywords && filtered > 0)
        col.push_back(keyed("filtered", hint(tf("social.filtered", {{"n", std::to_string(filtered)}}))));
    col.push_back(label(t("social.auto_approve"), 12));
    col.push_back(hint(t("social.auto_approve_hint")));
    col.push_back(input("auto-approve", saved.auto_approve, "#pergunta, …", on_text<msg::AutoApprove>(), 12));

    col.push_back(label(t("social.blocked_users"), 12));
    if (saved.blocked_users.empty()) col.push_back(keyed("blocked-hint", hint(t("social.blocked_users_hint"))));
    // Unblock carries the entry's position, not the user's name, so like the source rows it
    // depends on the list being as drawn.
    for (std::size_t i = 0; i < saved.blocked_users.size(); ++i) {
        const auto& b = saved.blocked_users[i];
        col.push_back(keyed(fmt::format("blocked-{}", i),
                            spaced({view::badge(b.platform),
                                    Text{.content = b.name, .size = 12, .line_height = 1.3f, .width = Fill},
                                    keyed("unblock", view::small_button(t("social.unblock"), msg::Unblock{i}, ButtonStyle::Text, 11))},
                                   6)));
    }

    col.push_back(Space{.height = Fixed(10)});
    col.push_back(label(t("social.remote"), 14));
    // The label is longer than the column is wide, and a check box's own label cannot wrap: the box and
    // a wrapping text that toggles it too.
    col.push_back(spaced({keyed("lan", Checkbox{.checked = saved.lan,
                                                .on_toggle = [](bool on) { return Msg(Message{msg::Lan{on}}); },
                                                .size = 12}),
                          keyed("lan-label", MouseArea{.content = Text{.content = t("social.remote_enable"), .size = 12,
                                                                       .line_height = 1.3f, .width = Fill, .wrap = true},
                                                       .on_press = Msg(Message{msg::Lan{!saved.lan}}),
                                                       .cursor = Cursor::Pointer})},
                         6));
    // Built once, so the text on show and the text that is copied cannot differ, even if the
    // machine's address changes in between.
    const std::string link = moderation_link();
    // While access is local a single copy button is enough. With LAN access on, the address itself
    // is written out under a hint, and the button shrinks to its symbol.
    if (!saved.lan) {
        col.push_back(keyed("copy-moderation", view::small_button(t("social.remote_local") + " ⧉", msg::Copy{link},
                                                                  ButtonStyle::Text, 11)));
    } else {
        col.push_back(hint(t("social.remote_hint")));
        col.push_back(spaced({keyed("moderation-link", Text{.content = link, .size = 11, .line_height = 1.3f, .width = Fill, .wrap = true}),
                              keyed("copy-moderation", view::small_button("⧉", msg::Copy{link}, ButtonStyle::Text, 12))},
                             6));
    }
    std::optional<std::string> error;
    // The message is copied into a local, so what lock() returns lives no longer than this
    // statement and is not held while the panel is built.
    if (server_error) error = *server_error->lock();
    if (error)
        col.push_back(keyed("server-error", Text{.content = tf("social.server_error", {{"error", *error}}), .size = 11,
                                                 .line_height = 1.3f, .color = view::kOnAir, .width = Fill, .wrap = true}));
    return view::panel(scrolled(std::move(col)), Fixed(320));
}

// The upper half edits the poll and the lower half shows its results. Both walk
// `saved.poll.options`, and the votes and percentages are matched to the options by position.
Element App::poll_view() const {
    Children col;
    col.push_back(hint(t("social.poll_hint")));
    col.push_back(input("poll-question", saved.poll.question, t("social.poll_question"), on_text<msg::PollQuestion>(), 14));
    const auto& options = saved.poll.options;
    // Each option is edited through its index, which the handlers capture by value. The ids of the
    // boxes contain it too, to keep the boxes of different options apart.
    for (std::size_t i = 0; i < options.size(); ++i) {
        Element number = Text{.content = fmt::format("{}.", i + 1), .size = 13, .line_height = 1.3f,
                              .color = view::kMuted, .width = Fixed(22)};
        Element name = keyed("label", TextInput{.id = fmt::format("social-poll-label-{}", i),
                                                .value = options[i].label,
                                                .placeholder = tf("social.poll_option", {{"n", std::to_string(i + 1)}}),
                                                .on_input = [i](std::string s) { return Msg(Message{msg::PollLabel{i, std::move(s)}}); },
                                                .size = 13,
                                                .width = FillPortion(3)});
        Element words = keyed("keywords", TextInput{.id = fmt::format("social-poll-keywords-{}", i),
                                                    .value = options[i].keywords,
                                                    .placeholder = t("social.poll_keywords"),
                                                    .on_input = [i](std::string s) { return Msg(Message{msg::PollKeywords{i, std::move(s)}}); },
                                                    .size = 12,
                                                    .width = FillPortion(2)});
        Children row{std::move(number), std::move(name), std::move(words)};
        // The remove button disappears at two options, so the editor cannot take a poll below two.
        if (options.size() > 2)
            row.push_back(keyed("remove", view::small_button("✕", msg::RemovePollOption{i}, ButtonStyle::Text, 11)));
        col.push_back(keyed(fmt::format("option-{}", i), spaced(std::move(row), 6)));
    }
    // At eight options the add button goes away, which is the upper limit of this editor.
    if (options.size() < 8)
        col.push_back(keyed("poll-add", view::small_button("+ " + t("social.poll_add_option"), msg::AddPollOption{}, ButtonStyle::Text)));
    // The message names the state wanted, true to start and false to stop, so handling it twice
    // has the same meaning as once. Showing the poll is a separate switch: `poll_visible` is read
    // on its own and does not follow `poll_open`.
    col.push_back(spaced({keyed("poll-open", poll_open ? view::small_button(t("social.poll_stop"), msg::PollOpen{false}, ButtonStyle::Danger, 13)
                                                       : view::small_button(t("social.poll_start"), msg::PollOpen{true}, ButtonStyle::Success, 13)),
                          keyed("poll-reset", view::small_button(t("social.poll_reset"), msg::PollReset{}, ButtonStyle::Secondary, 13)),
                          check("poll-show", t("social.poll_show"), poll_visible, [](bool b) { return Message{msg::PollVisible{b}}; })},
                         10));
    col.push_back(check("hide-votes", t("social.poll_hide_votes"), saved.hide_votes, [](bool b) { return Message{msg::HideVotes{b}}; }));
    col.push_back(Space{.height = Fixed(6)});
    // A question of white space alone counts as missing, and the general heading takes its place.
    const bool has_question = saved.poll.question.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
    col.push_back(keyed("results-heading", label(has_question ? saved.poll.question : t("social.poll_results"), 16)));

    std::optional<std::size_t> leading;
    // Before the first vote there is no leader, so `leading` stays empty and no bar stands out.
    // The test for an empty list also keeps poll::leading from being called with nothing to
    // compare.
    if (poll_total != 0 && !poll_votes.empty()) leading = poll::leading(poll_votes);
    const auto& accent = saved.style.accent;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // The tallies may hold fewer entries than there are options, and an option without one
        // reads as zero votes and zero percent.
        const std::uint32_t votes = i < poll_votes.size() ? poll_votes[i] : 0;
        const std::uint32_t percent = i < poll_percent.size() ? poll_percent[i] : 0;
        // An option with a blank label is listed by its number, counted from 1, just as its
        // placeholder names it in the editor.
        const bool named = options[i].label.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
        Row line = spaced({Text{.content = named ? options[i].label : tf("social.poll_option", {{"n", std::to_string(i + 1)}}),
                                .size = 14, .line_height = 1.3f, .width = Fill},
                           label(tf("social.poll_votes", {{"n", std::to_string(votes)}}), 12, view::kMuted),
                           label(fmt::format("{}%", percent), 14)},
                          8);
        // The bar stops at 100 while the text keeps the percentage as given. Comparing the
        // optional with `i` is false when it is empty, so without votes each bar is drawn at 0.65;
        // otherwise the leading one is at full strength.
        Element bar = keyed("bar", Meter{.min = 0,
                                         .max = 100,
                                         .value = static_cast<float>(std::min<std::uint32_t>(percent, 100)),
                                         .color = Color::rgb8(accent[0], accent[1], accent[2]).with_alpha(leading == i ? 1.0f : 0.65f),
                                         .track_color = kTrack,
                                         .radius = 7,
                                         .height = Fixed(14)});
        col.push_back(keyed(fmt::format("result-{}", i), Column{.children = {std::move(line), std::move(bar)}, .spacing = 3, .width = Fill}));
    }
    col.push_back(label(tf("social.poll_total", {{"n", std::to_string(poll_total)}}), 12, view::kMuted));
    col.push_back(hint(t("social.poll_overlay_hint")));
    return keyed("poll-tab", scrolled(std::move(col)));
}

// Shows the saved style as controls, with each change sent as its own message. The parts are kind,
// position, accent, what to show, size and ticker speed.
Element App::style_view() const {
    const auto& st = saved.style;
    using style::Kind;
    using style::Position;
    Children col;
    col.push_back(label(t("social.style_kind"), 13));
    col.push_back(spaced({option_button("kind-lower-third", t("social.style_lower_third"), st.kind == Kind::LowerThird, msg::Kind{Kind::LowerThird}),
                          option_button("kind-bubble", t("social.style_bubble"), st.kind == Kind::Bubble, msg::Kind{Kind::Bubble}),
                          option_button("kind-ticker", t("social.style_ticker"), st.kind == Kind::Ticker, msg::Kind{Kind::Ticker})},
                         6));
    col.push_back(label(t("social.style_position"), 13));
    // Reduces the six positions to top or bottom for the ticker. A card left at TopLeft thus marks
    // "top" when the kind changes to ticker, though the button itself sends TopCenter.
    const bool top = st.position == Position::TopLeft || st.position == Position::TopCenter || st.position == Position::TopRight;
    // The ticker has two choices, and both send a centre position. The other kinds get the full
    // grid of six, laid out as the places lie on the screen.
    if (st.kind == Kind::Ticker) {
        col.push_back(spaced({option_button("pos-top", t("social.pos_top"), top, msg::Position{Position::TopCenter}),
                              option_button("pos-bottom", t("social.pos_bottom"), !top, msg::Position{Position::BottomCenter})},
                             6));
    } else {
        // Captures by reference, which holds because it is called only while this function runs;
        // the message receives its own copy of `p`.
        auto pos = [&](const char* key, const char* text, Position p) {
            return option_button(key, t(text), st.position == p, msg::Position{p});
        };
        col.push_back(Column{.children = {spaced({pos("pos-top-left", "social.pos_top_left", Position::TopLeft),
                                                  pos("pos-top-center", "social.pos_top_center", Position::TopCenter),
                                                  pos("pos-top-right", "social.pos_top_right", Position::TopRight)},
                                                 6),
                                          spaced({pos("pos-bottom-left", "social.pos_bottom_left", Position::BottomLeft),
                                                  pos("pos-bottom-center", "social.pos_bottom_center", Position::BottomCenter),
                                                  pos("pos-bottom-right", "social.pos_bottom_right", Position::BottomRight)},
                                                 6)},
                             .spacing = 6,
                             .width = Fill});
    }
    col.push_back(label(t("social.style_accent"), 13));
    col.push_back(check("platform-accent", t("social.style_platform_accent"), st.platform_accent,
                        [](bool b) { return Message{msg::PlatformAccent{b}}; }));
    // The box shows `accent_hex`, the text as typed, and not the saved colour written out again.
    // An unfinished entry such as "#2f", which `parse_hex` turns down, can therefore stay in the
    // box while the user types on.
    Children accent_row{keyed("accent-hex", TextInput{.id = "social-accent-hex",
                                                      .value = accent_hex,
                                                      .placeholder = "#2f7cf6",
                                                      .on_input = on_text<msg::AccentHex>(),
                                                      .size = 12,
                                                      .width = Fixed(90)})};
    // No swatch is marked while the platform's colour is in use, even if the saved accent equals
    // one. An accent typed by hand that is not among the eight marks none either.
    for (const auto& rgb : kSwatches) accent_row.push_back(swatch(rgb, !st.platform_accent && st.accent == rgb));
    Row accents = dir_row(std::move(accent_row));
    accents.spacing = 8;
    accents.align_y = Align::Center;
    col.push_back(keyed("accent-row", std::move(accents)));
    col.push_back(check("show-avatar", t("social.style_show_avatar"), st.show_avatar, [](bool b) { return Message{msg::ShowAvatar{b}}; }));
    col.push_back(check("show-platform", t("social.style_show_platform"), st.show_platform,
                        [](bool b) { return Message{msg::ShowPlatform{b}}; }));
    col.push_back(keyed("size-text", label(tf("social.style_size", {{"n", std::to_string(st.size)}}), 13)));
    // The clamp keeps the handle on the track without touching the setting: a saved size of 200
    // puts it at 160, while the text above still says 200. `whole` turns the slider's float back
    // into an integer.
    col.push_back(keyed("size", Slider{.min = 60,
                                       .max = 160,
                                       .step = 5,
                                       .value = static_cast<float>(std::clamp<std::uint32_t>(st.size, 60, 160)),
                                       .on_change = [](float v) { return Msg(Message{msg::Size{whole(v)}}); },
                                       .height = Fixed(16)}));
    col.push_back(keyed("speed-text", label(tf("social.style_speed", {{"n", std::to_string(st.ticker_speed)}}), 13)));
    // The speed follows the same pattern with its own range. It is offered for all kinds, not just
    // for the ticker.
    col.push_back(keyed("speed", Slider{.min = 40,
                                        .max = 400,
                                        .step = 10,
                                        .value = static_cast<float>(std::clamp<std::uint32_t>(st.ticker_speed, 40, 400)),
                                        .on_change = [](float v) { return Msg(Message{msg::TickerSpeed{whole(v)}}); },
                                        .height = Fixed(16)}));
    col.push_back(hint(t("social.style_hint")));
    return keyed("style-tab", scrolled(std::move(col)));
}

}  // namespace kelvra_4
