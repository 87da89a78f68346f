// The take column and the input tiles as element trees: found by key, read, and pressed as data.

#include <gtest/gtest.h>

#include "app/views.hpp"
#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
using engine::SourceKind;
using kelvra_ui::Button;
using kelvra_ui::Element;
using kelvra_ui::find_key;
using kelvra_ui::Msg;
using testing::boot;
using testing::ManualClock;

class Panels : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = boot(clock);
        ASSERT_TRUE(s);
        s->engine = engine::Engine::new_({320, 180, 30}, {});
    }
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }

    const Element& at(const Element& root, std::string_view key) {
        const Element* e = find_key(root, key);
        EXPECT_TRUE(e) << key;
        static const Element none = kelvra_ui::Space{};
        return e ? *e : none;
    }
    // The button under a key, through a tooltip around it.
    const Button* button(const Element& root, std::string_view key) {
        const Element* e = &at(root, key);
        if (auto* tip = e->as<kelvra_ui::Tooltip>()) e = tip->content.get();
        return e->as<Button>();
    }
    std::string tip_of(const Element& root, std::string_view key) {
        auto* tip = at(root, key).as<kelvra_ui::Tooltip>();
        return tip ? tip->tip : "";
    }
    std::optional<kelvra_ui::Color> highlight(const Element& root, std::string_view key) {
        auto* b = button(root, key);
        return b ? b->color : std::nullopt;
    }

    engine::InputInfo input(std::uint64_t id, SourceKind kind, std::string name = "In") {
        engine::InputInfo in;
        in.id = id;
        in.config = engine::InputConfig::new_(std::move(name), std::move(kind));
        return in;
    }

    ManualClock clock;
    std::unique_ptr<Studio> s;
};

// ---- transition panel

TEST_F(Panels, OnlyTheChosenKindIsHighlightedAndCutHighlightsNone) {
    s->settings.transition = engine::TransitionKind::Wipe;
    Element p = transition_panel(*s);
    for (auto key : {"kind-fade", "kind-slide", "kind-zoom", "kind-barn-door"}) EXPECT_FALSE(highlight(p, key)) << key;
    EXPECT_EQ(highlight(p, "kind-wipe"), view::kBlue);
    EXPECT_EQ(kelvra_ui::press(*button(p, "kind-zoom")), Msg(Message{msg::SetTransition{engine::TransitionKind::Zoom}}));

    s->settings.transition = engine::TransitionKind::Cut;
    p = transition_panel(*s);
    for (auto key : {"kind-fade", "kind-wipe", "kind-slide", "kind-zoom", "kind-barn-door"})
        EXPECT_FALSE(highlight(p, key)) << key;
}

TEST_F(Panels, TheDurationSliderClampsWhatItShowsAndSendsWholeMilliseconds) {
    const std::vector<std::pair<std::uint32_t, float>> cases{{800, 800}, {0, 100}, {5000, 3000}};
    for (auto [stored, shown] : cases) {
        s->settings.transition_ms = stored;
        const Element p = transition_panel(*s);
        const auto* slider = at(p, "duration").as<kelvra_ui::Slider>();
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->value, shown);
        EXPECT_EQ(slider->step, 50);
        EXPECT_EQ(at(p, "duration-label").as<kelvra_ui::Text>()->content, fmt::format("Duration: {} ms", stored));
        EXPECT_EQ(kelvra_ui::slide(at(p, "duration"), 1250.7f), Msg(Message{msg::SetTransitionMs{1250}}));
        EXPECT_EQ(kelvra_ui::slide(at(p, "duration"), -3.0f), Msg(Message{msg::SetTransitionMs{0}}));
    }
}

TEST_F(Panels, LoadedStingersPlayAndEmptyOnesAreInertWithTheirHint) {
    s->settings.stingers = {engine::StingerConfig{"/a.webm", 0.5f}, std::nullopt, engine::StingerConfig{"/b.webm", 0.5f}};
    s->mix.stinger = 2;
    const Element p = transition_panel(*s);
    for (std::size_t slot = 0; slot < 8; ++slot) {
        const auto key = fmt::format("stinger-{}", slot);
        const Button* b = button(p, key);
        ASSERT_TRUE(b) << key;
        EXPECT_EQ(kelvra_ui::texts(*b->content), std::vector<std::string>{fmt::format("S{}", slot + 1)});
        if (slot == 0 || slot == 2) {
            EXPECT_EQ(kelvra_ui::press(*b), Msg(Message{msg::Stinger{slot}})) << key;
            EXPECT_EQ(tip_of(p, key), "Play this stinger to the preview");
        } else {
            EXPECT_FALSE(kelvra_ui::press(*b)) << key;
            EXPECT_EQ(tip_of(p, key), "Empty stinger: choose a clip in Settings → Stingers");
        }
        EXPECT_EQ(b->color == view::kRed, slot == 2) << key;
    }
    EXPECT_EQ(highlight(p, "auto"), view::kRed);
    EXPECT_FALSE(button(p, "cut")->color);
    EXPECT_EQ(kelvra_ui::press(*button(p, "cut")), Msg(Message{msg::Cut{}}));

    s->mix.stinger.reset();
    EXPECT_FALSE(highlight(transition_panel(*s), "auto"));
    s->mix.transition = 0.4f;
    EXPECT_EQ(highlight(transition_panel(*s), "auto"), view::kRed);
}

TEST_F(Panels, TheTBarShowsProgressThenTheEnginesPositionThenItsOwn) {
    s->tbar = 0.3f;
    EXPECT_FLOAT_EQ(tbar_value(*s), 0.3f);
    s->mix.tbar = 0.6f;
    EXPECT_FLOAT_EQ(tbar_value(*s), 0.6f);
    s->mix.transition = 0.9f;
    EXPECT_FLOAT_EQ(tbar_value(*s), 0.9f);
    s->mix.transition = std::nanf("");
    EXPECT_EQ(tbar_value(*s), 0.0f);
    s->mix.transition = 1.5f;
    EXPECT_EQ(tbar_value(*s), 1.0f);

    const Element p = transition_panel(*s);
    const auto* slider = at(p, "tbar").as<kelvra_ui::Slider>();
    ASSERT_TRUE(slider);
    EXPECT_TRUE(slider->vertical);
    EXPECT_EQ(kelvra_ui::slide(at(p, "tbar"), 0.25f), Msg(Message{msg::TBar{0.25f}}));
    EXPECT_EQ(slider->on_release, Msg(Message{msg::TBarReleased{}}));
}

TEST_F(Panels, FadeToBlackIsRedWhileOn) {
    EXPECT_FALSE(highlight(transition_panel(*s), "ftb"));
    s->mix.ftb = true;
    const Element p = transition_panel(*s);
    EXPECT_EQ(highlight(p, "ftb"), view::kRed);
    EXPECT_EQ(kelvra_ui::press(*button(p, "ftb")), Msg(Message{msg::Ftb{}}));
}

// ---- tiles

kelvra_ui::Color border(const Element& tile) { return tile.as<kelvra_ui::Container>()->style.border_color; }

TEST_F(Panels, TheBorderIsRedOnProgramFirstThenGreenOnPreview) {
    const auto in = input(7, SourceKind::TestPattern{});
    s->mix.program = 7;
    s->mix.preview = 7;
    Element tile = input_tile(*s, 0, in);
    EXPECT_EQ(border(tile), view::kRed);
    EXPECT_EQ(highlight(tile, "live"), view::kRed);
    EXPECT_EQ(kelvra_ui::press(*button(tile, "live")), Msg(Message{msg::QuickPlay{7}}));
    EXPECT_EQ(kelvra_ui::press(*button(tile, "preview")), Msg(Message{msg::Preview{7}}));

    s->mix.program = 1;
    tile = input_tile(*s, 0, in);
    EXPECT_EQ(border(tile), view::kGreen);
    EXPECT_FALSE(highlight(tile, "live"));
    s->mix.preview = 1;
    EXPECT_EQ(border(input_tile(*s, 0, in)), kelvra_ui::Color::rgb8(52, 57, 69));
}

TEST_F(Panels, ASoundOnlyTileShowsAMicrophoneAndALevelAndNoPictureButtons) {
    auto in = input(4, SourceKind::Microphone{"Desk"});
    in.levels = {0.2f, 0.7f};
    const Element tile = input_tile(*s, 1, in);
    EXPECT_TRUE(kelvra_ui::find_text(tile, "🎤"));
    ASSERT_TRUE(find_key(tile, "level"));
    EXPECT_FLOAT_EQ(at(tile, "level").as<kelvra_ui::Meter>()->value, 0.7f);
    for (auto key : {"preview", "live", "overlay-0", "overlay-7"}) EXPECT_FALSE(find_key(tile, key)) << key;
    EXPECT_EQ(kelvra_ui::press(at(tile, "picture")), Msg(Message{msg::Preview{4}}));
    EXPECT_EQ(kelvra_ui::double_click(at(tile, "picture")), Msg(Message{msg::QuickPlay{4}}));

    const Element other = input_tile(*s, 0, input(5, SourceKind::Color{{1, 1, 1, 255}}));
    EXPECT_TRUE(kelvra_ui::find_text(other, "…"));
    EXPECT_TRUE(find_key(other, "overlay-7"));
}

TEST_F(Panels, StatusMarksFollowTheirFixedOrder) {
    auto c = engine::InputConfig::new_("x", SourceKind::TestPattern{});
    EXPECT_EQ(status_marks(c), "");
    auto chroma = c;
    chroma.effects.chroma.enabled = true;
    EXPECT_EQ(status_marks(chroma), "✨🟩");
    auto trigger = c;
    trigger.triggers.on_off.push_back(Action(engine::actions::variants::Cut{}));
    EXPECT_EQ(status_marks(trigger), "⚡");
    auto nudged = c;
    nudged.effects.view.x = 0.5009f;
    nudged.effects.blur = 0.5f;
    nudged.effects.view.crop = {0.001f, 0, 0, 0};
    EXPECT_EQ(status_marks(nudged), "") << "changes below the thresholds are no change";
    auto all = chroma;
    all.layers.push_back({});
    all.triggers = trigger.triggers;
    all.vavivorozud = true;
    EXPECT_EQ(status_marks(all), "✨🟩▣⚡⏺");
    auto zoomed = c;
    zoomed.effects.view.zoom = 1.5f;
    EXPECT_EQ(status_marks(zoomed), "✨");
}

TEST_F(Panels, AFileShowsItsPlayedFractionAndTheTimeLeft) {
    using std::chrono::nanoseconds;
    struct Case {
        std::optional<std::pair<nanoseconds, nanoseconds>> at;
        float fraction;
        std::string left;
    };
    const std::vector<Case> cases{
        {std::nullopt, 0.0f, "00:00:00"},
        {std::pair{nanoseconds(5s), nanoseconds(0)}, 0.0f, "00:00:00"},
        {std::pair{nanoseconds(12s), nanoseconds(10s)}, 1.0f, "00:00:00"},
        {std::pair{nanoseconds(5500ms), nanoseconds(1h + 2min + 5s)}, 5.5f / 3725.0f, "01:01:59"},
        {std::pair{nanoseconds(0), nanoseconds(200h)}, 0.0f, "200:00:00"},
    };
    for (const auto& c : cases) {
        auto in = input(3, SourceKind::File{"/a.mp4", true});
        in.position = c.at;
        const Element tile = input_tile(*s, 0, in);
        EXPECT_NEAR(at(tile, "seek").as<kelvra_ui::Slider>()->value, c.fraction, 1e-6);
        EXPECT_EQ(at(tile, "remaining").as<kelvra_ui::Text>()->content, c.left);
    }
    auto in = input(3, SourceKind::File{"/a.mp4", true});
    EXPECT_EQ(kelvra_ui::press(*button(input_tile(*s, 0, in), "play")), Msg(Message{msg::Play{3}}));
    in.playing = true;
    const Element tile = input_tile(*s, 0, in);
    EXPECT_EQ(kelvra_ui::press(*button(tile, "play")), Msg(Message{msg::Pause{3}}));
    EXPECT_EQ(kelvra_ui::press(*button(tile, "restart")), Msg(Message{msg::Restart{3}}));
    EXPECT_EQ(kelvra_ui::slide(at(tile, "seek"), 0.25f), Msg(Message{msg::Seek{3, 0.25f}}));
    EXPECT_FALSE(find_key(input_tile(*s, 0, input(3, SourceKind::TestPattern{})), "seek"));
}

TEST_F(Panels, TheItemRowCountsFromOneAndSteps) {
    auto in = input(9, SourceKind::Playlist{{"a.png"}, 8, true});
    in.items = std::pair<std::size_t, std::size_t>{0, 12};
    const Element tile = input_tile(*s, 0, in);
    EXPECT_EQ(at(tile, "items").as<kelvra_ui::Text>()->content, "1 / 12");
    EXPECT_EQ(kelvra_ui::press(*button(tile, "previous")), Msg(Message{msg::Step{9, -1}}));
    EXPECT_EQ(kelvra_ui::press(*button(tile, "next")), Msg(Message{msg::Step{9, 1}}));
}

TEST_F(Panels, OverlayButtonsLightOnlyWhileTheSlotIsOnAirWithThisInput) {
    const auto in = input(6, SourceKind::TestPattern{});
    s->mix.overlays[1] = {6, false};
    s->mix.overlays[2] = {6, true};
    s->mix.overlays[3] = {5, true};
    const Element tile = input_tile(*s, 0, in);
    for (std::size_t j = 0; j < 8; ++j) {
        const auto key = fmt::format("overlay-{}", j);
        EXPECT_EQ(highlight(tile, key) == view::kOrange, j == 2) << key;
        EXPECT_EQ(kelvra_ui::press(*button(tile, key)), Msg(Message{msg::Overlay{j, 6}}));
        EXPECT_EQ(tip_of(tile, key), fmt::format("Show on top of program as overlay {}", j + 1));
    }
}

TEST_F(Panels, RightToLeftMirrorsTheRowsButNotTheMiniSwitcher) {
    auto in = input(2, SourceKind::Color{{0, 0, 0, 255}}, "Mix");
    in.config.submix = engine::SubMix{{"A", "B", "C"}, 1};
    kelvra_i18n::choose(kAppId, "ar");
    const Element tile = input_tile(*s, 4, in);
    const Element& column = *kelvra_ui::children_of(tile).front();
    const Element& head = *kelvra_ui::children_of(column).front();
    const auto first = kelvra_ui::texts(*kelvra_ui::children_of(head).front());
    EXPECT_EQ(first, std::vector<std::string>{"✕"});
    EXPECT_EQ(kelvra_ui::texts(*kelvra_ui::children_of(head).back()), std::vector<std::string>{"5 "});
    EXPECT_EQ(kelvra_ui::texts(at(tile, "switcher")), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(highlight(tile, "source-1"), view::kBlue);
    EXPECT_EQ(kelvra_ui::press(*button(tile, "source-2")), Msg(Message{msg::SubMixSelect{2, 2}}));
}

TEST_F(Panels, TheGridHasOneTilePerInputNumberedByPosition) {
    s->inputs = {input(11, SourceKind::TestPattern{}, "One"), input(4, SourceKind::TestPattern{}, "Two")};
    s->inputs[1].error = "device not found: Cam";
    const auto tiles = input_tiles(*s);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].key, "tile-11");
    EXPECT_TRUE(kelvra_ui::find_text(tiles[1], "2 "));
    EXPECT_EQ(at(tiles[1], "error").as<kelvra_ui::Text>()->content, "device not found: Cam");
    EXPECT_EQ(kelvra_ui::press(*button(tiles[1], "edit")), Msg(Message{msg::Edit{4}}));
    EXPECT_EQ(kelvra_ui::press(*button(tiles[1], "remove")), Msg(Message{msg::Remove{4}}));
    EXPECT_TRUE(at(tiles[0], "name").as<kelvra_ui::Text>()->elide);
}

}  // namespace
}  // namespace kelvra_1
