// The replay window on the offscreen platform with the real App and engine: its title and size, the end
// of a drag from a left release anywhere, and pictures of the window for people to look at.

#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include <gtest/gtest.h>

#include "harness/harness.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/qt.hpp"
#include "kelvra/ui/chrome.hpp"

namespace kelvra_3 {
namespace {

namespace fs = std::filesystem;
using kelvra::testing::activate;
using kelvra::testing::ensure_gui;

fs::path shots() {
    if (const char* dir = std::getenv("KELVRA_SCREENSHOTS"); dir && *dir) {
        fs::create_directories(dir);
        return dir;
    }
    return kelvra::testing::temp_dir("shots");
}

class ReplayWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_gui();
        app::App::Options o;
        o.devices = [](std::string_view) { return std::vector<std::string>{}; };
        h = std::make_unique<testing::Harness>(std::move(o));
        ASSERT_TRUE(activate(h->window()));
    }
    void TearDown() override {
        h.reset();
        kelvra::testing::settle();
    }
    std::size_t drag_ends() const {
        std::size_t n = 0;
        for (const auto& m : h->log) n += std::holds_alternative<app::msg::DragEnd>(m);
        return n;
    }
    std::unique_ptr<testing::Harness> h;
};

TEST_F(ReplayWindow, OpensAtItsSizeWithItsTitle) {
    EXPECT_EQ(h->window()->windowTitle().toStdString(), "Kelvra (Replay)");
    EXPECT_EQ(h->window()->size(), QSize(1500, 940));
    h->run_for(200);
    EXPECT_TRUE(h->shot(shots() / "replay-frame-en.png"));
    kelvra_i18n::choose(app::kAppId, "ar");
    h->app().notify("\u062a\u0645");
    h->send(app::msg::Tick{});
    h->run_for(300);
    EXPECT_TRUE(h->shot(shots() / "replay-frame-ar.png"));
    kelvra_i18n::choose(app::kAppId, "en");
}

TEST_F(ReplayWindow, ALeftReleaseAnywhereEndsADragOnlyWhileOneRuns) {
    // Clicks go to the window at the place of the widget, as the pointer would deliver them.
    auto click = [&](QWidget* target) {
        ASSERT_NE(target, nullptr);
        const QPoint at = target->mapTo(h->window(), target->rect().center());
        QWindow* win = h->window()->windowHandle();
        QTest::mouseMove(win, at);
        QTest::mousePress(win, Qt::LeftButton, {}, at);
        QTest::mouseRelease(win, Qt::LeftButton, {}, at);
        h->run_for(30);
    };
    // A text input (the language menu's search field), and empty space in the footer.
    auto field = [&] {
        if (!h->app().lang_menu.open) h->send(app::msg::Language{kelvra_ui::language::Toggle{}});
        h->run_for(30);
        return h->ui().runtime().widget_by_id(h->window_id(), kelvra_ui::language_search_id);
    };
    auto empty = [&] {
        if (h->app().lang_menu.open) h->send(app::msg::Language{kelvra_ui::language::Close{}});
        h->run_for(30);
        return h->widget("footer");
    };

    click(field());
    click(empty());
    EXPECT_EQ(drag_ends(), 0u);

    h->app().dragged = 42;
    click(field());
    EXPECT_EQ(h->app().dragged, std::nullopt);
    h->app().dragged = 42;
    click(empty());
    EXPECT_EQ(h->app().dragged, std::nullopt);
    EXPECT_EQ(drag_ends(), 2u);
}

}  // namespace
}  // namespace kelvra_3
