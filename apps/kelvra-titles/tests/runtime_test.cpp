// The titles window on the offscreen platform: real widgets, real clicks.

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "harness/harness.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_5 {
namespace {

using kelvra::testing::activate;
using kelvra::testing::ensure_gui;

class TitlesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_gui();
        h = std::make_unique<testing::Harness>();
        ASSERT_TRUE(activate(h->window()));
    }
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
    EXPECT_GT(std::ranges::count(h->log, Message{msg::Tick{}}), 2);

    ASSERT_TRUE(h->answer_dialog(std::nullopt));
    h->run_for(20);
    EXPECT_EQ(std::ranges::count(h->log, Message{msg::OpenPicked{}}), 1);  // the cancelled picker answers once
    EXPECT_FALSE(h->dialog_open());
}

TEST_F(TitlesWindow, ARowsSmallButtonsSendOnlyTheirOwnMessage) {
    // The front layer's row comes first, so its buttons are the first found.
    const std::size_t front = h->app().template_.layers.size() - 1;
    h->log.clear();
    click("delete");
    EXPECT_EQ(h->log, (std::vector<Message>{msg::DeleteLayer{front}}));
    h->log.clear();
    click("visible");
    EXPECT_EQ(h->log, (std::vector<Message>{msg::ToggleVisible{front}}));
    h->log.clear();
    click("layer-" + std::to_string(front));
    EXPECT_EQ(h->log, (std::vector<Message>{msg::Select{front}}));
}

TEST_F(TitlesWindow, APresetChangesTheCanvasAndMarksTheTitle) {
    const auto before = h->app().preview->id();
    click("titles.preset.score");
    EXPECT_EQ(h->app().template_.name, "Score bug");
    EXPECT_EQ(h->window()->windowTitle().toStdString(), "Kelvra (Radodo) \u2014 Score bug \u2022");
    EXPECT_NE(h->app().preview->id(), before);
}

}  // namespace
}  // namespace kelvra_5
