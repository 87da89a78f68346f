// The social window on the offscreen platform while comments keep arriving: typing, scrolling and the
// cards' widgets survive every rebuild.

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "harness/harness.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_4 {
namespace {

TEST(SocialWindow, TypingScrollingAndCardsSurviveAFeedThatKeepsMoving) {
    kelvra::testing::ensure_gui();
    testing::Rig rig;
    testing::Harness h(rig.options());
    ASSERT_TRUE(kelvra::testing::activate(h.window()));
    EXPECT_EQ(h.window()->size(), QSize(1400, 880));
    EXPECT_EQ(h.window()->windowTitle().toStdString(), "Kelvra (Zudure)");
    std::uint64_t oldest = 0;
    for (int i = 0; i < 80; ++i) {
        auto id = h.comment(model::Platform::Twitch, "Ann " + std::to_string(i), "comment number " + std::to_string(i));
        if (i == 0) oldest = id.value_or(0);
    }
    // The rig's clock stands still, so ticks are sent by hand as the timer would.
    h.send(msg::Tick{});
    h.run_for(50);

    auto* search = qobject_cast<QLineEdit*>(h.widget("search"));
    ASSERT_TRUE(search);
    search->setFocus();
    QTest::keyClicks(search, "ann");
    search->setCursorPosition(1);
    auto* list = qobject_cast<QScrollArea*>(h.widget("comment-list"));
    ASSERT_TRUE(list);
    h.run_for(50);
    list->verticalScrollBar()->setValue(300);
    QWidget* card = h.widget(std::to_string(oldest));
    ASSERT_TRUE(card);

    for (int i = 0; i < 10; ++i) {
        h.comment(model::Platform::Kick, "Ann late " + std::to_string(i), "arrives while typing");
        h.send(msg::Tick{});
        h.run_for(100);
    }
    EXPECT_EQ(h.app().feed.size(), 90u);
    EXPECT_EQ(h.app().filter, "ann");
    EXPECT_EQ(search->text().toStdString(), "ann");
    EXPECT_EQ(search->cursorPosition(), 1);
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(qobject_cast<QScrollArea*>(h.widget("comment-list")), list);
    EXPECT_EQ(list->verticalScrollBar()->value(), 300);
    EXPECT_EQ(h.widget(std::to_string(oldest)), card);
}

}  // namespace
}  // namespace kelvra_4
