// Title inputs: the simple title, the data title fed over HTTP, template files and the live template
// feed. Their threads hold the runtime weakly and only while they work, never while they sleep.
#include "title_inputs.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal.hpp"
#include "kelvra/core/clock.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/net/http_client.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/input/title_feeds.hpp"
#include "kelvra/media/input/title_render.hpp"
#include "kelvra/media/title/timeline.hpp"

namespace kelvra_media::input {

namespace {
// Orders a template's value change against its animation thread's picture hand-over; held only for a
// pointer compare and a slot swap.
std::mutex& template_values_lock() {
    static std::mutex m;
    return m;
}
}  // namespace

using frame::Frame;
using namespace std::chrono_literals;

namespace {

constexpr auto kRequestTime = 2s;
constexpr std::size_t kMaxBody = std::size_t{10} << 20;
constexpr auto kDataPause = 400ms;
constexpr auto kLivePause = 100ms;
constexpr auto kTick = 33ms;

std::shared_ptr<const Frame> shared(Frame f) { return std::make_shared<const Frame>(std::move(f)); }

std::shared_ptr<const Frame> transparent(const InputRuntime& self) {
    return shared(Frame::new_(self.width, self.height));
}

float secs_since(kelvra::SteadyClock::time_point since) {
    const auto d = kelvra::steady_now() - since;
    return d.count() < 0 ? 0.0f : std::chrono::duration<float>(d).count();
}

std::int64_t wall_ms() { return static_cast<std::int64_t>(kelvra::now_ms()); }

// A template file; errors read "<path>: <reason>".
kelvra::Result<tmpl::Template> load_template(const std::filesystem::path& path) {
    auto text = kelvra::files::read_all(path, tmpl::kMaxTemplateFileBytes);  // its errors name the path already
    if (!text) return std::unexpected(std::move(text.error()));
    auto t = tmpl::Template::from_json(*text);
    if (!t) return std::unexpected(std::move(t.error()).context(kelvra::unicode::lossy(path.native())));
    return t;
}

tmpl::FieldValues field_values(const std::map<std::string, std::string>& values) {
    return tmpl::FieldValues(values.begin(), values.end());
}

// One poll of a feed: the body of a successful answer, read as T.
template <typename T>
kelvra::Result<T> fetch(kelvra::net::HttpClient& client, const std::string& url,
                        kelvra::Result<T> (*read)(std::string_view)) {
    auto answer = client.get(url);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status >= 400) return kelvra::failf("HTTP status {}", answer->status);
    return read(answer->body);
}

kelvra::net::HttpClient feed_client() {
    return kelvra::net::HttpClient({.timeout = kRequestTime, .max_body = kMaxBody});
}

bool start_thread(std::string_view name, std::move_only_function<void()> body) {
    return spawn_counted(name, std::move(body));
}

// ---------------------------------------------------------------- data title

void poll_title(std::shared_ptr<StopFlag> stop, std::weak_ptr<InputRuntime> weak, std::string url,
                TitleLayout layout) {
    auto client = feed_client();
    std::optional<Data> last;
    while (!stop->raised()) {
        {
            auto self = weak.lock();
            if (!self) return;
            auto data = fetch<Data>(client, url, read_data);
            if (!data) {
                // The picture on air stays; only the error says something is wrong.
                self->error.set(data.error().text());
            } else {
                self->error.clear();
                if (!last || *last != *data) {
                    const auto spec = data_title_spec(*data, layout);
                    self->frame.put(spec ? shared(render(*spec, self->width, self->height)) : transparent(*self));
                    last = std::move(*data);
                }
            }
        }
        if (stop->sleep_for(kDataPause)) return;
    }
}

// ---------------------------------------------------------------- template

void run_template(std::shared_ptr<StopFlag> stop, std::weak_ptr<InputRuntime> weak,
                  kelvra::SteadyClock::time_point start, tmpl::Template title) {
    while (!stop->raised()) {
        {
            auto self = weak.lock();
            if (!self) return;
            const float t = secs_since(start);
            if (!title.needs_redraw(t, std::nullopt)) return;
            const auto values = self->template_values.get();
            static const tmpl::FieldValues kNone;
            auto picture = shared(title::render_timeline(title, values ? *values : kNone, self->width, self->height,
                                                          {t, std::nullopt, wall_ms()}));
            // Values edited while this picture was drawn win: a stale picture never replaces theirs.
            std::lock_guard lock(template_values_lock());
            if (self->template_values.get() == values) self->frame.put(std::move(picture));
        }
        if (stop->sleep_for(kTick)) return;
    }
}

// ---------------------------------------------------------------- live template

// The newest good record of the feed; written by the poll thread, read by the render thread.
struct LiveSlot {
    std::mutex lock;
    std::shared_ptr<const Live> record;
};

void poll_live(std::shared_ptr<StopFlag> stop, std::weak_ptr<InputRuntime> weak, std::string url,
               std::shared_ptr<LiveSlot> slot) {
    auto client = feed_client();
    while (!stop->raised()) {
        {
            auto self = weak.lock();
            if (!self) return;
            auto live = fetch<Live>(client, url, read_live);
            if (!live) {
                // The render thread goes on with the last good record, clocks and animations included.
                self->error.set(live.error().text());
            } else {
                self->error.clear();
                auto record = std::make_shared<const Live>(std::move(*live));
                std::lock_guard guard(slot->lock);
                slot->record = std::move(record);
            }
        }
        if (stop->sleep_for(kLivePause)) return;
    }
}

void render_live(std::shared_ptr<StopFlag> stop, std::weak_ptr<InputRuntime> weak, std::shared_ptr<LiveSlot> slot) {
    std::shared_ptr<const Live> last;
    std::optional<kelvra::SteadyClock::time_point> shown_at, hidden_at;
    bool cleared = true;  // the build stored a transparent picture
    while (!stop->raised()) {
        {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<const Live> record;
            {
                std::lock_guard guard(slot->lock);
                record = slot->record;
            }
            if (record) {
                // On- and off-air moments are when this thread sees them, not the feed's own times.
                if (record->visible && (!last || !last->visible)) {
                    shown_at = kelvra::steady_now();
                    hidden_at.reset();
                } else if (!record->visible && last && last->visible) {
                    hidden_at = kelvra::steady_now();
                }
                const std::optional<float> in = shown_at ? std::optional(secs_since(*shown_at)) : std::nullopt;
                const std::optional<float> out = hidden_at ? std::optional(secs_since(*hidden_at)) : std::nullopt;
                const bool changed = !last || (record != last && *record != *last);
                const bool redraw = record->title.needs_redraw(in, out);
                const auto draw = [&] {
                    self->frame.put(shared(title::render_timeline(record->title, record->values, self->width,
                                                                  self->height, {in, out, wall_ms()})));
                    cleared = false;
                };
                if (record->visible) {
                    if (changed || redraw) draw();
                } else if (hidden_at && redraw) {
                    draw();
                } else if (!cleared) {
                    self->frame.put(transparent(*self));
                    cleared = true;
                }
                last = std::move(record);
            }
        }
        if (stop->sleep_for(kTick)) return;
    }
}

kelvra::Result<void> no_thread() { return kelvra::fail("could not start the input's thread"); }

}  // namespace

// ---------------------------------------------------------------- feeds

kelvra::Result<Data> read_data(std::string_view body) { return kelvra::json::read<Data>(body); }

kelvra::Result<Live> read_live(std::string_view body) { return kelvra::json::read<Live>(body); }

std::optional<TitleSpec> data_title_spec(const Data& data, TitleLayout layout) {
    if (!data.visible || kelvra::unicode::trim(data.headline).empty()) return std::nullopt;
    TitleSpec spec;
    spec.headline = data.headline;
    spec.subline = data.subline;
    spec.layout = layout;
    if (data.accent) spec.accent_rgb = *data.accent;
    if (data.image_path && !data.image_path->empty()) spec.avatar = std::filesystem::path(*data.image_path);
    return spec;
}

// ---------------------------------------------------------------- builds

kelvra::Result<void> build_title(InputRuntime& self, const TitleSpec& spec) {
    self.set_title(spec);
    return {};
}

kelvra::Result<void> build_data_title(InputRuntime& self, const SourceKind::DataTitle& kind) {
    // Transparent, not black, until the feed has said what to show.
    self.frame.put(transparent(self));
    if (!start_thread("title-poll", [stop = self.stop, weak = self.weak_from_this(), url = kind.url, layout = kind.layout] {
            poll_title(stop, weak, url, layout);
        }))
        return no_thread();
    return {};
}

kelvra::Result<void> build_template(InputRuntime& self, const SourceKind::Template& kind) {
    auto title = load_template(kind.path);
    if (!title) return std::unexpected(std::move(title.error()));
    auto values = std::make_shared<const tmpl::FieldValues>(field_values(kind.values));
    self.template_values.put(values);
    const auto start = kelvra::steady_now();
    self.frame.put(shared(title::render_timeline(*title, *values, self.width, self.height, {0.0f, std::nullopt, wall_ms()})));

    bool moving = false;
    for (const tmpl::Layer& layer : title->layers)
        if (layer.visible && (std::holds_alternative<tmpl::Ticker>(layer.kind) ||
                              std::holds_alternative<tmpl::Clock>(layer.kind)))
            moving = true;
    // A title that never moves is drawn once and costs nothing afterwards.
    if (!moving && !(title->in_duration() > 0.0f)) return {};
    if (!start_thread("title-anim", [stop = self.stop, weak = self.weak_from_this(), start, t = std::move(*title)]() mutable {
            run_template(stop, weak, start, std::move(t));
        }))
        return no_thread();
    return {};
}

kelvra::Result<void> build_template_live(InputRuntime& self, const SourceKind::TemplateLive& kind) {
    self.frame.put(transparent(self));
    auto slot = std::make_shared<LiveSlot>();
    if (!start_thread("live-poll", [stop = self.stop, weak = self.weak_from_this(), url = kind.url, slot] {
            poll_live(stop, weak, url, slot);
        }))
        return no_thread();
    if (!start_thread("live-render", [stop = self.stop, weak = self.weak_from_this(), slot] { render_live(stop, weak, slot); })) {
        // The poll thread alone would only fetch; end it too.
        self.stop->raise();
        return no_thread();
    }
    return {};
}

// ---------------------------------------------------------------- runtime operations

void InputRuntime::set_title(const TitleSpec& spec) { frame.put(shared(render(spec, width, height))); }

void InputRuntime::set_template_values(const std::filesystem::path& path,
                                       const std::map<std::string, std::string>& values) {
    auto title = tmpl::Template::load(path);
    if (!title) return;  // the picture on air stays
    auto shared_values = std::make_shared<const tmpl::FieldValues>(field_values(values));
    auto picture = shared(title::render_timeline(*title, *shared_values, width, height, {std::nullopt, std::nullopt, wall_ms()}));
    // A running animation thread draws these from its next tick on.
    std::lock_guard lock(template_values_lock());
    template_values.put(shared_values);
    frame.put(std::move(picture));
}

}  // namespace kelvra_media::input
