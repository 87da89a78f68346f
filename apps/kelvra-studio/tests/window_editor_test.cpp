// The input editor in the real window on the offscreen platform: typing, held sliders and an open
// action list while the tick rebuilds everything, and pictures of every tab in both directions.

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "harness/harness.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/qt.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_1 {
namespace {

using kelvra::testing::activate;
using kelvra::testing::ensure_gui;

// Each test starts with the real window active and the edit dialog open on the second input, the
// one named Colour. Messages go in through the harness, and run_for() lets ticks and rebuilds
// happen before a test looks at widgets or at the draft.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_gui();
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        h = std::make_unique<testing::Harness>(Studio::Boot{.script = ""});
        ASSERT_TRUE(activate(h->window(h->main())));
        h->run_for(100);
        h->send(msg::Edit{h->studio().inputs[1].id});
        h->run_for(100);
    }
    // The last test ends in Arabic, and a failed ASSERT can leave any test early, so English is
    // restored here and not at the end of a test.
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }
    // Valid only while the edit dialog is open: with another dialog in the variant, std::get
    // throws. It refers to live state, so call it again after each step.
    const dialog::Edit& editor() { return std::get<dialog::Edit>(*h->studio().dialog); }
    std::size_t count(auto pred) {
        return static_cast<std::size_t>(std::ranges::count_if(h->log, pred));
    }
    std::unique_ptr<testing::Harness> h;
};

TEST_F(EditorWindow, TypingIntoTheNameWhileTicksRunKeepsEveryCharacterAndTheCursor) {
    auto* name = qobject_cast<QLineEdit*>(h->ui().runtime().widget_by_id(h->main(), "edit-name"));
    ASSERT_TRUE(name);
    h->ui().perform(kelvra_ui::Task::focus("edit-name"));
    ASSERT_TRUE(name->hasFocus());
    // Puts the cursor behind the existing name, so the typed text is added at the end.
    QTest::keyClick(h->window(h->main())->windowHandle(), Qt::Key_End);
    const std::string typed = " backdrop for the late evening news hour";
    ASSERT_EQ(typed.size(), 40u);
    const auto ticks = h->studio().ticks;
    // Twenty characters a second, with the 33 ms tick rebuilding the window in between.
    for (char c : typed) {
        QTest::keyClick(h->window(h->main())->windowHandle(), c);
        h->run_for(50);
    }
    h->run_for(100);
    // Forty keys at 50 ms and the final 100 ms make 2100 ms, about 63 ticks of 33 ms. Asking for
    // more than 30 leaves room for a slow machine and still proves that rebuilds fell between the
    // keys.
    EXPECT_GT(h->studio().ticks, ticks + 30);
    // The draft and the widget are checked separately, as a rebuild could lose characters in
    // either one.
    EXPECT_EQ(editor().config->name, "Colour" + typed);
    EXPECT_EQ(name->text().toStdString(), "Colour" + typed);
    EXPECT_EQ(name->cursorPosition(), static_cast<int>(("Colour" + typed).size()));
    EXPECT_TRUE(name->hasFocus());
}

TEST_F(EditorWindow, AHeldSliderIsNotMovedByRebuilds) {
    h->send(msg::EditTabChosen{EditTab::Picture});
    h->run_for(100);
    auto* slider = qobject_cast<QSlider*>(h->widget("fx-contrast-slider"));
    ASSERT_TRUE(slider);
    slider->setSliderDown(true);
    // A quarter of the way along stands for a contrast of 0.5; the tolerance below allows for the
    // slider's whole steps.
    slider->setValue(slider->minimum() + (slider->maximum() - slider->minimum()) / 4);
    h->run_for(100);
    const int held = slider->value();
    EXPECT_NEAR(editor().config->effects.color.contrast, 0.5f, 0.02f);
    // The draft changes under the hand (a reset arrives); the handle stays where it is held.
    h->send(msg::EditChanged{edit_field::Effects{engine::effects::Effects{}}});
    h->run_for(300);
    EXPECT_EQ(slider->value(), held);
    slider->setSliderDown(false);
    h->run_for(100);
    EXPECT_NE(slider->value(), held) << "let go, it shows the draft again";
}

TEST_F(EditorWindow, TheActionListStaysOpenWithItsHighlightWhileTicksRunAndOneChoiceSendsOneMessage) {
    h->send(msg::EditTabChosen{EditTab::Triggers});
    h->run_for(100);
    auto* combo = qobject_cast<QComboBox*>(h->widget("trigger-action"));
    ASSERT_TRUE(combo);
    ASSERT_EQ(combo->count(), 120);
    combo->showPopup();
    h->run_for(50);
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(list->isVisible());
    // Row 5 is highlighted but not chosen, so a rebuild that filled the list anew would lose it.
    list->setCurrentIndex(list->model()->index(5, 0));
    const auto ticks = h->studio().ticks;
    h->run_for(400);
    EXPECT_GT(h->studio().ticks, ticks + 5);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->currentIndex().row(), 5);

    // From here on the log holds only what the click causes.
    h->log.clear();
    // The row must be scrolled into view first, as the click goes to its position inside the
    // viewport.
    list->scrollTo(list->model()->index(7, 0));
    const QRect r = list->visualRect(list->model()->index(7, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    h->run_for(150);
    const Message want = msg::EditChanged{edit_field::TriggerDraft{TriggerWhen::Live, Action::catalogue()[7]}};
    // This count allows one change of any kind, and the next one requires it to be the wanted
    // message. Together they rule out a second, different change.
    EXPECT_EQ(count([](const Message& m) { return std::holds_alternative<msg::EditChanged>(m); }), 1u);
    EXPECT_EQ(std::ranges::count(h->log, want), 1);
    EXPECT_EQ(editor().trigger.action, Action::catalogue()[7]);
}

// Every tab inside the 640-wide card, in English and in Arabic; kept for people to look at where
// KELVRA_KEEP_SHOTS names a folder.
TEST_F(EditorWindow, EveryTabFitsTheCardInBothReadingDirections) {
    // A mix with two layers and with triggers for both events, so that the Layers and Triggers
    // tabs have rows to lay out.
    auto mix = engine::InputConfig::new_("Mix", engine::SourceKind(engine::SourceKind::Color{{0, 0, 0, 255}}));
    mix.submix = engine::SubMix{{"Colour"}, 0};
    mix.layers = {{"Colour", {0.65f, 0.05f, 0.3f, 0.3f}}, {"", {0.1f, 0.1f, 0.3f, 0.3f}}};
    mix.triggers.on_live = {Action::ToggleRecord{}, Action::Preview{2}};
    mix.triggers.on_end = {Action::Cut{}};
    const auto id = h->studio().engine.add_input(std::move(mix));
    h->run_for(100);
    const char* keep = std::getenv("KELVRA_KEEP_SHOTS");
    for (const std::string lang : {"en", "ar"}) {
        kelvra_i18n::choose(kAppId, lang);
        // Sent again for each language, after the choice, so the editor opens anew in that
        // language.
        h->send(msg::Edit{id});
        for (EditTab tab : {EditTab::General, EditTab::Picture, EditTab::Sound, EditTab::Layers, EditTab::Triggers}) {
            h->send(msg::EditTabChosen{tab});
            h->run_for(150);
            QWidget* card = h->widget("dialog-card");
            ASSERT_TRUE(card);
            EXPECT_EQ(card->width(), 640) << lang << " " << name(tab);
            EXPECT_LE(card->height(), 820) << lang << " " << name(tab);
            EXPECT_GT(card->height(), 200) << lang << " " << name(tab);
            QWidget* save = h->widget("edit-save");
            ASSERT_TRUE(save);
            // Maps the right edge of the button into the card's coordinates; a value beyond the
            // card's width means that the button sticks out.
            EXPECT_LE(save->mapTo(card, QPoint(save->width(), 0)).x(), card->width()) << lang << " " << name(tab);
            const auto png = kelvra::testing::temp_dir("editor-shots") / fmt::format("editor-{}-{}.png", lang, name(tab));
            ASSERT_TRUE(h->shot(h->main(), png));
            // The folder must already exist: copy_file does not create it and throws on failure.
            // Pictures of an earlier run are replaced.
            if (keep) std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                                 std::filesystem::copy_options::overwrite_existing);
        }
    }
}

}  // namespace
}  // namespace kelvra_1
