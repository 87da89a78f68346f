/*
 * Holds the core loop of the titles window: it builds the starting state, takes in messages, picks
 * the timers and passes the result to the live feed. A message enters through `App::update`, which
 * sends it by type to an arm of `Dispatch` or to a `handlers::on` overload, then redraws the
 * preview and copies what is on air into `live`. Ticks take a shorter path that only ends finished
 * animations and redraws. `subscription` derives the timers from the same state, so an animation
 * keeps its fast tick until a tick clears it. `live` is shared with the feed server and is changed
 * only through its `update`.
 */
#include "app.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "background.hpp"
#include "handlers.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/text/engine.hpp"
#include "kelvra/media/title/presets.hpp"

namespace kelvra_5 {

using kelvra_ui::Task;

namespace {

constexpr float kMinZoom = 0.25f, kMaxZoom = 8.0f;

// Infinity ends at a bound, but NaN compares false with both and comes out unchanged, so the
// callers test for it.
float limit_zoom(float z) { return std::clamp(z, kMinZoom, kMaxZoom); }

// The font list for the inspector; an empty list when the job ends without one.
Task font_job() {
    // The last argument is the fallback: if the job throws, it goes through the same conversion
    // and `FontsLoaded` still arrives.
    return background::run([] { return kelvra_media::text::font_families(); },
                           [](std::vector<std::string> fonts) { return Message{msg::FontsLoaded{std::move(fonts)}}; },
                           std::vector<std::string>{});
}

}  // namespace

std::int32_t utc_offset_minutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // `tm_gmtoff` is in seconds east of UTC: 19800 gives 330, and -18000 gives -300.
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

std::pair<App, Task> App::new_(Clocks clocks, std::optional<std::uint16_t> feed_port) {
    kelvra_i18n::init(kAppId);

    App app;
    app.clocks = std::move(clocks);
    app.template_ = title::default_template();
    app.values = app.template_.default_values();
    // The server gets this same shared object, so it still sees the window's updates after `app`
    // has been moved out to the caller.
    app.live = std::make_shared<SharedLive>(Live{.template_ = app.template_, .values = app.values});
    // Bound here, before the window shows, so a port in use is always reported; the program runs on
    // without a feed.
    if (feed_port) {
        if (auto server = feed::Server::start(app.live, *feed_port)) {
            app.runtime = std::move(*server);
        } else {
            app.server_error = server.error().text();
            kelvra::log::get("kelvra_5")->warn("the live feed could not start: {}", *app.server_error);
        }
    }

    // One reading serves both data times, so their intervals count from start-up.
    const Instant now = app.clocks.steady();
    app.data.polled_at = now;
    app.data.stepped_at = now;
    app.settings = library::Settings::load();

    app.sync_values();
    // Gives the canvas a picture before the first message arrives.
    app.render();

    Task start = Task::batch({font_job(), Task::send(Message{msg::LibraryScan{}})});
    return {std::move(app), std::move(start)};
}

// Seconds on the injected steady clock, so a test that fixes the clock also controls each expiry
// measured here.
float App::since(Instant then) const {
    const Instant now = clocks.steady();
    if (then >= now) return 0.0f;  // an instant in the future waits instead of firing early
    return std::chrono::duration<float>(now - then).count();
}

// Replaces a notice still showing and starts its four seconds afresh.
void App::notify(std::string text) { notice = Notice{std::move(text), clocks.steady()}; }

std::string App::title() const {
    std::string name;
    // The file name wins over the template's own name. It is converted lossily because a native
    // name need not be valid UTF-8.
    if (path && path->has_filename())
        name = kelvra::unicode::lossy(path->filename().native());
    else
        name = template_.name;
    std::string out = "Kelvra (" + kelvra_i18n::t("titles.product") + ") \u2014 " + name;
    if (dirty) out += " \u2022";
    return out;
}

std::vector<kelvra_ui::Timer> App::subscription() const {
    std::vector<kelvra_ui::Timer> timers;
    const title::TimelineState tl = timeline();
    bool fast = false;
    if (tl.in) {
        const bool ticker = std::ranges::any_of(template_.layers, [](const tmpl::Layer& l) {
            return l.visible && std::holds_alternative<tmpl::Ticker>(l.kind);
        });
        // A running preview or take-off has to be listed here, because it is the tick that clears
        // `preview_at` and `taken_off_at` when their time is up.
        fast = ticker || preview_at || template_.needs_redraw(tl.in, tl.out) || taken_off_at;
    }
    // About 30 redraws a second for movement. A template that only has clocks gets four, so a
    // shown second is at most about a quarter of a second late.
    if (fast)
        timers.push_back({33, Message{msg::Tick{}}});
    else if (!template_.clock_fields().empty())
        timers.push_back({250, Message{msg::Tick{}}});
    // Independent of the redraw timer: both may run at once.
    if (data.source && (data.poll || data.auto_next)) timers.push_back({1000, Message{msg::DataTick{}}});
    return timers;
}

Task App::update(const Message& message) {
    if (std::holds_alternative<msg::Tick>(message)) {
        // `taken_at` outlives the take-off until the out-animation has ended; only then are both
        // instants dropped.
        if (taken_off_at && since(*taken_off_at) >= template_.out_duration()) {
            taken_off_at.reset();
            taken_at.reset();
        }
        if (preview_at) {
            // Holds the last picture a little after the animation: an out-animation of 0.5 s is
            // previewed for 1.1 s.
            const float limit = preview_out ? template_.out_duration() + 0.6f : template_.in_duration() + 0.3f;
            if (since(*preview_at) > limit) preview_at.reset();
        }
        render();
        return {};
    }

    // Done before the dispatch, so that a notice set by this very message is not measured against
    // the old one's time.
    if (notice && since(notice->at) > 4.0f) notice.reset();
    Task task = handle(message);
    render();

    // Copies are made before the lock and the replaced ones freed after it.
    std::optional<tmpl::Template> t;
    std::optional<tmpl::FieldValues> v;
    // Off air, the feed keeps the template and values it last had, so edits made then do not reach
    // a title that is still animating out.
    if (on_air) {
        t = template_;
        v = values;
    }
    live->update([&](Live& l) {
        if (t) {
            std::swap(l.template_, *t);
            std::swap(l.values, *v);
        }
        l.visible = on_air;
    });
    return task;
}

namespace {

// Made for a single visit. An overload for the exact message type is preferred to the template at
// the end, which catches the rest.
struct Dispatch {
    App& app;

    Task operator()(const msg::Language& m) { return app.language_menu.update(m.message); }
    Task operator()(const msg::Key& m) { return app.on_key(m.event); }

    Task operator()(const msg::LoadPreset& m) {
        auto all = title::presets();
        // An index past the end is ignored and leaves the current template as it is.
        if (m.index >= all.size()) return {};
        // Clears `dirty`, so the mark has to be set after this call.
        app.set_template(std::move(all[m.index].tmpl), std::nullopt);
        app.dirty = true;  // a preset is a new, unsaved template
        return {};
    }

    Task operator()(const msg::Rename& m) {
        app.template_.name = m.text;
        app.dirty = true;
        return {};
    }

    Task operator()(const msg::FontsLoaded& m) {
        app.fonts = m.fonts;
        return {};
    }

    Task operator()(const msg::EditorView& m) {
        // A zoom that is not a number keeps the current one.
        if (!std::isnan(m.zoom)) app.zoom = limit_zoom(m.zoom);
        // A view within a pixel and 0.01 of the fitted one counts as fitted: zoom 1.005 with a pan
        // of 0.4 gets a pan of exactly zero. A NaN pan fails these comparisons and is caught by
        // the finite checks below.
        const bool fitted = std::fabs(m.pan_x) < 1.0f && std::fabs(m.pan_y) < 1.0f && std::fabs(app.zoom - 1.0f) < 0.01f;
        if (fitted || !std::isfinite(m.pan_x) || !std::isfinite(m.pan_y))
            app.pan = {0.0f, 0.0f};
        else
            app.pan = {m.pan_x, m.pan_y};
        return {};
    }

    Task operator()(const msg::Zoom& m) {
        const float old = app.zoom;
        const float next = limit_zoom(old * m.factor);
        if (std::isnan(next)) return {};
        // Scales the pan by the zoom really applied, not by the factor asked for. From zoom 2, a
        // factor of 1.5 gives 3 and turns a pan of 40 into 60; at zoom 8 a further zoom in has
        // ratio 1 and moves nothing. `old` is not zero, because zoom is kept at 0.25 or more.
        app.pan = {app.pan[0] * next / old, app.pan[1] * next / old};
        app.zoom = next;
        return {};
    }

    Task operator()(const msg::ZoomFit&) {
        app.zoom = 1.0f;
        app.pan = {0.0f, 0.0f};
        return {};
    }

    Task operator()(const msg::ToggleGrid&) {
        app.grid = !app.grid;
        return {};
    }
    Task operator()(const msg::ToggleSnap&) {
        app.snap = !app.snap;
        return {};
    }
    Task operator()(const msg::ToggleSafeArea&) {
        app.safe_area = !app.safe_area;
        return {};
    }

    Task operator()(const msg::ShowLibrary& m) {
        app.show_library = m.show;
        // Scans only while the list is empty; items already found are shown as they are.
        if (m.show && app.library_items.empty()) return Task::send(Message{msg::LibraryScan{}});
        return {};
    }

    Task operator()(const msg::ShowTab& m) {
        app.right_tab = m.tab;
        return {};
    }

    Task operator()(const msg::PreviewIn&) { return preview(false); }
    Task operator()(const msg::PreviewOut&) { return preview(true); }

    // `taken_at` stays set until the out-animation ends, so a preview is also held back while a
    // title is leaving.
    Task preview(bool out) {
        // No local preview while a take is under way.
        if (app.taken_at)
            app.preview_at.reset();
        else
            app.preview_at = app.clocks.steady();
        app.preview_out = out;
        return {};
    }

    Task operator()(const msg::Take&) {
        app.on_air = !app.on_air;
        app.preview_at.reset();
        // The steady time drives the window's own animation; the wall time goes to the feed
        // through `live`.
        const auto now = app.clocks.steady();
        const std::int64_t wall = app.clocks.wall_ms();
        if (app.on_air) {
            app.taken_at = now;
            // Taking again during the out-animation must cancel it, or the next ticks would reach
            // its end and clear the new `taken_at`.
            app.taken_off_at.reset();
        } else {
            app.taken_off_at = now;
        }
        const bool on = app.on_air;
        app.live->update([&](Live& l) {
            if (on) {
                l.shown_at_ms = wall;
                l.hidden_at_ms.reset();
            } else {
                l.hidden_at_ms = wall;
            }
        });
        return {};
    }

    Task operator()(const msg::CopyText& m) {
        // Set when the clipboard task is handed back, not once it has run.
        app.notify(kelvra_i18n::t("titles.copied"));
        return Task::clipboard(m.text);
    }

    // Arms that live beside their subject; messages of parts not built yet do nothing.
    template <class Other>
    Task operator()(const Other& m) {
        // Decided at compile time for each message type: an `on` overload visible here that
        // accepts the message is enough to route it.
        if constexpr (requires { handlers::on(app, m); })
            return handlers::on(app, m);
        else
            return {};
    }
};

}  // namespace

// Neither redraws nor touches the feed's copy of the template; `update` does both after this
// returns.
Task App::handle(const Message& message) { return std::visit(Dispatch{*this}, message); }

void App::set_template(tmpl::Template t, std::optional<std::filesystem::path> p) {
    // Has to come first, while `template_` is still the one to go back to.
    checkpoint();  // loading a file or a preset can be undone
    template_ = std::move(t);
    dirty = false;
    path = std::move(p);
    // The index pointed into the old template's layers.
    selected.reset();
    // The order matters: defaults first, then the match with the template's fields, and last the
    // selected data row, which overwrites the fields it pairs with.
    values = template_.default_values();
    sync_values();
    apply_row();
}

}  // namespace kelvra_5
