// The dialog layer, the quit confirmation, the title form and the add-input dialog as element trees.

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_1 {
namespace {

using kelvra_ui::Button;
using kelvra_ui::Element;
using kelvra_ui::find_key;
using kelvra_ui::Msg;

class Dialogs : public ::testing::Test {
protected:
    // The language is fixed to English because titles and labels are looked up by their text.
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = testing::boot(clock);
        ASSERT_TRUE(s);
    }
    // Gives null when the key is missing and also when its element is no button. The pointer leads
    // into the tree, so the tree must outlive it.
    const Button* button(const Element& root, std::string_view key) {
        const Element* e = find_key(root, key);
        return e ? e->as<Button>() : nullptr;
    }
    testing::ManualClock clock;
    std::unique_ptr<Studio> s;
};

TEST_F(Dialogs, EachDialogHasItsTitleAndWidthAndEveryWayOutCloses) {
    struct Case {
        Dialog d;
        std::string title;
        float width;
    };
    // Edit and Settings hold their data behind shared pointers, so the cases give them default
    // objects to draw from.
    const std::vector<Case> cases{
        {dialog::AddInput{}, "Add input", 640},
        {dialog::Edit{.config = std::make_shared<engine::InputConfig>()}, "Input settings", 640},
        {dialog::Stream{}, "Stream settings", 680},
        {dialog::Settings{std::make_shared<settings::AppSettings>()}, "Settings", 700},
        {dialog::QuitConfirm{}, "Quit while on air?", 420},
    };
    for (const auto& c : cases) {
        // The layer is built directly from the case's dialog; the studio itself has none open.
        const Element layer = dialogs::dialog_layer(*s, c.d);
        EXPECT_TRUE(kelvra_ui::find_text(layer, c.title)) << c.title;
        const auto* card = find_key(layer, "dialog-card")->as<kelvra_ui::Container>();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->width, kelvra_ui::Fixed(c.width)) << c.title;
        EXPECT_EQ(card->max_height, 820) << c.title;
        // A press here returns the message without sending it, so nothing closes. The backdrop and
        // the close button must both ask for the same CloseDialog.
        EXPECT_EQ(kelvra_ui::press(*find_key(layer, "dialog-backdrop")), Msg(Message{msg::CloseDialog{}}));
        EXPECT_EQ(kelvra_ui::press(*button(layer, "dialog-close")), Msg(Message{msg::CloseDialog{}}));
        // The card keeps presses from the backdrop under it.
        bool opaque = false;
        // The wrapper is found by the key of its content, the card. Without it a press inside the
        // card could reach the backdrop and close the dialog.
        kelvra_ui::walk(layer, [&](const Element& e) {
            if (auto* o = e.as<kelvra_ui::Opaque>(); o && o->content->key == "dialog-card") opaque = true;
        });
        EXPECT_TRUE(opaque) << c.title;
    }
    const Element quit = dialogs::quit_body();
    EXPECT_EQ(kelvra_ui::press(*button(quit, "quit-cancel")), Msg(Message{msg::CloseDialog{}}));
    EXPECT_EQ(kelvra_ui::press(*button(quit, "quit-confirm")), Msg(Message{msg::QuitConfirmed{}}));
    EXPECT_EQ(button(quit, "quit-confirm")->style, kelvra_ui::ButtonStyle::Danger);
}

TEST_F(Dialogs, TheMainWindowStacksTheLayerOnlyWhileADialogIsOpen) {
    // The tree is built anew for each check, and the temporary lives until the check is done, so
    // the found pointer is still good there.
    EXPECT_FALSE(find_key(s->view_app(), "dialog-layer"));
    s->update(msg::OpenAddInput{});
    EXPECT_TRUE(find_key(s->view_app(), "dialog-layer"));
    s->update(msg::CloseDialog{});
    EXPECT_FALSE(find_key(s->view_app(), "dialog-layer"));
}

TEST_F(Dialogs, ATabButtonSendsItsMessageAlsoWhenCurrent) {
    // The first argument is the current tab and the second the button's own. When they match, the
    // button turns blue but can still be pressed; Video against Remote leaves it without a colour.
    const Element current = dialogs::tab_button(EditTab::Sound, EditTab::Sound, "studio.edit.sound",
                                                msg::EditTabChosen{EditTab::Sound});
    EXPECT_EQ(kelvra_ui::press(current), Msg(Message{msg::EditTabChosen{EditTab::Sound}}));
    EXPECT_EQ(current.as<Button>()->color, view::kBlue);
    const Element other = dialogs::tab_button(SettingsTab::Video, SettingsTab::Remote, "studio.settings.remote",
                                              msg::SettingsTabChosen{SettingsTab::Remote});
    EXPECT_FALSE(other.as<Button>()->color);
}

TEST_F(Dialogs, TheTitleFormMarksTheCurrentChoicesAndReportsThroughItsWrapper) {
    kelvra_media::input::TitleSpec spec;
    // The form reports plain title fields, and this function turns them into the message of the
    // dialog that hosts it. The form itself needs no knowledge of that dialog.
    auto wrap = [](TitleField f) { return Message{msg::AddTitleChanged{std::move(f)}}; };
    Element form = dialogs::title_editor(spec, wrap);
    for (std::size_t i = 0; i < 6; ++i) {
        // A default title uses the first accent, so button 0 has the white border of 3 and the
        // other five the grey one of 1.
        const auto& look = *button(form, fmt::format("accent-{}", i))->fixed_look;
        EXPECT_EQ(look.border_width, i == 0 ? 3.0f : 1.0f) << i;
        EXPECT_EQ(look.border_color, i == 0 ? view::kWhite : view::kGrey) << i;
        EXPECT_EQ(kelvra_ui::press(*button(form, fmt::format("accent-{}", i))),
                  Msg(wrap(title_field::Accent{dialogs::kAccents[i]})));
    }
    EXPECT_EQ(button(form, "layout-lower-third")->color, view::kBlue);
    EXPECT_FALSE(button(form, "layout-top")->color);
    EXPECT_EQ(kelvra_ui::press(*button(form, "layout-lower-third")),
              Msg(wrap(title_field::Layout{kelvra_media::input::TitleLayout::LowerThird})));
    // Clearing the headline is reported as an empty text and not dropped, so a title can go
    // without one.
    EXPECT_EQ(kelvra_ui::type_text(*find_key(form, "title-headline"), ""), Msg(wrap(title_field::Headline{""})));
    EXPECT_EQ(kelvra_ui::type_text(*find_key(form, "title-subline"), "Host"), Msg(wrap(title_field::Subline{"Host"})));

    // This accent is none of the six offered, so no button is marked as current.
    spec.accent_rgb = {1, 2, 3};
    form = dialogs::title_editor(spec, wrap);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(button(form, fmt::format("accent-{}", i))->fixed_look->border_width, 1.0f);

    // Through the add-input dialog: the other fields of the title survive every edit.
    s->update(msg::OpenAddInput{});
    s->update(msg::AddKindChosen{AddKind::Title});
    // A reference into the open dialog: the avatar and the bar colour are set here directly, and
    // the three edits below must leave them as they are.
    auto& title = std::get<dialog::AddInput>(*s->dialog).title;
    title.avatar = "/pics/face.png";
    title.bar_rgba = {1, 2, 3, 4};
    for (const Message& m : {Message{msg::AddTitleChanged{title_field::Headline{""}}},
                             Message{msg::AddTitleChanged{title_field::Accent{{160, 80, 220}}}},
                             Message{msg::AddTitleChanged{title_field::Layout{kelvra_media::input::TitleLayout::Centered}}}})
        s->update(m);
    // Copied out of the dialog, so the comparison after AddTitle doesn't depend on the dialog
    // still being open.
    const auto after = std::get<dialog::AddInput>(*s->dialog).title;
    EXPECT_EQ(after.avatar, std::optional<std::filesystem::path>("/pics/face.png"));
    EXPECT_EQ(after.bar_rgba, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(after.text_rgb, kelvra_media::input::TitleSpec{}.text_rgb);
    EXPECT_EQ(after.headline, "");
    s->update(msg::AddTitle{});
    // The new input is the last in the list and carries the whole title, the empty headline
    // included.
    EXPECT_EQ(s->engine.input_configs().back().kind,
              engine::SourceKind(engine::SourceKind::Title(after)));
}

TEST_F(Dialogs, AFreshAddDialogShowsTheSeventeenKindsAndTheTip) {
    const Element body = dialogs::add_input_body(dialog::AddInput{}, true);
    const auto* kinds = find_key(body, "kinds");
    ASSERT_TRUE(kinds);
    std::vector<const Element*> buttons;
    // The buttons are gathered in tree order, so an index means the same kind in the labels and in
    // the messages. The pointers stay good because the body lives to the end of the test.
    kelvra_ui::walk(*kinds, [&](const Element& e) {
        if (e.as<Button>()) buttons.push_back(&e);
    });
    ASSERT_EQ(buttons.size(), 17u);
    std::vector<std::string> labels;
    std::vector<Msg> sent;
    for (const auto* b : buttons) {
        // The label is the second text inside a button, hence index 1.
        labels.push_back(kelvra_ui::texts(*b)[1]);
        sent.push_back(*kelvra_ui::press(*b));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Camera", "Video / audio file", "Image", "Playlist", "Presentation (PowerPoint / PDF)",
                          "Title", "Microphone", "Computer sound", "Network stream", "Web page", "Screen capture",
                          "Mix (mini switcher)", "Colour", "Test pattern", "Comments / live data",
                          kelvra_i18n::t("studio.input.template_file"), kelvra_i18n::t("studio.input.template_live")}));
    // Some kinds act at once, such as the file picker and the mix. Others, such as the live
    // template at index 16, first choose a kind whose form is then shown.
    EXPECT_EQ(sent[1], Msg(Message{msg::PickFile{}}));
    EXPECT_EQ(sent[11], Msg(Message{msg::AddMix{}}));
    EXPECT_EQ(sent[15], Msg(Message{msg::PickTemplate{}}));
    EXPECT_EQ(sent[16], Msg(Message{msg::AddKindChosen{AddKind::TemplateLive}}));
    EXPECT_TRUE(find_key(body, "ndi-hint"));
    // Two children and no more: while no kind is chosen, no form is added.
    EXPECT_EQ(kelvra_ui::children_of(body).size(), 2u);
}

TEST_F(Dialogs, TheFormsOfTheChosenKind) {
    dialog::AddInput d;
    d.kind = AddKind::Color;
    Element body = dialogs::add_input_body(d, true);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(kelvra_ui::press(*button(body, fmt::format("swatch-{}", i))),
                  Msg(Message{msg::AddColor{dialogs::kPalette[i]}}));
    EXPECT_EQ(dialogs::kPalette[2], (std::array<std::uint8_t, 4>{20, 40, 90, 255}));

    d.kind = AddKind::Stream;
    d.url = "srt://x";
    body = dialogs::add_input_body(d, true);
    // Submitting the field and pressing the button give the same message. It carries no address;
    // the text travels earlier, through AddUrlChanged.
    EXPECT_EQ(kelvra_ui::submit(*find_key(body, "address")), Msg(Message{msg::AddStream{}}));
    EXPECT_EQ(kelvra_ui::press(*button(body, "add")), Msg(Message{msg::AddStream{}}));
    EXPECT_EQ(kelvra_ui::type_text(*find_key(body, "address"), "srt://y"), Msg(Message{msg::AddUrlChanged{"srt://y"}}));
    EXPECT_EQ(find_key(body, "address")->as<kelvra_ui::TextInput>()->value, "srt://x");

    d.kind = AddKind::Browser;
    body = dialogs::add_input_body(d, true);
    const auto* box = find_key(body, "transparent")->as<kelvra_ui::Checkbox>();
    // A fresh dialog starts with the transparent box checked, and the toggle reports the new
    // state, false.
    EXPECT_TRUE(box->checked);
    EXPECT_EQ(kelvra_ui::toggle(*find_key(body, "transparent"), false), Msg(Message{msg::AddTransparent{false}}));
    // The address field has the same key as in the stream form, but its submit follows the chosen
    // kind and now adds a browser input.
    EXPECT_EQ(kelvra_ui::submit(*find_key(body, "address")), Msg(Message{msg::AddBrowser{}}));

    d.kind = AddKind::Camera;
    // The second argument tells whether the search for devices is done. With an empty list, false
    // shows the waiting text and true the advice to check the device.
    EXPECT_TRUE(kelvra_ui::find_text(dialogs::add_input_body(d, false), "Looking for devices…"));
    EXPECT_TRUE(kelvra_ui::find_text(dialogs::add_input_body(d, true),
                                     "No devices found. Check that it is plugged in and that the app may use it."));
    // Devices already found are listed even while the search is marked as unfinished. Keys count
    // from zero, so device-1 is "Cam B", and the message carries the name, not the index.
    d.devices = {"Cam A", "Cam B"};
    body = dialogs::add_input_body(d, false);
    EXPECT_EQ(kelvra_ui::press(*button(body, "device-1")), Msg(Message{msg::AddDevice{"Cam B"}}));
}

}  // namespace
}  // namespace kelvra_1
