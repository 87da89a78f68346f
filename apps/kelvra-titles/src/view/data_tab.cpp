/*
 * Builds the data panel from App::data and changes nothing itself: each control sends a message,
 * and the outcome shows when the panel is next built. The address box, file button and any loading
 * or error line come first. The column mapping, row navigation, timers and row list follow once a
 * source is set.
 */
#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_5::view {

using namespace kelvra_ui;
using kelvra_i18n::t;
using kelvra_i18n::tf;

namespace {

// Rows listed at most; later rows still count and are reached with Previous and Next.
constexpr std::size_t kMaxRowButtons = 500;

// Shows a URL in full and a file by its last part. A path that ends in a separator has no last
// part and is shown whole. Any alternative other than Url must be Path, or std::get throws.
std::string source_name(const datasource::Source& s) {
    if (const auto* url = std::get_if<datasource::Url>(&s)) return url->address;
    const auto& path = std::get<datasource::Path>(s).path;
    return kelvra::unicode::lossy(path.has_filename() ? path.filename().native() : path.native());
}

// One checkbox with a seconds box, used for both polling and automatic advance. `toggle` and
// `text` are plain function pointers, so the lambdas passed in cannot capture. `secs` is the text
// as typed, not a number, so that rebuilding the panel does not rewrite a half-typed value. The
// "-secs" key derives from `key`, which keeps the two boxes distinct.
Element timer_row(const char* key, bool on, const char* label_key, Message (*toggle)(bool), const std::string& secs,
                  Message (*text)(std::string)) {
    Row row = dir_row({Checkbox{.label = t(label_key),
                                .checked = on,
                                .on_toggle = [toggle](bool b) { return Msg(toggle(b)); },
                                .size = 14},
                       Space{.width = Fill},
                       keyed(std::string(key) + "-secs",
                             TextInput{.value = secs,
                                       .on_input = [text](std::string s) { return Msg(text(std::move(s))); },
                                       .size = 12,
                                       .width = Fixed(48)}),
                       label(t("titles.data.seconds"))});
    row.spacing = 4;
    row.align_y = Align::Center;
    return keyed(key, std::move(row));
}

}  // namespace

Element data_tab(const App& app) {
    const Data& d = app.data;
    Row address = dir_row({keyed("data-url", TextInput{.value = d.url,
                                                       .placeholder = "https://\u2026/data.json",
                                                       .on_input = [](std::string s) { return Msg(Message{msg::DataUrl{std::move(s)}}); },
                                                       .on_submit = Msg(Message{msg::DataConnect{}}),
                                                       .size = 12}),
                           small_button(t("titles.data.connect"), msg::DataConnect{})});
    address.spacing = 4;
    Children col{note(t("titles.data.hint")), small_button(t("titles.data.open_file"), msg::DataOpenFile{}), std::move(address)};
    if (d.source) {
        Row src = dir_row({Text{.content = source_name(*d.source), .size = 12, .width = Fill},
                           Button{.content = Text{.content = "\u2715", .size = 11},
                                  .on_press = Msg(Message{msg::DataClear{}}),
                                  .style = ButtonStyle::Text,
                                  .padding = Padding(5, 10)}});
        src.align_y = Align::Center;
        col.push_back(keyed("data-source", std::move(src)));
    }
    // Loading and error are tested separately, so both lines can show, and they show even while no
    // source is set.
    if (d.loading) col.push_back(keyed("data-loading", label(t("titles.loading"))));
    if (d.error)
        col.push_back(keyed("data-error", Text{.content = tf("titles.data.error", {{"error", *d.error}}), .size = 11, .color = kRed}));
    if (!d.source) return keyed("data", Column{.children = std::move(col), .spacing = 8, .width = Fill});

    std::string list;
    for (const auto& [field, column] : d.table.mapping(app.template_.fields())) {
        if (!list.empty()) list += ", ";
        list += field + " \u2190 " + (column < d.table.headers.size() ? d.table.headers[column] : std::string());
    }
    if (list.empty()) list = t("titles.data.no_match");
    col.push_back(keyed("data-columns", note(tf("titles.data.columns", {{"list", list}}))));

    // The row as people count it: index 4 shows as 5, and 0 stands for no row selected.
    const std::size_t n = d.row ? *d.row + 1 : 0;
    // Both buttons are sent without regard to the current row, so the handler of DataStep decides
    // what happens at either end.
    Row nav = dir_row({small_button("\u25C0 " + t("titles.data.prev"), msg::DataStep{-1}),
                       Text{.content = tf("titles.data.row_of", {{"n", n}, {"total", d.table.rows.size()}}),
                            .size = 12,
                            .align_x = Align::Center,
                            .width = Fill},
                       small_button(t("titles.data.next") + " \u25B6", msg::DataStep{1})});
    nav.spacing = 4;
    nav.align_y = Align::Center;
    col.push_back(keyed("data-nav", std::move(nav)));
    col.push_back(timer_row("data-poll", d.poll, "titles.data.refresh", [](bool b) { return Message{msg::DataPoll{b}}; },
                            d.poll_secs, [](std::string s) { return Message{msg::DataPollSecs{std::move(s)}}; }));
    col.push_back(timer_row("data-auto", d.auto_next, "titles.data.auto_next",
                            [](bool b) { return Message{msg::DataAutoNext{b}}; }, d.auto_secs,
                            [](std::string s) { return Message{msg::DataAutoSecs{std::move(s)}}; }));
    // Keys and messages use the index from 0 and labels count from 1. Comparing the optional
    // `d.row` with `i` is false when no row is selected, so no button is then highlighted.
    Children rows;
    for (std::size_t i = 0; i < std::min(d.table.rows.size(), kMaxRowButtons); ++i)
        rows.push_back(keyed(fmt::format("row-{}", i),
                             Button{.content = Text{.content = fmt::format("{}. {}", i + 1, d.table.summary(i)), .size = 12},
                                    .on_press = Msg(Message{msg::DataRow{i}}),
                                    .style = d.row == i ? ButtonStyle::Primary : ButtonStyle::Secondary,
                                    .padding = Padding(4, 6),
                                    .width = Fill}));
    col.push_back(keyed("data-rows", Column{.children = std::move(rows), .spacing = 3, .width = Fill}));
    return keyed("data", Column{.children = std::move(col), .spacing = 8, .width = Fill});
}

}  // namespace kelvra_5::view
