// The streaming and settings dialogs in the real window on the offscreen platform: the masked key
// field, and pictures of each dialog and tab in both reading directions.

#include <QAccessible>
#include <QLineEdit>
#include <QWidget>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "harness/harness.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_1 {
namespace {

using kelvra::testing::activate;
using kelvra::testing::ensure_gui;

// Opens the real window with no dialog. The tests then set the studio's settings and dialog
// directly, without sending messages, so each change needs a run_for() before the widgets reflect
// it.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_gui();
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        h = std::make_unique<testing::Harness>(Studio::Boot{.script = ""});
        ASSERT_TRUE(activate(h->window(h->main())));
        h->run_for(100);
    }
    // Restored here so that a test that stops early in Arabic does not pass that language on.
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }
    void shoot(const std::string& name) {
        const auto png = kelvra::testing::temp_dir("settings-shots") / (name + ".png");
        // A failed ASSERT leaves only this helper; the calling test carries on with its next step.
        ASSERT_TRUE(h->shot(h->main(), png));
        if (const char* keep = std::getenv("KELVRA_KEEP_SHOTS"))
            std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    std::unique_ptr<testing::Harness> h;
};

TEST_F(SettingsWindow, TheStreamKeyIsMaskedOnScreenAndToAssistiveTools) {
    const std::string secret = "live_8f3k2j9x";
    h->studio().settings.destinations[0].key = secret;
    h->studio().dialog = dialog::Stream{};
    h->run_for(150);
    auto* key = qobject_cast<QLineEdit*>(h->ui().runtime().widget_by_id(h->main(), "destination-0-key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // The widget must still hold the real key, since it is edited there; only what is displayed or
    // announced is masked.
    EXPECT_EQ(key->text().toStdString(), secret);
    EXPECT_EQ(key->displayText().toStdString().find(secret), std::string::npos);
    EXPECT_EQ(key->accessibleName().toStdString().find(secret), std::string::npos);
    // The query can return null, in which case there is no interface to ask and these two checks
    // are skipped.
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(key)) {
        EXPECT_EQ(a->text(QAccessible::Value).toStdString().find(secret), std::string::npos);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString().find(secret), std::string::npos);
    }
    auto* url = qobject_cast<QLineEdit*>(h->ui().runtime().widget_by_id(h->main(), "destination-0-url"));
    ASSERT_TRUE(url);
    // The URL beside it stays readable, which shows that the masking belongs to the key field and
    // not to the whole row.
    EXPECT_EQ(url->echoMode(), QLineEdit::Normal);
}

// Kept for people to look at where KELVRA_KEEP_SHOTS names a folder.
TEST_F(SettingsWindow, EachDialogAndTabFitsItsCardInBothReadingDirections) {
    // One enabled destination, a stinger, a shortcut and a MIDI binding give the pages real
    // content to lay out, as empty ones would fit more easily.
    h->studio().settings.destinations[1].enabled = true;
    h->studio().settings.stingers[0] = engine::StingerConfig{"/clips/wipe.webm", 0.5f};
    h->studio().settings.shortcuts = {{"F6", Action::Cut{}}};
    h->studio().settings.midi = {{"note 1 60", Action::Cut{}}};
    for (const std::string lang : {"en", "ar"}) {
        kelvra_i18n::choose(kAppId, lang);
        h->studio().dialog = dialog::Stream{};
        h->run_for(150);
        shoot(fmt::format("stream-{}", lang));
        QWidget* card = h->widget("dialog-card");
        ASSERT_TRUE(card);
        EXPECT_EQ(card->width(), 680);
        EXPECT_LE(card->height(), 820);
        // The draft is a copy of the current settings, made anew for each language, so the dialog
        // does not work on the studio's own settings object.
        h->studio().dialog = dialog::Settings{.draft = std::make_shared<settings::AppSettings>(h->studio().settings)};
        for (SettingsTab tab : {SettingsTab::Video, SettingsTab::Outputs, SettingsTab::Stingers, SettingsTab::Remote,
                                SettingsTab::Shortcuts}) {
            // Switches the tab in place, so all five tabs show the same dialog and draft.
            std::get<dialog::Settings>(*h->studio().dialog).tab = tab;
            // A busy machine takes a while to make the 120 rows of the shortcut list.
            h->run_for(400);
            shoot(fmt::format("settings-{}-{}", lang, name(tab)));
            // Looked up again after each switch, because a rebuild may have replaced the widget
            // found before.
            card = h->widget("dialog-card");
            ASSERT_TRUE(card);
            EXPECT_EQ(card->width(), 700) << lang << " " << name(tab);
            EXPECT_LE(card->height(), 820) << lang << " " << name(tab);
            QWidget* apply = h->widget("settings-apply");
            ASSERT_TRUE(apply);
            // Compares the button's right edge, in card coordinates, with the card's width, so a
            // button pushed out on that side by longer labels is caught.
            EXPECT_LE(apply->mapTo(card, QPoint(apply->width(), 0)).x(), card->width()) << lang << " " << name(tab);
        }
    }
}

}  // namespace
}  // namespace kelvra_1
