// The data tab's messages: connecting a file or an address, loading on a background job, choosing and
// stepping rows, and the one-second tick that steps and reloads.

#include <charconv>
#include <cmath>

#include "background.hpp"
#include "dialogs.hpp"
#include "handlers.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_5 {

namespace {

// An interval as typed: a number of at least one second, else none (that part of the tick rests).
std::optional<float> interval(std::string_view text) {
    // Blanks around the number and one leading plus are accepted, so " +8 " gives 8. from_chars
    // takes neither by itself, so both are removed first.
    text = kelvra::unicode::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    float v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up, so "8s" is refused. Writing the test as !(v >= 1) also
    // refuses NaN, which a plain v < 1 would let through.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || !(v >= 1.0f)) return std::nullopt;
    return v;
}

}  // namespace

// Copies the selected row into the template's field values. Only fields that mapping paired with a
// column are written; the others keep what they had. Without a valid row nothing changes.
void App::apply_row() {
    if (!data.row || *data.row >= data.table.rows.size()) return;
    const auto pairs = data.table.mapping(template_.fields());
    for (auto& [field, text] : datasource::Table::values(data.table.rows[*data.row], pairs)) values[field] = std::move(text);
}

// Starts a background load of the current source; the outcome comes back as DataLoaded, which
// carries keep_row along. polled_at is set here, at the start, so the reload interval also covers
// the time the load itself takes.
kelvra_ui::Task App::data_load(bool keep_row) {
    if (!data.source) return {};
    data.loading = true;
    data.polled_at = clocks.steady();
    using Result = std::expected<datasource::Table, std::string>;
    // The job captures its own copy of the source, because app.data.source may be replaced or
    // cleared while it runs.
    return background::run([source = *data.source](std::stop_token stop) { return datasource::load(source, std::move(stop)); },
                           [keep_row](Result r) { return Message{msg::DataLoaded{std::move(r), keep_row}}; },
                           Result(std::unexpected(std::string(background::kWorkerStopped))));
}

namespace handlers {

namespace fs = std::filesystem;

Task on(App&, const msg::DataOpenFile&) {
    return dialogs::data_file([](std::optional<fs::path> p) { return Message{msg::DataFile{std::move(p)}}; });
}

Task on(App& app, const msg::DataFile& m) {
    // No path means the dialog was cancelled, and the present source stays connected.
    if (!m.path) return {};
    app.data.source = datasource::Path{*m.path};
    return app.data_load(false);
}

Task on(App& app, const msg::DataUrl& m) {
    app.data.url = m.text;
    return {};
}

Task on(App& app, const msg::DataConnect&) {
    // Only this copy is trimmed; data.url keeps the text as typed. A refused address leaves the
    // earlier source and table in place and sets just the error.
    const std::string address(kelvra::unicode::trim(app.data.url));
    // The scheme is checked exactly: only these two, in lower case.
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
        app.data.error = kelvra_i18n::t("titles.data.bad_url");
        return {};
    }
    app.data.source = datasource::Url{address};
    return app.data_load(false);
}

// Ends a load. A failure replaces only the error text, while a success replaces the table, chooses
// a row and writes it into the fields.
Task on(App& app, const msg::DataLoaded& m) {
    Data& d = app.data;
    d.loading = false;
    d.error.reset();
    if (!m.result) {
        d.error = m.result.error();  // the last good table stays on screen
        return {};
    }
    // The old index is kept only for a reload and only if it still fits: row 4 survives a reload
    // that gives 5 rows, but with 4 rows the selection goes back to 0.
    const std::optional<std::size_t> previous = d.row;
    d.table = *m.result;
    if (d.table.rows.empty())
        d.row.reset();
    else if (m.keep_row && previous && *previous < d.table.rows.size())
        d.row = previous;
    else
        d.row = 0;
    // Restarting the step timer gives the row now shown its full interval.
    d.stepped_at = app.clocks.steady();
    app.apply_row();
    return {};
}

Task on(App& app, const msg::DataRow& m) {
    if (m.index >= app.data.table.rows.size()) return {};
    app.data.row = m.index;
    app.data.stepped_at = app.clocks.steady();
    app.apply_row();
    return {};
}

Task on(App& app, const msg::DataStep& m) {
    const auto n = static_cast<std::int64_t>(app.data.table.rows.size());
    if (n == 0) return {};
    // With no row selected the start is -1, so a step of 1 lands on row 0.
    const std::int64_t current = app.data.row ? static_cast<std::int64_t>(*app.data.row) : -1;
    // Wraps both ways; the step is reduced first so no sum can overflow.
    std::int64_t next = (current + m.step % n) % n;
    // The remainder keeps the sign of its dividend: with 5 rows, stepping -1 from row 0 gives -1,
    // which becomes 4.
    if (next < 0) next += n;
    return on(app, msg::DataRow{static_cast<std::size_t>(next)});
}

Task on(App& app, const msg::DataPoll& m) {
    app.data.poll = m.on;
    // Restarting the timer makes the first reload come a full interval after the switch, not at
    // the next tick.
    app.data.polled_at = app.clocks.steady();
    return {};
}

Task on(App& app, const msg::DataPollSecs& m) {
    app.data.poll_secs = m.text;
    return {};
}

Task on(App& app, const msg::DataAutoNext& m) {
    app.data.auto_next = m.on;
    app.data.stepped_at = app.clocks.steady();
    return {};
}

Task on(App& app, const msg::DataAutoSecs& m) {
    app.data.auto_secs = m.text;
    return {};
}

Task on(App& app, const msg::DataTick&) {
    Data& d = app.data;
    const auto now = app.clocks.steady();
    auto age = [&](std::chrono::steady_clock::time_point then) {
        // A time that is not in the past counts as age zero, so the age is never negative.
        return then >= now ? 0.0 : std::chrono::duration<double>(now - then).count();
    };
    if (d.auto_next)
        if (auto every = interval(d.auto_secs); every && age(d.stepped_at) >= *every)
            return on(app, msg::DataStep{1});  // a reload also due waits for the next tick
    // While a load is running no second one is started from here; DataLoaded clears the flag
    // whether the load succeeded or failed.
    if (d.poll && !d.loading)
        if (auto every = interval(d.poll_secs); every && age(d.polled_at) >= *every) return app.data_load(true);
    return {};
}

Task on(App& app, const msg::DataClear&) {
    Data& d = app.data;
    d.source.reset();
    // The row goes together with the table, since a row may exist only while the table has rows.
    // The typed address and intervals stay, and so do values already written into the fields.
    d.row.reset();
    d.error.reset();
    d.table = {};
    d.poll = false;
    d.auto_next = false;
    return {};
}

}  // namespace handlers

}  // namespace kelvra_5
