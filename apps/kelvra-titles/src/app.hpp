#pragma once
// The titles window's whole state, `App`, and the functions the window runs it with: start-up, the update
// step, the dispatch, the timers, the window title and the preview. Everything here runs on the window's
// thread; the only state shared with another thread is `live`.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data.hpp"
#include "edit.hpp"
#include "feed/feed.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/element.hpp"
#include "kelvra/ui/task.hpp"
#include "library/library.hpp"
#include "live.hpp"
#include "message.hpp"

namespace kelvra_5 {

namespace tmpl = kelvra_media::tmpl;
namespace title = kelvra_media::title;

inline constexpr std::string_view kAppId = "kelvra-5";

// Where the clocks come from; tests put fixed instants here.
struct Clocks {
    using Instant = std::chrono::steady_clock::time_point;
    std::function<Instant()> steady = [] { return std::chrono::steady_clock::now(); };
    std::function<std::int64_t()> wall_ms = [] { return tmpl::now_ms(); };
};

// The change the newest undo snapshot stands before, so that more of the same needs no new snapshot.
namespace run {
struct Property {
    std::size_t layer = 0;
    std::size_t variant = 0;  // index of the `edit::Edit` variant
    bool operator==(const Property&) const = default;
};
struct Geometry {
    std::size_t layer = 0;
    bool operator==(const Geometry&) const = default;
};
}  // namespace run
using EditRun = std::variant<std::monostate, run::Property, run::Geometry>;

struct Notice {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

struct App {
    using Instant = std::chrono::steady_clock::time_point;

    kelvra_ui::LanguageMenu language_menu{kAppId};
    tmpl::Template template_;
    // The template file the editor is bound to.
    std::optional<std::filesystem::path> path;
    // The picture on the canvas, from the last `render`.
    std::optional<kelvra_ui::ImageHandle> preview;
    // Field name to value; a clock field holds a clock value.
    tmpl::FieldValues values;
    std::shared_ptr<SharedLive> live;
    // Whole-template snapshots, oldest first (at most 100), and the redo path, newest last.
    std::vector<tmpl::Template> undo;
    std::vector<tmpl::Template> redo;
    // The colour-code texts of the inspector.
    std::map<edit::ColorTarget, std::string> hex;
    std::optional<Notice> notice;
    // Why the live feed could not start.
    std::optional<std::string> server_error;
    std::optional<tmpl::Layer> clipboard;
    std::vector<std::string> fonts;
    library::Settings settings;
    std::vector<LibraryItem> library_items;
    Data data;
    std::optional<std::size_t> selected;
    EditRun edit_run;
    bool dirty = false;
    bool dragging = false;
    bool on_air = false;
    std::optional<Instant> taken_at;
    std::optional<Instant> taken_off_at;
    std::optional<Instant> preview_at;
    bool preview_out = false;
    // 1 = the canvas fitted to its area; kept in 0.25 .. 8.
    float zoom = 1.0f;
    // Canvas offset in screen pixels.
    std::array<float, 2> pan{0.0f, 0.0f};
    bool grid = false;
    bool snap = true;
    bool safe_area = false;
    bool show_library = false;
    bool library_loading = false;
    bool exporting = false;
    // 0 Layer, 1 Play out, 2 Data.
    std::uint8_t right_tab = 1;
    Clocks clocks;
    // The live feed's listener and worker; none when it could not start. Declared last so that it is
    // dropped first: the worker is joined before anything else goes.
    std::unique_ptr<feed::Server> runtime;

    // Start-up: the state and the start task (the font job and a first library scan). The feed listens
    // on `feed_port` (0: any free port; none: no feed at all, for tests that need none).
    static std::pair<App, kelvra_ui::Task> new_(Clocks clocks = {},
                                                std::optional<std::uint16_t> feed_port = feed::kPort);

    // One update step: expiries, the dispatch, the redraw and the copy into `live`.
    kelvra_ui::Task update(const Message& message);
    // The dispatch of every message but `Tick`.
    kelvra_ui::Task handle(const Message& message);
    // The timers the window runs now: a 33 ms or 250 ms `Tick` and the 1 s `DataTick`, or none.
    std::vector<kelvra_ui::Timer> subscription() const;
    // A key that no widget took.
    kelvra_ui::Task on_key(const kelvra_ui::KeyEvent& event);
    // Sets the status-line notice.
    void notify(std::string text);
    std::string title() const;

    // Makes a template the edited one (an undo step), bound to `path` or to no file.
    void set_template(tmpl::Template t, std::optional<std::filesystem::path> path);
    // Records the current template as an undo step.
    void checkpoint();
    // An undo step unless a run of this edit variant on this layer is going on; then that run goes on.
    void continuous_checkpoint(std::size_t layer, std::size_t variant);
    // The same for typed positions and arrow nudges of one layer.
    void geometry_checkpoint(std::size_t layer);
    // Ctrl+Z and Ctrl+Y: the template only; the selection stays while it is in range, `dirty` as it was.
    void undo_step();
    void redo_step();
    // Appends a layer on top, selects it and shows its inspector (an undo step).
    void add_layer(tmpl::Layer layer);
    // Inserts a pasted copy 20 px right and down, named "<name> copy", on top and selected (an undo step).
    void paste_layer(tmpl::Layer layer);
    // The colour-code texts of the selected layer's colours.
    void reset_hex();
    // The selected layer, when one is selected and exists.
    tmpl::Layer* selected_layer();
    // Brings `values` in line with the template's fields.
    void sync_values();
    // Carries out a clock command on the clock value of field `name`.
    void clock_now(const std::string& name, const ClockCommand& command);
    // Writes the selected data row into the fields it pairs with; clock fields are never touched.
    void apply_row();
    // Starts a background load of the connected source; no task while disconnected.
    kelvra_ui::Task data_load(bool keep_row);

    // The whole window, rebuilt after every message.
    kelvra_ui::Element view_app() const;
    // The Play out tab: an editor per field, then the feed address, its Copy button and the feed's error.
    kelvra_ui::Element playout() const;
    // The clock of field `name` as the first Clock layer bound to it shows it, with its controls.
    kelvra_ui::Element clock_controls(const std::string& name, const std::string& value) const;
    // The Layer tab: the inspector of the selected layer.
    kelvra_ui::Element properties() const;
    // One colour of a layer: swatches, a colour-code box and an opacity slider; empty when the layer's
    // kind has no such colour.
    kelvra_ui::Element color_controls(const tmpl::Layer& layer, edit::ColorTarget target, std::string label) const;
    // The text look of a Text, Ticker or Clock layer; empty for other kinds.
    kelvra_ui::Element text_style_controls(const tmpl::Layer& layer) const;

    // Draws the preview into `preview`.
    void render();
    // Where the in- and out-animations stand now.
    title::TimelineState timeline() const;

private:
    float since(Instant then) const;
};

// Minutes east of UTC of the local time zone now.
std::int32_t utc_offset_minutes();

}  // namespace kelvra_5
