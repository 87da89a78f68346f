// Saving an input's configuration: which changes restart its runtime and which take effect in place.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine_rig.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/media/template/model.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Returns a copy that the caller can edit and pass back to update_input. An unknown id fails the
// test and gives a default configuration.
InputConfig config_of(Engine& e, std::uint64_t id) {
    for (auto& info : e.inputs())
        if (info.id == id) return info.config;
    ADD_FAILURE() << "no input " << id;
    return {};
}

TEST(EngineUpdate, MixSettingsEffectsAndLayersKeepTheRuntime) {
    auto e = Engine::new_(rig::kCanvas, {});
    auto id = e.add_input(rig::color("Red"));
    // Holding this pointer keeps the old runtime alive, so a replacement could not reuse its
    // address and pass as the same one.
    auto before = e.runtime(id);

    // Everything except the source kind is changed below, from levels to the name. The change goes
    // in as a single update.
    auto cfg = config_of(e, id);
    cfg.volume = 0.3f;
    cfg.muted = true;
    cfg.buses = 0b110;
    cfg.overlay_position = OverlayPosition::BottomLeft;
    cfg.effects.color.enabled = true;
    cfg.effects.color.brightness = 0.2f;
    cfg.audio_fx.gain_db = 6.0f;
    cfg.layers = {LayerConfig{"Logo", {0.8f, 0.05f, 0.15f, 0.15f}}};
    cfg.submix = SubMix{{"A", "B"}, 1};
    cfg.name = "Renamed";
    e.update_input(id, cfg);

    EXPECT_EQ(e.runtime(id), before);
    // The same pointer alone would not be enough: the runtime must not have been told to stop
    // either.
    EXPECT_FALSE(before->stop_flag()->raised());
    EXPECT_EQ(config_of(e, id), cfg);
}

TEST(EngineUpdate, ANewSourceRestartsTheRuntimeKeepingIdPlaceAndLevels) {
    auto dir = rig::temp_dir("update");
    // Real files, because a restarted file input opens its path.
    rig::make_clip(dir / "one.mkv", 2.0);
    rig::make_clip(dir / "two.mkv", 2.0);
    auto e = Engine::new_(rig::kCanvas, {});
    auto first = e.add_input(rig::color("First"));
    auto id = e.add_input(rig::file("Clip", dir / "one.mkv"));
    auto last = e.add_input(rig::color("Last"));
    // The clip stands at index 1, between the two colour inputs. Levels set by hand make it
    // visible whether a restart carries them over or resets them.
    e.shared()->inputs.lock()->at(1).levels = Levels{0.25f, 0.5f};
    auto old = e.runtime(id);
    EXPECT_FALSE(old->looping.load());

    struct Case {
        const char* what;
        SourceKind kind;
        bool looping;
    };
    // Each row starts from the configuration the previous one left. The second keeps the path
    // two.mkv, so the looping flag is the sole difference that can cause its restart.
    for (const auto& c : {Case{"another path", SourceKind::File{dir / "two.mkv", false}, false},
                          Case{"looping switched on", SourceKind::File{dir / "two.mkv", true}, true},
                          Case{"another kind", SourceKind::TestPattern{}, false}}) {
        SCOPED_TRACE(c.what);
        auto cfg = config_of(e, id);
        cfg.kind = c.kind;
        e.update_input(id, cfg);
        auto now = e.runtime(id);
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now, old);
        // The test still holds the replaced runtime, so its flag can be read after the engine has
        // let go of it.
        EXPECT_TRUE(old->stop_flag()->raised()) << "the old runtime is shut down";
        EXPECT_EQ(now->looping.load(), c.looping);
        EXPECT_EQ(config_of(e, id).kind, c.kind);
        auto infos = e.inputs();
        ASSERT_EQ(infos.size(), 3u);
        // The order matters as much as the ids: the restarted input must stay in the middle and
        // not move to the end.
        EXPECT_EQ(infos[0].id, first);
        EXPECT_EQ(infos[1].id, id);
        EXPECT_EQ(infos[2].id, last);
        EXPECT_EQ(infos[1].levels, (Levels{0.25f, 0.5f}));
        // The next row has to be compared with the newest runtime. Against the first one, a
        // missing restart would go unnoticed.
        old = now;
    }
    // The same source again keeps the runtime.
    e.update_input(id, config_of(e, id));
    EXPECT_EQ(e.runtime(id), old);
}

// What a freshly started runtime of this kind draws first, to compare an in-place redraw against.
kelvra_media::frame::Frame first_picture(const SourceKind& kind) {
    // Started at the canvas size, because frames of different sizes could not compare equal.
    auto rt = kelvra_media::input::InputRuntime::start(kind, rig::kCanvas.width, rig::kCanvas.height);
    // Taken without waiting, so this suits kinds that have a picture as soon as they start, such
    // as titles and templates. The pointer keeps the frame alive through the shutdown.
    auto frame = rt->newest_frame();
    rt->shutdown();
    if (!frame) {
        ADD_FAILURE() << "no picture from a fresh runtime";
        return {};
    }
    return *frame;
}

TEST(EngineUpdate, ANewTitleTextRedrawsInPlace) {
    kelvra_media::input::TitleSpec spec;
    spec.headline = "Ada Lovelace";
    auto e = Engine::new_(rig::kCanvas, {});
    auto id = e.add_input(InputConfig::new_("Name", SourceKind{spec}));
    auto rt = e.runtime(id);
    ASSERT_NE(rt->newest_frame(), nullptr);
    // Copies the picture itself, so the comparison below is about pixels and not about which frame
    // object is the newest.
    const auto before = *rt->newest_frame();

    spec.headline = "Grace Hopper";
    spec.layout = kelvra_media::input::TitleLayout::Centered;
    auto cfg = config_of(e, id);
    cfg.kind = SourceKind{spec};
    // The new picture is checked straight afterwards without a wait, so the redraw must be
    // complete when this call returns.
    e.update_input(id, cfg);

    EXPECT_EQ(e.runtime(id), rt);
    EXPECT_FALSE(rt->stop_flag()->raised()) << "a title change is no restart";
    ASSERT_NE(rt->newest_frame(), nullptr);
    EXPECT_NE(*rt->newest_frame(), before);
    // Being different is not enough: matching a fresh runtime shows that nothing of the old text
    // or layout is left behind.
    EXPECT_EQ(*rt->newest_frame(), first_picture(SourceKind{spec}));
    EXPECT_EQ(config_of(e, id).kind, cfg.kind);
}

TEST(EngineUpdate, TemplateValuesChangeInPlaceAndANewTemplateFileRestarts) {
    namespace tmpl = kelvra_media::tmpl;
    tmpl::Template t;
    t.name = "lower third";
    tmpl::Layer box;
    box.name = "box";
    // The layers are laid out in 1920x1080 coordinates although the canvas here is 320x180.
    box.bounds = {0, 0, 1920, 1080};
    tmpl::Rect rect;
    rect.color = {20, 40, 160, 255};
    box.kind = rect;
    tmpl::Layer name;
    name.name = "name";
    name.bounds = {100, 60, 1200, 200};
    tmpl::Text text;
    // This is the key that the values map uses below. Without a match, "Ada" and "Bob" would draw
    // the same picture and the test would fail.
    text.field = "name";
    text.text = "Name";
    text.size = 120;
    text.color = {255, 255, 255, 255};
    name.kind = text;
    t.layers = {box, name};
    auto dir = rig::temp_dir("templates");
    // Both files hold the same template, so the restart at the end comes from the path alone.
    ASSERT_TRUE(t.save(dir / "one.kvtitle"));
    ASSERT_TRUE(t.save(dir / "two.kvtitle"));

    auto e = Engine::new_(rig::kCanvas, {});
    auto id = e.add_input(InputConfig::new_("Lower third", SourceKind::Template{dir / "one.kvtitle", {{"name", "Ada"}}}));
    auto rt = e.runtime(id);
    ASSERT_NE(rt->newest_frame(), nullptr);
    const auto ada = *rt->newest_frame();

    auto cfg = config_of(e, id);
    // Same path with another value, so the source stays and its content changes.
    cfg.kind = SourceKind::Template{dir / "one.kvtitle", {{"name", "Bob"}}};
    e.update_input(id, cfg);
    EXPECT_EQ(e.runtime(id), rt);
    EXPECT_FALSE(rt->stop_flag()->raised()) << "new values are no restart";
    ASSERT_NE(rt->newest_frame(), nullptr);
    EXPECT_NE(*rt->newest_frame(), ada);
    EXPECT_EQ(*rt->newest_frame(), first_picture(cfg.kind));
    EXPECT_EQ(config_of(e, id).kind, cfg.kind);

    // Another file is another source.
    cfg.kind = SourceKind::Template{dir / "two.kvtitle", {{"name", "Bob"}}};
    e.update_input(id, cfg);
    EXPECT_NE(e.runtime(id), rt);
    EXPECT_TRUE(rt->stop_flag()->raised());
}

TEST(EngineUpdate, AnUnknownIdChangesNothing) {
    auto e = Engine::new_(rig::kCanvas, {});
    auto id = e.add_input(rig::color("A"));
    auto before = e.input_configs();
    // No input has this id yet. The update must neither add one nor touch the existing input, so
    // the whole list is compared.
    e.update_input(id + 10, rig::color("B"));
    EXPECT_EQ(e.input_configs(), before);
}

}  // namespace
