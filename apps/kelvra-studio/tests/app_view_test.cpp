// The main window and output windows as element trees: found by key and text, pressed as data.

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/helpers.hpp"
#include "view/tiles.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
using kelvra_ui::Element;
using kelvra_ui::find_key;
using kelvra_ui::find_text;
using testing::boot;
using testing::ManualClock;

// Gives each test a freshly booted studio on a clock the test holds. A test first sets fields of
// the studio by hand and then builds the element tree, because the checks read the tree as it was
// when view_app() or view() returned.
class StudioView : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before boot(), so the settings are in place when the studio starts.
        testing::write_settings(R"({"video": {"width": 1280, "height": 720, "fps": 30}})");
        s = boot(clock);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use s without
        // checking it again.
        ASSERT_TRUE(s);
        // The pictures of these tests are set by hand: an engine without a mixer thread leaves them alone.
        s->engine = engine::Engine::new_({1280, 720, 30}, {});
    }
    // The language is chosen per app id through a free function, not through the studio, so it
    // would outlast s. TearDown also runs after a failed ASSERT, which keeps a test that picks
    // another language from changing the texts the next one looks for.
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }

    // Collects the keys of a row's children in layout order. Children without a key are skipped,
    // so unkeyed elements between the panels don't affect the comparison.
    std::vector<std::string> keys_in_order(const Element& row) {
        std::vector<std::string> keys;
        for (const auto* c : kelvra_ui::children_of(row))
            if (!c->key.empty()) keys.push_back(c->key);
        return keys;
    }
    // The key sits on a holder whose first child is the row itself. The result is a reference into
    // root's tree, so the caller must keep root in a variable for as long as it uses the row.
    const Element& row_of(const Element& root, std::string_view key) {
        const Element* holder = find_key(root, key);
        EXPECT_TRUE(holder) << key;
        return *kelvra_ui::children_of(*holder).front();
    }

    // Declared before s, so it is built first and destroyed after the studio that was booted with
    // it.
    ManualClock clock;
    std::unique_ptr<Studio> s;
};

TEST_F(StudioView, TheStatusTextShowsTheEnginesFormatAndRoundedMeasurements) {
    // The measured 29.97 is shown as 30 and 3.96 ms as 4.0, while "30p" belongs to the format, not
    // to the measurement. With dropped at 0 the expected text has no part for it.
    s->stats = engine::EngineStats{.dropped = 0, .fps = 29.97f, .tick_ms = 3.96f};
    const Element v = s->view_app();
    const Element* status = find_key(v, "status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->as<kelvra_ui::Text>()->content, "1280×720 30p · 30 fps · 4.0 ms");
}

TEST_F(StudioView, TheAlertButtonCountsAlertsAndOpensTheirTab) {
    // Without alerts the button is absent from the tree, not merely showing a zero.
    EXPECT_FALSE(find_key(s->view_app(), "alerts"));
    // Three different kinds, so the count of 3 below covers alerts of any of these kinds together.
    for (auto kind : {"clip", "ftb", "output"}) s->alerts.push_back(Alert{"x", clock.at, kind});
    const Element v = s->view_app();
    const Element* button = find_key(v, "alerts");
    ASSERT_TRUE(button);
    EXPECT_TRUE(find_text(*button, "⚠ 3"));
    // press() hands back the message the button would send and doesn't carry it out, so the studio
    // is unchanged and the message can be compared as a value.
    EXPECT_EQ(kelvra_ui::press(*button), kelvra_ui::Msg(Message{msg::SidePanel{SidePanel::Alerts}}));
}

TEST_F(StudioView, TheTopBarButtonsSendTheirMessages) {
    const Element v = s->view_app();
    struct Case {
        std::string_view key;
        Message sent;
    };
    // Each key is pressed in the one tree built above; no message is handled in between, so the
    // order of the cases doesn't matter.
    const Case cases[] = {
        {"window-multiview", msg::OpenWindow{OutWindow::MultiView}},
        {"project-open", msg::OpenProject{}},
        {"project-save", msg::SaveProject{}},
        {"settings", msg::OpenSettings{}},
        {"add-input", msg::OpenAddInput{}},
    };
    for (const auto& c : cases) {
        const Element* e = find_key(v, c.key);
        ASSERT_TRUE(e) << c.key;
        EXPECT_EQ(kelvra_ui::press(*e), kelvra_ui::Msg(c.sent)) << c.key;
    }
    // Looked up by its label, since the key "window-program" names the tooltip checked below and
    // not the button.
    const Element* program = find_pressable(v, "🖥 Program");
    ASSERT_TRUE(program);
    EXPECT_EQ(kelvra_ui::press(*program), kelvra_ui::Msg(Message{msg::OpenWindow{OutWindow::Program}}));
    const Element* with_tip = find_key(v, "window-program");
    ASSERT_TRUE(with_tip && with_tip->as<kelvra_ui::Tooltip>());
    // Compared with the translated string instead of a literal, so rewording the tip doesn't break
    // the test.
    EXPECT_EQ(with_tip->as<kelvra_ui::Tooltip>()->tip, kelvra_i18n::t("studio.window.tip"));
}

TEST_F(StudioView, TheErrorBannerShowsWhileThereIsAnErrorAndItsCrossDismissesIt) {
    // The banner depends on s->error alone here: a new studio has none, and setting the text is
    // enough to make it appear in the next tree.
    EXPECT_FALSE(find_key(s->view_app(), "error-banner"));
    s->error = "Output stopped: the server refused";
    const Element v = s->view_app();
    const Element* banner = find_key(v, "error-banner");
    ASSERT_TRUE(banner);
    EXPECT_TRUE(find_text(*banner, "⚠ Output stopped: the server refused"));
    EXPECT_EQ(banner->as<kelvra_ui::Container>()->style.background, view::kBanner);
    EXPECT_EQ(kelvra_ui::press(*find_key(v, "dismiss-error")), kelvra_ui::Msg(Message{msg::DismissError{}}));
}

// Runs the same frame checks with and without a picture, so that the border, the background and
// the filling size can't come to depend on the image.
TEST_F(StudioView, AMonitorWithoutAPictureKeepsItsFrame) {
    for (bool with_picture : {false, true}) {
        std::optional<kelvra_ui::ImageHandle> image;
        // 4 × 2 pixels of 4 bytes each make the 32 bytes.
        if (with_picture) image = kelvra_ui::ImageHandle::from_rgba(4, 2, std::vector<std::uint8_t>(32, 255));
        const Element m = monitor("Preview", image, view::kGreen);
        const Element* frame = find_key(m, "frame");
        ASSERT_TRUE(frame);
        const auto* box = frame->as<kelvra_ui::Container>();
        EXPECT_EQ(box->style.border_width, 2);
        EXPECT_EQ(box->style.border_color, view::kGreen);
        EXPECT_EQ(box->style.radius, 4);
        EXPECT_EQ(box->style.background, view::kBlack);
        EXPECT_EQ(box->width, kelvra_ui::Fill);
        EXPECT_EQ(box->height, kelvra_ui::Fill);
        const Element& inside = *box->content;
        // A picture is fitted whole into the frame. Without one, a space of filling height takes
        // its place, so the content still claims the room a picture would.
        if (with_picture) {
            ASSERT_TRUE(inside.as<kelvra_ui::Image>());
            EXPECT_EQ(inside.as<kelvra_ui::Image>()->fit, kelvra_ui::ContentFit::Contain);
        } else {
            ASSERT_TRUE(inside.as<kelvra_ui::Space>());
            EXPECT_EQ(inside.as<kelvra_ui::Space>()->height, kelvra_ui::Fill);
        }
        EXPECT_EQ(find_text(m, "Preview")->as<kelvra_ui::Text>()->color, view::kGreen);
    }
}

TEST_F(StudioView, RightToLeftPutsTheProgramAndTheSidePanelOnTheLeft) {
    const auto ltr = s->view_app();
    EXPECT_EQ(keys_in_order(row_of(ltr, "monitors")), (std::vector<std::string>{"preview", "transition-panel", "program"}));
    EXPECT_EQ(keys_in_order(row_of(ltr, "inputs")), (std::vector<std::string>{"input-area", "side-panel"}));
    // The language has to change before the second tree is built, as the order of the children is
    // settled while building. The same panels come out reversed, with the transition panel staying
    // in the middle.
    kelvra_i18n::choose(kAppId, "ar");
    const auto rtl = s->view_app();
    EXPECT_EQ(keys_in_order(row_of(rtl, "monitors")), (std::vector<std::string>{"program", "transition-panel", "preview"}));
    EXPECT_EQ(keys_in_order(row_of(rtl, "inputs")), (std::vector<std::string>{"side-panel", "input-area"}));
}

TEST_F(StudioView, OutputWindowsShowAPlaceholderUntilTheirFirstTilesAndToggleFullScreenOnADoubleClick) {
    const kelvra_ui::WindowId program{9001}, multiview{9002};
    // The windows are entered into the map by hand under made-up ids, so their views and titles
    // can be built without opening real windows.
    s->windows[program] = OutWin{.kind = OutWindow::Program};
    s->windows[multiview] = OutWin{.kind = OutWindow::MultiView};
    // With no tiles yet, the program window shows an ellipsis and the multiview its name.
    EXPECT_TRUE(find_text(s->view(program), "…"));
    EXPECT_TRUE(find_text(s->view(multiview), "MultiView"));
    // The message carries the id of the window that was clicked, so only that one is meant to
    // toggle.
    EXPECT_EQ(kelvra_ui::double_click(s->view(program)), kelvra_ui::Msg(Message{msg::ToggleFullscreen{program}}));
    EXPECT_EQ(s->title(program), "Kelvra (Studio) — Program");
    EXPECT_EQ(s->title(multiview), "Kelvra (Studio) — MultiView");

    // One tile covering the whole picture is enough to replace the placeholder by a canvas. The 2
    // × 2 image takes 16 bytes.
    s->windows[program].tiles.push_back(
        view::Tile{{0, 0, 1, 1}, kelvra_ui::ImageHandle::from_rgba(2, 2, std::vector<std::uint8_t>(16, 9))});
    const Element shown = s->view(program);
    EXPECT_FALSE(find_text(shown, "…"));
    EXPECT_FALSE(kelvra_ui::find_all(shown, [](const Element& e) { return e.as<kelvra_ui::Canvas>(); }).empty());
    // The main window's view is the whole studio, not an output window.
    EXPECT_TRUE(find_key(s->view(*s->main_window), "add-input"));
}

TEST(TilesCanvas, LetterboxesThePictureAndDrawsNothingWhenTooSmall) {
    const auto img = kelvra_ui::ImageHandle::from_rgba(2, 2, std::vector<std::uint8_t>(16, 1));
    // Tile rectangles are fractions of the picture, not of the window: these two are its left and
    // right halves.
    const std::vector<view::Tile> tiles{{{0, 0, 0.5f, 1}, img}, {{0.5f, 0, 0.5f, 1}, img}};
    struct Case {
        kelvra_ui::Size bounds;
        std::vector<kelvra_ui::Rect> rects;
    };
    const Case cases[] = {
        // A wide window: bars left and right of a 16:9 picture 900 high (1600 wide).
        {{2000, 900}, {{200, 0, 800, 900}, {1000, 0, 800, 900}}},
        // A tall one: bars above and below a picture 960 wide (540 high).
        {{960, 1000}, {{0, 230, 480, 540}, {480, 230, 480, 540}}},
        // The exact shape: no bars.
        {{1920, 1080}, {{0, 0, 960, 1080}, {960, 0, 960, 1080}}},
        {{0.5f, 100}, {}},
        {{100, 0}, {}},
    };
    for (const auto& c : cases) {
        // The largest 16:9 picture is centred in the bounds and the tiles are scaled into it. For
        // 2000 × 900 it is 1600 wide, leaving (2000 - 1600) / 2 = 200 on each side, so the halves
        // start at 200 and 1000. Bounds 0.5 wide or 0 high give an empty list.
        const auto d = view::draw_tiles(tiles, 16.0f / 9.0f, c.bounds);
        std::vector<kelvra_ui::Rect> got;
        for (const auto& op : d.ops) {
            EXPECT_EQ(op.kind, kelvra_ui::DrawOp::Kind::Image);
            got.push_back(op.rect);
        }
        // Fatal, because the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.rects.size()) << c.bounds.width << "x" << c.bounds.height;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, c.rects[i].x, 0.01);
            EXPECT_NEAR(got[i].y, c.rects[i].y, 0.01);
            EXPECT_NEAR(got[i].width, c.rects[i].width, 0.01);
            EXPECT_NEAR(got[i].height, c.rects[i].height, 0.01);
        }
    }
}

TEST(ViewHelpers, SmallButtonsTipsAndCentredCaptions) {
    // The label may be a literal or a std::string, and both must give the same button.
    const Element a = view::small_button("▶", Message{msg::Play{4}});
    const Element b = view::small_button(std::string("▶"), Message{msg::Play{4}});
    for (const Element* e : {&a, &b}) {
        const auto* button = e->as<kelvra_ui::Button>();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->padding, (kelvra_ui::Padding{3, 7}));
        EXPECT_EQ(button->style, kelvra_ui::ButtonStyle::Primary);
        EXPECT_EQ(button->content->as<kelvra_ui::Text>()->size, 12);
        EXPECT_EQ(kelvra_ui::press(*e), kelvra_ui::Msg(Message{msg::Play{4}}));
    }
    const Element t = view::tip(a, "Plays the clip");
    EXPECT_EQ(t.as<kelvra_ui::Tooltip>()->tip, "Plays the clip");
    EXPECT_EQ(t.as<kelvra_ui::Tooltip>()->position, kelvra_ui::TooltipPosition::Top);
    const Element c = view::centered("Preview", 13);
    const auto* box = c.as<kelvra_ui::Container>();
    EXPECT_EQ(box->width, kelvra_ui::Fill);
    EXPECT_EQ(box->align_x, kelvra_ui::Align::Center);
    EXPECT_EQ(box->align_y, kelvra_ui::Align::Start);
    EXPECT_EQ(box->content->as<kelvra_ui::Text>()->size, 13);

    // Without a colour the button takes the secondary style; with one, that colour is set on it.
    const auto plain = view::active_style(kelvra_ui::Button{}, std::nullopt);
    EXPECT_EQ(plain.style, kelvra_ui::ButtonStyle::Secondary);
    const auto red = view::active_style(kelvra_ui::Button{}, view::kRed);
    EXPECT_EQ(red.color, view::kRed);
}

}  // namespace
}  // namespace kelvra_1
