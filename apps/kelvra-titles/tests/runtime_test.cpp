// The titles window on the offscreen platform: real widgets, real clicks.

#include <QAbstractButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "editor/editor.hpp"
#include "harness/harness.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_5 {
namespace {

using kelvra::testing::activate;
using kelvra::testing::ensure_gui;

// Fixture for the window tests. GoogleTest builds a new fixture object for each test, so the app
// state, the message log and the undo history start fresh. A test acts through real mouse events
// or h->send, lets the event loop run with run_for, and only then reads h->app() or the widgets.
class TitlesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // the harness and its window.
        ensure_gui();
        h = std::make_unique<testing::Harness>();
        ASSERT_TRUE(activate(h->window()));
    }
    // Clicks the centre of the widget with this key, then runs the loop for 20 ms so the app can
    // react. The ASSERT leaves only this helper: with a missing key the test is marked failed, but
    // its next lines still run.
    void click(std::string_view key) {
        QWidget* w = h->widget(key);
        ASSERT_NE(w, nullptr) << key;
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        h->run_for(20);
    }
    std::unique_ptr<testing::Harness> h;
};

TEST_F(TitlesWindow, OpensAsAFreshTemplateAndTakesItOnAirWhileAFileDialogWaits) {
    EXPECT_EQ(h->window()->windowTitle().toStdString(), "Kelvra (Radodo) \u2014 Lower third");
    EXPECT_EQ(h->window()->size(), QSize(1500, 940));

    // A picker left open must not hold the window: the operator still takes the title on air.
    h->ui().perform(kelvra_ui::Task::file_dialog(
        kelvra_ui::effect::FileDialog{.filters = {{"kelvra-titles", {"kvtitle"}}}},
        [](std::vector<std::string> paths) {
            // An empty path list means the picker was cancelled. It becomes OpenPicked holding
            // nullopt, which is the message counted at the end of the test.
            return Message{msg::OpenPicked{paths.empty() ? std::nullopt : std::optional<msg::Path>(paths[0])}};
        }));
    h->run_for(50);
    ASSERT_TRUE(h->dialog_open());

    click("take");
    EXPECT_TRUE(h->app().on_air);
    EXPECT_TRUE(h->app().live->copy().visible);

    // The entrance plays: each 33 ms tick draws a new picture while the dialog stays open.
    const auto first = h->app().preview->id();
    h->run_for(250);
    EXPECT_NE(h->app().preview->id(), first);
    EXPECT_TRUE(h->dialog_open());
    // At 33 ms a tick, 250 ms has room for about seven, so asking for more than two leaves slack
    // for a slow machine.
    EXPECT_GT(std::ranges::count(h->log, Message{msg::Tick{}}), 2);

    ASSERT_TRUE(h->answer_dialog(std::nullopt));
    h->run_for(20);
    EXPECT_EQ(std::ranges::count(h->log, Message{msg::OpenPicked{}}), 1);  // the cancelled picker answers once
    EXPECT_FALSE(h->dialog_open());
}

TEST_F(TitlesWindow, ARowsSmallButtonsSendOnlyTheirOwnMessage) {
    // The front layer's row comes first, so its buttons are the first found.
    auto front = [&] { return h->app().template_.layers.size() - 1; };
    // Clearing the log before each click lets the exact comparison cover that click alone: a
    // second message from the row around the button would fail it.
    h->log.clear();
    click("visible");
    EXPECT_EQ(h->log, (std::vector<Message>{msg::ToggleVisible{front()}}));
    h->log.clear();
    click("layer-" + std::to_string(front()));
    EXPECT_EQ(h->log, (std::vector<Message>{msg::Select{front()}}));
    h->log.clear();
    // front() reads the live layer count, so the index is saved before the click. With three
    // layers it is 2 here and 1 once the layer is gone.
    const std::size_t deleted = front();
    click("delete");
    EXPECT_EQ(h->log, (std::vector<Message>{msg::DeleteLayer{deleted}}));
    EXPECT_EQ(front(), deleted - 1);
}

TEST_F(TitlesWindow, APresetChangesTheCanvasAndMarksTheTitle) {
    const auto before = h->app().preview->id();
    click("titles.preset.score");
    EXPECT_EQ(h->app().template_.name, "Score bug");
    // The bullet at the end marks a changed title; the fresh template in the first test has none.
    EXPECT_EQ(h->window()->windowTitle().toStdString(), "Kelvra (Radodo) \u2014 Score bug \u2022");
    EXPECT_NE(h->app().preview->id(), before);
}

// The index of the default template's first layer of kind K.
template <class K>
std::size_t first_of(const App& app) {
    // With no layer of kind K the result is layers.size(), which is not a valid index, so callers
    // need a template that holds one.
    const auto& layers = app.template_.layers;
    return std::ranges::find_if(layers, [](const tmpl::Layer& l) { return std::holds_alternative<K>(l.kind); }) -
           layers.begin();
}

TEST_F(TitlesWindow, ASliderHeldThroughManyRebuildsStaysUnderThePointerAndIsOneUndoStep) {
    const std::size_t text = first_of<tmpl::Text>(h->app());
    h->send(msg::Select{text});
    h->run_for(50);
    QWidget* row = h->widget("size");
    ASSERT_NE(row, nullptr);
    // This pointer is used through all the rebuilds below, so a rebuild has to update the slider
    // in place rather than replace it.
    auto* slider = row->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    const float before = std::get<tmpl::Text>(h->app().template_.layers[text].kind).size;
    const auto steps = h->app().undo.size();

    // Puts the slider in its pressed state without a mouse, so the setValue calls below count as
    // one continuous hold.
    slider->setSliderDown(true);
    const int start = slider->value();
    for (int i = 1; i <= 30; ++i) {
        slider->setValue(start + i);
        h->run_for(5);  // each edit rebuilds the window while the slider is held
        ASSERT_EQ(slider->value(), start + i);
    }
    slider->setSliderDown(false);
    h->run_for(20);
    // The size is the slider position plus 12: a start of 20 ends at 50, which gives size 62.
    EXPECT_FLOAT_EQ(std::get<tmpl::Text>(h->app().template_.layers[text].kind).size, 12.0f + float(start + 30));
    EXPECT_EQ(h->app().undo.size(), steps + 1);
    h->send(msg::Key{kelvra_ui::KeyEvent{.character = "z", .modifiers = {.control = true}}});
    h->run_for(20);
    EXPECT_FLOAT_EQ(std::get<tmpl::Text>(h->app().template_.layers[text].kind).size, before);
}

TEST_F(TitlesWindow, ACanvasDragOfManyMovesIsOneStepAndTheHandlesFollow) {
    QWidget* canvas = h->widget("editor");
    ASSERT_NE(canvas, nullptr);
    const std::size_t target = first_of<tmpl::Rect>(h->app());
    const tmpl::Box2 start = h->app().template_.layers[target].bounds;
    // The 1 and {0, 0} must match the view the canvas is showing, or the points computed below
    // miss the layer. Layer bounds are in a 1920-wide space: a picture 960 wide gives scale 0.5,
    // so x = 100 lands 50 pixels right of picture.x.
    const auto picture = editor::picture_rect({float(canvas->width()), float(canvas->height())}, 1, {0, 0});
    const float scale = picture.width / 1920.0f;
    auto to_widget = [&](float x, float y) {
        return QPoint(int(std::lround(picture.x + x * scale)), int(std::lround(picture.y + y * scale)));
    };
    // Grab the lower third's bar near its top-left corner, where no layer lies above it.
    const QPoint grab = to_widget(start.x + 12, start.y + 12);
    const auto steps = h->app().undo.size();
    QTest::mousePress(canvas, Qt::LeftButton, {}, grab);
    h->run_for(10);
    ASSERT_EQ(h->app().selected, target);
    // The last move ends at (60, 20), the same point as the release, so the release adds no
    // distance of its own.
    for (int i = 1; i <= 20; ++i) {
        QTest::mouseMove(canvas, grab + QPoint(i * 3, i));
        h->run_for(5);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, grab + QPoint(60, 20));
    h->run_for(20);
    const tmpl::Box2 moved = h->app().template_.layers[target].bounds;
    EXPECT_NE(moved, start);
    EXPECT_EQ(h->app().undo.size(), steps + 1);
    EXPECT_FALSE(h->app().dragging);

    // The handles are drawn around the moved layer: a press on its new bottom-right corner resizes.
    const QPoint corner = to_widget(moved.x + moved.w, moved.y + moved.h);
    QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
    QTest::mouseMove(canvas, corner + QPoint(30, 0));
    h->run_for(10);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, corner + QPoint(30, 0));
    h->run_for(20);
    const tmpl::Box2 resized = h->app().template_.layers[target].bounds;
    // A fixed left edge with a larger width tells a resize from a move, which would shift x and
    // keep w.
    EXPECT_EQ(resized.x, moved.x);
    EXPECT_GT(resized.w, moved.w);

    // The first undo takes back the resize and the second the whole drag, so the bounds return
    // exactly to the start.
    h->send(msg::Key{kelvra_ui::KeyEvent{.character = "z", .modifiers = {.control = true}}});
    h->send(msg::Key{kelvra_ui::KeyEvent{.character = "z", .modifiers = {.control = true}}});
    h->run_for(20);
    EXPECT_EQ(h->app().template_.layers[target].bounds, start);
}

}  // namespace
}  // namespace kelvra_5
