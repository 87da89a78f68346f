/*
 * Runs the application behind the window on top of a shared, locked state that the server, the
 * sources and the avatar task also receive. Boot loads the settings, fills that state from them
 * and then starts the tasks. After that a message reaches its handler through update, and the
 * handler changes the settings, the shared state or plain window fields. Changes made in the state
 * come back through sync, which copies it into the window's own fields once the state's change
 * counter has moved; tick begins with that copy. Since sync takes the lock itself, code that calls
 * it has to let go of the lock first.
 */
#include "app/app.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "export/csv.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/random.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "model/text.hpp"
#include "server/apply.hpp"

namespace kelvra_4 {

using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Task;

namespace {

constexpr std::string_view kLogTarget = "kelvra_4::app";

// The result is a view into the argument and lasts no longer than the text behind it. For " ab "
// the first kept place is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    // Text of nothing but blanks ends here; substr would throw on a start of npos.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The form has the same two fields for every kind, and a kind that needs one value ignores the
// second. Both are copied without their outer blanks, so a blank field becomes an empty string.
model::SourceConfig config_of(const NewSourceForm& form) {
    std::string a(trim(form.fields[0]));
    std::string b(trim(form.fields[1]));
    switch (form.kind) {
        case NewKind::Twitch: return model::SourceConfig::Twitch{a};
        case NewKind::YouTube: return model::SourceConfig::YouTube{a, b};
        case NewKind::Facebook: return model::SourceConfig::Facebook{a, b};
        case NewKind::Bluesky: return model::SourceConfig::Bluesky{a};
        case NewKind::Kick: return model::SourceConfig::Kick{a};
        case NewKind::Rss: return model::SourceConfig::Rss{a};
        case NewKind::Irc: return model::SourceConfig::Irc{a, b};
    }
    // Reached only by a value with no case above; running off the end without a return would be
    // undefined behaviour.
    return model::SourceConfig::Twitch{a};
}

// Favourites differ when their lengths, an id or a text at the same place differ: an edited text must
// reach the file too.
bool favourites_differ(const std::vector<model::Comment>& a, const std::vector<model::Comment>& b) {
    // The loop indexes both lists by the places of the first, so the lengths must be equal before
    // it starts.
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].text != b[i].text) return true;
    return false;
}

// Local time down to the minute, for export file names: five past two in the afternoon ends in
// 1405. There are no colons, which some file systems refuse.
std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return fmt::format("{:%Y-%m-%d-%H%M}", tm);
}

// Gives a translation key and not the word itself; the export handler passes it through t, so the
// file name follows the chosen language.
std::string_view export_word(ExportList list) {
    switch (list) {
        case ExportList::Feed: return "social.export_name_feed";
        case ExportList::Queue: return "social.export_name_queue";
        case ExportList::Favourites: return "social.export_name_favourites";
    }
    return "social.export_name_feed";
}

}  // namespace

// The order matters: the settings are loaded before the state is filled from them, the state is
// filled before a task can see it, and the runtime exists before the avatar task and the server
// that use it.
kelvra::Result<App> App::boot(Options options) {
    kelvra_i18n::init(kAppId);

    App app;
    app.now = options.clock;
    app.port_override_ = options.port;
    app.source_timing_ = options.source_timing;
    app.server_limits_ = options.server_limits;
    app.saved = app::load(options.path);
    app.writer = app::saved_writer(options.path);
    if (app.saved.web_key.empty()) {
        // Four bytes from the system's random source: the key guards a route other devices can reach.
        app.saved.web_key = kelvra::random::hex(4);
        // Saved at once so that the next start loads this key instead of drawing another. The
        // writer has to be set by now, because save does nothing without one.
        app.save();
    }

    app.state = model::new_state();
    {
        auto s = app.state->lock();
        // The settings keep the word lists as the text that was typed, while the rules hold them
        // split into words.
        s->rules.blocked = model::split_words(app.saved.blocked);
        s->rules.only_keywords = model::split_words(app.saved.only_keywords);
        s->rules.auto_approve = model::split_words(app.saved.auto_approve);
        s->rules.blocked_users = app.saved.blocked_users;
        s->rules.hide_votes = app.saved.hide_votes;
        s->style = app.saved.style;
        s->poll.replace_definition(app.saved.poll);
        s->repeat = app.saved.repeat;
        s->web_key = app.saved.web_key;
        s->favourites = app.saved.favourites;
        std::uint64_t largest = 0;
        for (const auto& f : app.saved.favourites) largest = std::max(largest, f.id);
        // Saved favourites bring their old ids along, and comments are looked up by id, so new ids
        // must start above them. Favourites 3, 17 and 9 give 18 here; with no favourites it is 1.
        model::raise_next_id(largest + 1);
        // Favourites can share a picture, so an address already waiting is not added a second
        // time.
        for (const auto& f : app.saved.favourites)
            if (f.avatar && std::ranges::find(s->pending_avatars, *f.avatar) == s->pending_avatars.end())
                s->pending_avatars.push_back(*f.avatar);
    }

    auto runtime = Runtime::start();
    // Leaving here destroys an App whose avatar and source tasks were not made yet, which is why
    // the destructor tests both pointers.
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    app.runtime = std::move(*runtime);
    app.avatar_task = std::make_unique<avatars::Task>(app.state, options.avatar_folder, app.runtime->blocking(),
                                                      options.avatar_timing);
    app.source_tasks = std::make_unique<sources::Tasks>(app.source_timing_);
    // The slot has to exist before restart_server, which hands it to the server.
    app.server_error = server::new_error_slot();
    app.accent_hex = style::to_hex(app.saved.style.accent);
    app.last_advance = app.now();
    app.restart_server();
    app.restart_sources();
    return app;
}

App::~App() {
    if (avatar_task) avatar_task->stop();
    if (source_tasks) source_tasks->stop();
    server_task.stop();
}

// Without a writer this does nothing. What has been handed to the writer may still be waiting to
// be written, so shut_down flushes it.
void App::save() {
    if (writer) app::save(saved, *writer);
}

// There is one notice at a time, and a new one replaces the last. The time stored with it lets
// tick remove it once kNoticeFor has passed.
void App::notify(std::string text) { notice = Notice{std::move(text), now()}; }

// The old server is stopped before the new one starts, because both may want the same port. A port
// given in the boot options wins over the saved one: with 9000 given and 8080 saved, the server
// gets 9000.
void App::restart_server() {
    server_task.stop();
    server_task = {};
    if (!runtime) return;
    server_task = server::start(runtime->io(), state, server_error, port_override_.value_or(saved.port), saved.lan,
                                server_limits_);
}

// Hands over the full list, disabled sources included, with the on or off flag beside each one.
void App::restart_sources() {
    if (!source_tasks) return;
    source_tasks->restart(state, saved.sources);
}

void App::push_poll() {
    {
        auto s = state->lock();
        s->poll.replace_definition(saved.poll);
        // sync returns early while this counter stands still, so the change has to be counted for
        // the window to pick it up.
        ++s->changes;
    }
    save();
}

void App::style_changed() {
    {
        auto s = state->lock();
        s->style = saved.style;
        ++s->changes;
    }
    save();
}

// Choosing a colour by hand also turns the platform accent off. The hex text field is left to the
// callers, since text being typed must not be rewritten.
void App::set_style(style::Rgb accent) {
    saved.style.accent = accent;
    saved.style.platform_accent = false;
    style_changed();
}

// The tasks stop first and the settings are flushed after them. The destructor stops the same
// tasks again, so stop has to bear a second call. A failed write is logged and does not hold up
// the exit.
void App::shut_down() {
    if (avatar_task) avatar_task->stop();
    if (source_tasks) source_tasks->stop();
    server_task.stop();
    if (writer) {
        if (auto r = writer->flush(); !r)
            kelvra::log::get(kLogTarget)->warn("the settings could not be written at exit: {}", r.error().text());
    }
}

// Copies everything under one lock, so the window's fields all come from the same moment.
// Favourites and blocked users also travel on into the settings here.
void App::sync() {
    bool persist = false;
    {
        auto s = state->lock();
        // Tick comes here several times a second, and this spares copying whole lists when nothing
        // has changed.
        if (s->changes == seen_changes) return;
        seen_changes = s->changes;
        feed = s->feed;
        queue = s->queue;
        favourites = s->favourites;
        on_air = s->on_air;
        pinned = std::set<std::uint64_t>(s->pinned.begin(), s->pinned.end());
        statuses = s->statuses;
        filtered = s->filtered;
        poll_open = s->poll.open;
        poll_visible = s->poll.visible;
        const auto& options = s->poll.spec.options;
        // Sized by the options and not by the counts, so the window has one entry for each option.
        // An option without a count yet shows 0.
        poll_votes.assign(options.size(), 0);
        poll_percent.assign(options.size(), 0);
        const std::uint64_t total = s->poll.total();
        // The window's total is 32 bits wide and stops at its largest value instead of wrapping
        // round; the percentages below still use the full total.
        poll_total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
        for (std::size_t i = 0; i < options.size(); ++i) {
            poll_votes[i] = i < s->poll.counts.size() ? s->poll.counts[i] : 0;
            poll_percent[i] = poll::percent(poll_votes[i], total);
        }
        // Any counted change on air starts the automatic countdown again, so a change made just
        // before the deadline is not followed at once by another.
        if (s->air_changes != seen_air) {
            seen_air = s->air_changes;
            last_advance = now();
        }
        // Window copies of pictures follow the state, which keeps only those still in use.
        std::erase_if(avatars, [&](const auto& e) { return !s->avatars.contains(e.first); });
        // Both maps drop entries by the same test, so a handle and its picture leave together.
        std::erase_if(avatar_images, [&](const auto& e) { return !s->avatars.contains(e.first); });
        for (const auto& [url, avatar] : s->avatars) {
            // An avatar whose picture has not arrived is passed over and gets its turn in a later
            // copy. Known addresses keep the handle they have.
            if (!avatar.picture || avatars.contains(url)) continue;
            const auto& pic = avatar.picture;
            // The last argument is the length of a row in bytes at four bytes a pixel: a picture
            // 64 wide has rows of 256.
            avatars.emplace(url, kelvra_ui::ImageHandle::from_shared(pic, pic->data.data(), pic->width, pic->height,
                                                                     pic->width * 4));
            avatar_images.emplace(url, pic);
        }
        // These two lists can change in the state without a handler touching the settings, so they
        // are compared here and taken over when they differ.
        if (favourites_differ(s->favourites, saved.favourites) || s->rules.blocked_users != saved.blocked_users) {
            saved.favourites = s->favourites;
            saved.blocked_users = s->rules.blocked_users;
            persist = true;
        }
    }
    // Saved after the lock is released, so other holders of the state need not wait for it.
    if (persist) save();
}

// The copy comes first because it may move last_advance, from which the elapsed time below is
// counted.
void App::tick() {
    sync();
    if (auto_) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - last_advance).count();
        // Elapsed time is in whole seconds, so 9.9 counts as 9 and an interval of 10 is not yet
        // over. The test for a negative value must come before the cast, which would turn -1 into
        // a huge number.
        if (elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= saved.auto_secs) {
            {
                auto s = state->lock();
                // A pinned comment on air stays there. With an empty queue the step still runs
                // while something is on air; with neither there is nothing to do.
                if (!s->is_pinned_on_air() && (!s->queue.empty() || s->on_air)) s->next(saved.repeat);
            }
            // Set even when no step was taken, so the next try comes after another full interval
            // and not on every tick.
            last_advance = now();
            sync();
        }
    }
    if (notice && now() - notice->at > kNoticeFor) notice.reset();
}

std::string App::title() const { return fmt::format("Kelvra ({})", t("social.product")); }

// A tick every 250 milliseconds sets how finely the automatic step and the end of a notice are
// timed.
std::vector<kelvra_ui::Timer> App::subscription() const { return {kelvra_ui::Timer{250, Message{msg::Tick{}}}}; }

std::string App::overlay_url() const { return fmt::format("http://127.0.0.1:{}/overlay", saved.port); }
std::string App::poll_url() const { return fmt::format("http://127.0.0.1:{}/overlay/poll", saved.port); }
std::string App::api_url() const { return fmt::format("http://127.0.0.1:{}/api/current", saved.port); }

namespace {

// Made afresh for one message and visited with it; the overload for the message's type runs. A
// message type without an overload does not compile. An empty Task means there is nothing further
// to run.
struct Update {
    App& app;

    Task operator()(const msg::Tick&) {
        app.tick();
        return {};
    }
    Task operator()(const msg::Language& m) { return app.language_menu.update(m.message); }
    Task operator()(const msg::NewSource& m) {
        app.new_source = NewSourceForm{m.kind, {}};
        return {};
    }
    Task operator()(const msg::NewSourceField& m) {
        if (app.new_source && m.index < 2) app.new_source->fields[m.index] = m.text;
        return {};
    }
    Task operator()(const msg::AddSource&) {
        if (!app.new_source) return {};
        // Built before the form is reset, because it reads the form's fields.
        auto config = config_of(*app.new_source);
        app.new_source.reset();
        app.saved.sources.emplace_back(true, std::move(config));
        app.save();
        app.restart_sources();
        return {};
    }
    Task operator()(const msg::CancelNewSource&) {
        app.new_source.reset();
        return {};
    }
    Task operator()(const msg::SourceEnabled& m) {
        // An index past the end is ignored, as the list may have become shorter since the message
        // was made.
        if (m.index >= app.saved.sources.size()) return {};
        app.saved.sources[m.index].first = m.on;
        app.save();
        app.restart_sources();
        return {};
    }
    Task operator()(const msg::RemoveSource& m) {
        if (m.index >= app.saved.sources.size()) return {};
        app.saved.sources.erase(app.saved.sources.begin() + static_cast<std::ptrdiff_t>(m.index));
        app.save();
        app.restart_sources();
        return {};
    }
    Task operator()(const msg::Blocked& m) {
        // The lock is a temporary that ends with this statement, so it is not held during the save
        // below.
        app.state->lock()->rules.blocked = model::split_words(m.text);
        app.saved.blocked = m.text;
        app.save();
        return {};
    }
    Task operator()(const msg::OnlyKeywords& m) {
        app.state->lock()->rules.only_keywords = model::split_words(m.text);
        app.saved.only_keywords = m.text;
        app.save();
        return {};
    }
    Task operator()(const msg::AutoApprove& m) {
        app.state->lock()->rules.auto_approve = model::split_words(m.text);
        app.saved.auto_approve = m.text;
        app.save();
        return {};
    }
    Task operator()(const msg::Unblock& m) {
        // Only the state changes here; sync compares its blocked users with the saved ones and
        // stores the difference.
        app.state->lock()->unblock(m.index);
        return {};
    }
    Task operator()(const msg::ManualName& m) {
        app.manual_name = m.text;
        return {};
    }
    Task operator()(const msg::ManualText& m) {
        app.manual_text = m.text;
        return {};
    }
    Task operator()(const msg::SendManual&) {
        const auto text = trim(app.manual_text);
        if (text.empty()) return {};
        const auto name = trim(app.manual_name);
        model::Incoming in;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        // The clock in nanoseconds tells one manual comment from the next, and the prefix marks
        // where the id came from. A clock before the epoch gives 0.
        in.id = fmt::format("m:{}", ns > 0 ? ns : 0);
        in.author = name.empty() ? t("social.manual_default_name") : std::string(name);
        in.text = std::string(text);
        app.state->lock()->push(model::Platform::Manual, std::move(in));
        // The name stays for the next comment. The local text is a view into this string, so
        // clearing has to wait until it has been copied.
        app.manual_text.clear();
        return {};
    }
    Task operator()(const msg::Filter& m) {
        app.filter = m.text;
        return {};
    }
    Task operator()(const msg::ShowTab& m) {
        app.tab = m.tab;
        return {};
    }
    Task operator()(const msg::Op& m) {
        {
            auto s = app.state->lock();
            // The step to the next comment depends on this setting, so the saved value is put in
            // place before it runs.
            if (m.op == "next") s->repeat = app.saved.repeat;
            server::apply(*s, m.op, m.id);
        }
        // Called after the block above has released the lock, so the window shows the result
        // without waiting for a tick.
        app.sync();
        return {};
    }
    Task operator()(const msg::StartEdit& m) {
        // Searches the window's copy of the queue. If the comment has left it, the edit in
        // progress, if any, stays as it is.
        for (const auto& c : app.queue)
            if (c.id == m.id) {
                app.editing = Editing{c.id, c.text};
                break;
            }
        return {};
    }
    Task operator()(const msg::EditText& m) {
        if (app.editing) app.editing->text = m.text;
        return {};
    }
    Task operator()(const msg::SaveEdit&) {
        if (!app.editing) return {};
        const Editing e = std::move(*app.editing);
        app.editing.reset();
        app.state->lock()->edit(e.id, e.text);
        return {};
    }
    Task operator()(const msg::CancelEdit&) {
        app.editing.reset();
        return {};
    }
    Task operator()(const msg::AutoToggle& m) {
        app.auto_ = m.on;
        // Without this the countdown would run from an old moment, and switching on could bring a
        // step at the next tick.
        app.last_advance = app.now();
        return {};
    }
    Task operator()(const msg::AutoSecs& m) {
        // The running countdown is kept: with 12 seconds gone, going from 30 to 10 brings the step
        // at the next tick.
        app.saved.auto_secs = m.secs;
        app.save();
        return {};
    }
    Task operator()(const msg::Repeat& m) {
        app.saved.repeat = m.on;
        app.state->lock()->repeat = m.on;
        app.save();
        return {};
    }
    Task operator()(const msg::Copy& m) {
        app.notify(t("social.copied"));
        return Task::clipboard(m.text);
    }
    // The text is made before the dialog opens, so the file holds the list as it was when export
    // was asked for, however long the choice of a path takes.
    Task operator()(const msg::Export& m) {
        std::string csv;
        {
            auto s = app.state->lock();
            auto in_favourites = [&](const model::Comment& c) {
                return std::ranges::any_of(s->favourites, [&](const auto& f) { return f.id == c.id; });
            };
            switch (m.list) {
                case ExportList::Feed: csv = export_::to_csv(s->feed, in_favourites); break;
                case ExportList::Queue: csv = export_::to_csv(std::span(s->queue), in_favourites); break;
                case ExportList::Favourites:
                    csv = export_::to_csv(std::span(s->favourites), [](const model::Comment&) { return true; });
                    break;
            }
        }
        kelvra_ui::effect::FileDialog dialog{.mode = kelvra_ui::FileDialogMode::SaveFile,
                                             .title = t("social.export"),
                                             .filters = {{"CSV", {"csv"}}},
                                             .file_name = fmt::format("{}-{}.csv", t(export_word(m.list)), local_stamp())};
        // The callback owns the text because it runs after this handler has returned. No chosen
        // path becomes an empty optional, and ExportTo then does nothing.
        return Task::file_dialog(std::move(dialog), [csv = std::move(csv)](std::vector<std::string> paths) {
            return Message{msg::ExportTo{paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()), csv}};
        });
    }
    Task operator()(const msg::ExportTo& m) {
        if (!m.path) return {};
        // The job carries its own copies of path and text, as the message may be gone when it
        // runs. Its outcome returns as another message, so the notice is set by a handler.
        return Task::job([path = *m.path, csv = m.csv]() -> Message {
            if (auto r = kelvra::files::write_atomic(path, csv); !r) return msg::Exported{msg::exported::Failed{r.error().text()}};
            return msg::Exported{msg::exported::Saved{path}};
        });
    }
    Task operator()(const msg::Exported& m) {
        if (auto* saved = std::get_if<msg::exported::Saved>(&m.outcome))
            app.notify(tf("social.exported", {{"path", saved->path}}));
        else if (auto* failed = std::get_if<msg::exported::Failed>(&m.outcome))
            app.notify(tf("social.export_failed", {{"error", failed->error}}));
        return {};
    }
    Task operator()(const msg::Kind& m) {
        app.saved.style.kind = m.kind;
        return style();
    }
    Task operator()(const msg::Position& m) {
        app.saved.style.position = m.position;
        return style();
    }
    Task operator()(const msg::PlatformAccent& m) {
        app.saved.style.platform_accent = m.on;
        return style();
    }
    Task operator()(const msg::Swatch& m) {
        app.accent_hex = style::to_hex(m.rgb);
        app.set_style(m.rgb);
        return {};
    }
    Task operator()(const msg::AccentHex& m) {
        // Only text that parses changes the accent, but whatever was typed is kept in the field
        // below, so a half-written colour can be finished.
        if (auto rgb = style::parse_hex(m.text)) app.set_style(*rgb);
        app.accent_hex = m.text;
        return {};
    }
    Task operator()(const msg::ShowAvatar& m) {
        app.saved.style.show_avatar = m.on;
        return style();
    }
    Task operator()(const msg::ShowPlatform& m) {
        app.saved.style.show_platform = m.on;
        return style();
    }
    Task operator()(const msg::Size& m) {
        app.saved.style.size = m.value;
        return style();
    }
    Task operator()(const msg::TickerSpeed& m) {
        app.saved.style.ticker_speed = m.value;
        return style();
    }
    Task operator()(const msg::PollQuestion& m) {
        app.saved.poll.question = m.text;
        app.push_poll();
        return {};
    }
    Task operator()(const msg::PollLabel& m) {
        if (m.index >= app.saved.poll.options.size()) return {};
        app.saved.poll.options[m.index].label = m.text;
        app.push_poll();
        return {};
    }
    Task operator()(const msg::PollKeywords& m) {
        if (m.index >= app.saved.poll.options.size()) return {};
        app.saved.poll.options[m.index].keywords = m.text;
        app.push_poll();
        return {};
    }
    Task operator()(const msg::AddPollOption&) {
        auto& options = app.saved.poll.options;
        // Eight options is the limit; asking for a ninth changes nothing.
        if (options.size() >= 8) return {};
        // The current size is the place the new option will take: with two options it is 2.
        options.push_back(poll::PollSpec::option_for(options.size(), {}));
        app.push_poll();
        return {};
    }
    Task operator()(const msg::RemovePollOption& m) {
        auto& options = app.saved.poll.options;
        // With two options left the removal is refused, so this message cannot take a poll below
        // two.
        if (options.size() < 3 || m.index >= options.size()) return {};
        options.erase(options.begin() + static_cast<std::ptrdiff_t>(m.index));
        app.push_poll();
        return {};
    }
    Task operator()(const msg::PollOpen& m) { return poll_op(m.on ? "poll_open" : "poll_close"); }
    Task operator()(const msg::PollVisible& m) { return poll_op(m.on ? "poll_show" : "poll_hide"); }
    Task operator()(const msg::PollReset&) {
        {
            auto s = app.state->lock();
            s->poll.reset();
            // Counted by hand so that the sync below does not return early.
            ++s->changes;
        }
        app.sync();
        return {};
    }
    Task operator()(const msg::HideVotes& m) {
        app.saved.hide_votes = m.on;
        app.state->lock()->rules.hide_votes = m.on;
        app.save();
        return {};
    }
    Task operator()(const msg::Lan& m) {
        app.saved.lan = m.on;
        app.save();
        // The server receives this setting when it starts, so a change needs a new start.
        app.restart_server();
        return {};
    }

    // Shared ending for handlers that have already changed the saved style; it passes the style to
    // the state and saves it.
    Task style() {
        app.style_changed();
        return {};
    }
    Task poll_op(std::string_view op) {
        // The poll operations concern no comment, so the id is 0. The lock ends with this
        // statement, before sync takes it again.
        server::apply(*app.state->lock(), op, 0);
        app.sync();
        return {};
    }
};

}  // namespace

kelvra_ui::Task App::update(const Message& message) { return std::visit(Update{*this}, message); }

}  // namespace kelvra_4
