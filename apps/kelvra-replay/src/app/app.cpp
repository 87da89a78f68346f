/*
 * Builds the replay window's state at start, keeps it in step with the engine and writes it back
 * to the settings file. boot turns the saved record into a running engine; from then on tick pulls
 * the engine's monitor snapshot and output list into App. Camera changes go the other way: they
 * reach the engine first, and persist reads its list back into the record before save writes it.
 */
#include "app/app.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/devices.hpp"

namespace kelvra_3::app {

namespace {

// Empty text counts as blank too, so an address that was never set also gets its default in boot.
bool blank(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

constexpr Rgba rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

kelvra_ui::ImageHandle picture(const replay::FrameRef& frame) {
    if (!frame) return {};
    return kelvra_ui::ImageHandle::from_rgba(frame->width, frame->height,
                                             std::vector<std::uint8_t>(frame->data.begin(), frame->data.end()));
}

}  // namespace

App App::boot(Options options) {
    if (options.init_language) kelvra_i18n::init(kAppId);
    Saved saved = load(options.path);
    if (blank(saved.output_url)) saved.output_url = kDefaultOutputA;
    if (blank(saved.output_url_b)) saved.output_url_b = kDefaultOutputB;
    // Braces evaluate their items from left to right, so the engine reads saved.settings before
    // saved is moved into the App.
    App app{replay::ReplayEngine::new_(saved.settings, std::move(options.engine)), std::move(saved)};
    app.writer = saved_writer(options.path);
    app.now = std::move(options.clock);
    app.devices = options.devices ? std::move(options.devices)
                                  : DeviceLister([](std::string_view c) { return kelvra_media::input::devices::list(c); });
    app.engine.set_two_channels(app.saved.two_channels);
    // Beyond eight the engine refuses them; they leave the file at the next save.
    for (const auto& [name, kind] : app.saved.cameras) app.engine.add_camera(name, kind);
    return app;
}

void App::tick() {
    // The device monitor starts in the background; an add-camera dialog opened before it knew any
    // camera fills as soon as it does.
    if (auto* add = dialog ? std::get_if<dialog::AddCamera>(&*dialog) : nullptr; add && add->video.empty())
        add->video = devices(kelvra_media::input::devices::kVideoSource);
    replay::Monitor m = engine.monitor();
    // An unchanged sequence number means the same snapshot, so the images are not built again on
    // every tick.
    if (m.seq != monitor_seq) {
        monitor_seq = m.seq;
        for (std::size_t ch = 0; ch < 2; ++ch) channel_previews[ch] = picture(m.channels[ch]);
        for (const auto& [id, frame] : m.cameras) camera_previews[id] = picture(frame);
        // Previews of cameras that have left the snapshot would otherwise stay in the map.
        std::erase_if(camera_previews, [&](const auto& entry) { return !m.cameras.contains(entry.first); });
        camera_levels = std::move(m.levels);
        channel_levels = m.channel_levels;
    }
    if (notice && now() - notice->shown > kNoticeFor) notice.reset();
    const auto listed = engine.outputs();
    for (auto& id : output_ids) {
        if (id && std::ranges::none_of(listed, [&](const replay::OutputInfo& o) { return o.id == *id; })) id.reset();
    }
}

void App::notify(std::string text) { notice = Notice{std::move(text), now()}; }

std::pair<std::string, Rgba> App::mode(std::size_t ch) const {
    const replay::PlayState s = engine.play_state(ch);
    if (s.live) return {kelvra_i18n::t("replay.live"), rgb(34, 180, 90)};
    if (s.playing) {
        // A speed of 0.5 is shown as "50%".
        const std::string speed = fmt::format("{:.0f}%", static_cast<double>(s.speed) * 100.0);
        return {kelvra_i18n::tf(s.playlist ? "replay.playing_list" : "replay.replaying", {{"speed", speed}}),
                rgb(224, 48, 58)};
    }
    return {kelvra_i18n::t("replay.paused"), rgb(240, 160, 32)};
}

void App::add_camera(std::string name, kelvra_media::input::SourceKind kind) {
    // A refused camera still closes the dialog. It does not reach the file, because persist takes
    // the list from the engine.
    if (!engine.add_camera(std::move(name), std::move(kind))) notify(kelvra_i18n::t("replay.max_cameras"));
    dialog.reset();
    persist();
}

void App::persist() {
    saved.cameras = engine.camera_configs();
    save();
}

void App::save() {
    if (writer) app::save(saved, *writer);
}

}  // namespace kelvra_3::app
