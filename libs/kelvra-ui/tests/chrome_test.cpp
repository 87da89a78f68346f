// The shared chrome: mirroring, the top bar, the language menu's filter, messages and looks, as views
// and on the offscreen platform.

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/inspect.hpp"
#include "kelvra/ui/runtime.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_ui {
namespace {

// Checks the mirrored top bar and the language menu at two levels. The plain tests build Element
// trees and read them, or send messages straight to a LanguageMenu; the ChromeWindow tests run the
// same parts in an App with a window and simulated mouse and key input. There a click becomes an
// M, the app's update passes a LanguageMessage on to the menu, and the rebuilt view is read back
// through widget keys. The current language is state shared by all of them, so a test that depends
// on it chooses one before it builds a view.
struct Other {
    bool operator==(const Other&) const = default;
};
using M = std::variant<LanguageMessage, Other>;

// Chooses under a different name than the "kelvra-1" of the menus, so this setup is not what fills
// the kelvra-1.lang file that MenuMessages reads back.
void use_language(std::string_view code) { kelvra_i18n::choose("kelvra-test", code); }

// Lists the children in tree order, by key where there is one and by kind otherwise, so a mirrored
// row shows up as a reversed list.
std::vector<std::string> child_kinds_and_texts(const Element& row) {
    std::vector<std::string> out;
    for (const Element* c : children_of(row)) {
        if (!c->key.empty())
            out.push_back(c->key);
        else
            out.push_back(kind_name(c->kind()));
    }
    return out;
}

TEST(Chrome, DirRowFollowsTheReadingDirection) {
    struct Case {
        const char* code;
        std::vector<std::string> order;
    };
    // The mirroring is in the element tree itself: for "ar" and "he" the children given as a, b, c
    // are stored as c, b, a.
    for (const Case& c : {Case{"en", {"a", "b", "c"}}, Case{"ar", {"c", "b", "a"}}, Case{"he", {"c", "b", "a"}},
                          Case{"fr", {"a", "b", "c"}}}) {
        use_language(c.code);
        Element r = dir_row({keyed("a", text("A")), keyed("b", text("B")), keyed("c", text("C"))});
        EXPECT_EQ(child_kinds_and_texts(r), c.order) << c.code;
    }
}

// Needs the bar's first child to be a Row. The result refers into `bar`, which has to outlive it.
const Row& bar_row(const Element& bar) { return *children_of(bar)[0]->as<Row>(); }

TEST(Chrome, TopBarMirrorsItsPartsButNotTheBrand) {
    use_language("ar");
    const Element bar = top_bar("(Studio)", keyed("middle", text("mid")), LanguageMenu::button<M>());
    std::vector<std::string> order;
    for (auto& c : bar_row(bar).children) order.push_back(c.key);
    // The exact reverse of the "en" order checked below: the button comes first and the brand
    // last.
    EXPECT_EQ(order, (std::vector<std::string>{std::string(language_button_key), "middle", "kelvra-top-bar-space",
                                               "kelvra-brand"}));
    // The brand moves as one unit; inside it "Kelvra" still precedes the product under Arabic.
    EXPECT_EQ(texts(*find_key(bar, "kelvra-brand")), (std::vector<std::string>{"Kelvra", "(Studio)"}));
    // The language button's own content is not mirrored either.
    EXPECT_EQ(texts(*find_key(bar, std::string(language_button_key))),
              (std::vector<std::string>{"\U0001F310", "العربية", "\u25BE"}));

    use_language("en");
    const Element ltr = top_bar("(Studio)", keyed("middle", text("mid")), LanguageMenu::button<M>());
    order.clear();
    for (auto& c : bar_row(ltr).children) order.push_back(c.key);
    EXPECT_EQ(order, (std::vector<std::string>{"kelvra-brand", "kelvra-top-bar-space", "middle",
                                               std::string(language_button_key)}));
    // The button is built for M, so pressing it yields the app's own message with the Toggle
    // already wrapped inside.
    EXPECT_EQ(press(*find_key(ltr, std::string(language_button_key))), Msg(M{LanguageMessage{language::Toggle{}}}));
}

TEST(Chrome, LanguageFilterMatchesOwnNameOrCodePrefix) {
    auto has = [](const std::vector<std::string_view>& v, std::string_view code) {
        return std::find(v.begin(), v.end(), code) != v.end();
    };
    // Comparing the whole list also fixes the order and shows that no other language slips in.
    EXPECT_EQ(LanguageMenu::matching_codes("zh"), (std::vector<std::string_view>{"zh-CN", "zh-TW"}));
    // Neither code starts with this text, so both hits come from the languages' own names.
    const auto chinese = LanguageMenu::matching_codes("中文");
    EXPECT_TRUE(has(chinese, "zh-CN") && has(chinese, "zh-TW"));
    EXPECT_TRUE(has(LanguageMenu::matching_codes("PT"), "pt"));
    EXPECT_TRUE(has(LanguageMenu::matching_codes("port"), "pt")) << "Português contains port";
    EXPECT_TRUE(has(LanguageMenu::matching_codes("ESPA"), "es")) << "name match ignores case";
    EXPECT_EQ(LanguageMenu::matching_codes("").size(), kelvra_i18n::languages().size());
    EXPECT_TRUE(LanguageMenu::matching_codes("qqqq").empty());
    // A leading space is kept: only names holding a space before the rest match, no code does.
    for (auto code : LanguageMenu::matching_codes(" m")) {
        // Lowercased because the filter ignores case: a capital M after the space counts as a
        // match too.
        const std::string name = kelvra::unicode::to_lower(kelvra_i18n::language(code)->name);
        EXPECT_NE(name.find(" m"), std::string::npos) << code;
    }
    // Codes match at their start only.
    EXPECT_FALSE(has(LanguageMenu::matching_codes("cn"), "zh-CN"));
}

TEST(Chrome, MenuMessages) {
    use_language("en");
    LanguageMenu menu("kelvra-1");
    // Leftover text, so that the empty query below can only come from opening the menu.
    menu.query = "typed before";
    Task t = menu.update(LanguageMessage{language::Toggle{}});
    EXPECT_TRUE(menu.open);
    EXPECT_EQ(menu.query, "");
    // Opening returns a single effect that focuses the search field; the id has to equal the one
    // the overlay gives its input, or the focus would find no target.
    ASSERT_EQ(t.all<effect::FocusWidget>().size(), 1u);
    EXPECT_EQ(t.all<effect::FocusWidget>()[0]->id, "kelvra-language-search");

    EXPECT_TRUE(menu.update(LanguageMessage{language::Query{"fr"}}).empty());
    EXPECT_EQ(menu.query, "fr");
    EXPECT_TRUE(menu.update(LanguageMessage{language::Close{}}).empty());
    EXPECT_FALSE(menu.open);
    EXPECT_EQ(menu.query, "fr") << "Close keeps the query";

    // This opening clears "fr"; the "fra" typed next then survives Pick, just as the earlier query
    // survived Close.
    menu.update(LanguageMessage{language::Toggle{}});
    menu.update(LanguageMessage{language::Query{"fra"}});
    EXPECT_TRUE(menu.update(LanguageMessage{language::Pick{"fr"}}).empty());
    EXPECT_FALSE(menu.open);
    EXPECT_EQ(menu.query, "fra");
    EXPECT_EQ(kelvra_i18n::current_language().code, "fr");
    // Pick also stores the choice, in a file named after the menu's own name. Its content is the
    // bare code, with no newline after it.
    std::ifstream in(kelvra::testing::test_home() / ".config" / "kelvra" / "kelvra-1.lang", std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    EXPECT_EQ(body.str(), "fr");

    // Closing with the button again gives no task.
    menu.update(LanguageMessage{language::Toggle{}});
    // The first Toggle opens and asks for focus; the second closes, when there is no field left to
    // focus.
    EXPECT_TRUE(menu.update(LanguageMessage{language::Toggle{}}).empty());
}

TEST(Chrome, OverlayListsRowsAndHighlightsTheCurrentLanguage) {
    use_language("de");
    LanguageMenu menu("kelvra-1");
    EXPECT_EQ(find_key(menu.overlay<M>(text("base")), std::string(language_panel_key)), nullptr) << "closed";
    menu.open = true;
    // Set directly, since a Toggle would clear the query. "e" keeps both rows: "en" starts with
    // it, and "Deutsch" contains it although the code "de" does not start with it.
    menu.query = "e";
    const Element open = menu.overlay<M>(keyed("base", text("base")));
    ASSERT_NE(find_key(open, "base"), nullptr);
    const Element* de = find_key(open, "kelvra-language-de");
    const Element* en = find_key(open, "kelvra-language-en");
    ASSERT_NE(de, nullptr);
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(de->as<Button>()->style, ButtonStyle::Primary);
    EXPECT_EQ(en->as<Button>()->style, ButtonStyle::Text);
    EXPECT_EQ(press(*de), Msg(M{LanguageMessage{language::Pick{"de"}}}));
    const Element* search = find_input(open, "kelvra-language-search");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->as<TextInput>()->value, "e");
    // Typing and pressing on an element only return the message. Nothing is passed to update, so
    // the menu stays open with "e".
    EXPECT_EQ(type_text(*search, "ar"), Msg(M{LanguageMessage{language::Query{"ar"}}}));
    EXPECT_EQ(press(*find_key(open, "kelvra-language-backdrop")), Msg(M{LanguageMessage{language::Close{}}}));
    EXPECT_NE(find_text(open, kelvra_i18n::t("common.language")), nullptr);

    // A query matching nothing leaves the title and the field above an empty list.
    menu.query = "qqqq";
    const Element empty = menu.overlay<M>(text("base"));
    // The prefix alone would also take in the backdrop's key, so the Button check narrows the
    // search to language rows.
    EXPECT_EQ(find_all(empty, [](const Element& e) { return e.key.starts_with("kelvra-language-") && e.as<Button>(); })
                  .size(),
              0u);
    EXPECT_NE(find_input(empty, "kelvra-language-search"), nullptr);
}

// ---- offscreen ----

struct ChromeState {
    // The same name the window tests pass to choose().
    LanguageMenu menu{"kelvra-1"};
};

Element chrome_view(const ChromeState& s, WindowId) {
    Element middle = keyed("middle", dir_row({text("one"), text("two")}));
    Element content = Column{.children = {top_bar("(Studio)", std::move(middle), LanguageMenu::button<M>()),
                                          Container{.content = text("body"), .width = Fill, .height = Fill}},
                             .width = Fill,
                             .height = Fill};
    // The overlay wraps the whole column, so the open panel and its backdrop lie over the bar as
    // well as the body.
    return s.menu.overlay<M>(std::move(content));
}

class ChromeWindow : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is created.
    void SetUp() override { kelvra::testing::ensure_gui(); }
    void TearDown() override {
        // The app goes first, so that whatever its teardown leaves queued is handled here and not
        // during the next test.
        app.reset();
        kelvra::testing::settle();
    }
    // Choose the language before calling this: the first view is built from whatever is current.
    // The window is activated because QApplication::focusWidget() reports a widget only while a
    // window of the application has focus.
    void start() {
        Functions<ChromeState, M> f;
        f.update = [](ChromeState& s, const M& m) -> Task {
            if (auto* l = std::get_if<LanguageMessage>(&m)) return s.menu.update(*l);
            return {};
        };
        f.view = chrome_view;
        f.theme = theme();
        app = std::make_unique<App<ChromeState, M>>(ChromeState{}, f);
        win = WindowId::unique();
        app->open_window(win, WindowSettings{900, 600});
        ASSERT_TRUE(kelvra::testing::activate(window()));
    }
    QWidget* window() { return app->runtime().window_widget(win); }
    // Null when no widget has the key, which the tests use to tell that a row is filtered out.
    QWidget* key(std::string_view k) { return app->runtime().widget_by_key(win, k); }
    // Measured in window coordinates, so widgets with different parents can be compared.
    int left(std::string_view k) { return key(k)->mapTo(window(), QPoint(0, 0)).x(); }
    // `at` is in the coordinates of `w`; a negative x means its centre. The click goes to the
    // native window, so Qt's own hit testing picks the receiver and a layer on top gets it first.
    // Settling before gives current positions, and settling after lets the message and rebuild
    // finish, so look widgets up again afterwards.
    void click(QWidget* w, QPoint at = {-1, -1}) {
        kelvra::testing::settle();
        if (at.x() < 0) at = w->rect().center();
        QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, w->mapTo(window(), at));
        kelvra::testing::settle();
    }

    std::unique_ptr<App<ChromeState, M>> app;
    WindowId win;
};

TEST_F(ChromeWindow, RightToLeftBarAndMenuSitOnTheMirroredSide) {
    kelvra_i18n::choose("kelvra-1", "ar");
    start();
    window()->layout()->activate();
    kelvra::testing::settle();
    EXPECT_LT(left(language_button_key), left("middle"));
    EXPECT_LT(left("middle"), left("kelvra-top-bar-space"));
    EXPECT_LT(left("kelvra-top-bar-space"), left("kelvra-brand"));
    // "Kelvra" then the product, left to right, inside the brand row.
    QWidget* brand = key("kelvra-brand");
    QList<QLabel*> labels = brand->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    // Told apart by text, so the check does not depend on the order in which findChildren returns
    // them.
    QLabel* kelvra = labels[0]->text() == "Kelvra" ? labels[0] : labels[1];
    QLabel* product = kelvra == labels[0] ? labels[1] : labels[0];
    EXPECT_EQ(product->text(), "(Studio)");
    EXPECT_LT(kelvra->mapTo(window(), QPoint()).x(), product->mapTo(window(), QPoint()).x());

    click(key(language_button_key));
    QWidget* panel_widget = key(language_panel_key);
    ASSERT_NE(panel_widget, nullptr);
    EXPECT_EQ(panel_widget->mapTo(window(), QPoint()).x(), 12) << "the panel opens at the left edge";
    EXPECT_EQ(panel_widget->mapTo(window(), QPoint()).y(), 48);
}

TEST_F(ChromeWindow, LeftToRightMenuOpensAtTheRightEdge) {
    kelvra_i18n::choose("kelvra-1", "en");
    start();
    click(key(language_button_key));
    QWidget* panel_widget = key(language_panel_key);
    ASSERT_NE(panel_widget, nullptr);
    // The same 12 pixel gap as in the mirrored case, measured from the other side: in a window 900
    // wide the panel ends at 888.
    EXPECT_EQ(panel_widget->mapTo(window(), QPoint()).x() + panel_widget->width(), window()->width() - 12);
}

TEST_F(ChromeWindow, ReopeningAfterTypingStartsEmptyWithTheSearchFieldFocused) {
    kelvra_i18n::choose("kelvra-1", "en");
    start();
    click(key(language_button_key));
    auto* search = dynamic_cast<QLineEdit*>(app->runtime().widget_by_id(win, "kelvra-language-search"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), search);
    // Sent to whatever holds the focus, as real typing would be, so the query only fills if
    // opening focused the field.
    QTest::keyClicks(QApplication::focusWidget(), "fra");
    EXPECT_EQ(app->state().menu.query, "fra");
    EXPECT_NE(key("kelvra-language-fr"), nullptr);
    EXPECT_EQ(key("kelvra-language-de"), nullptr) << "filtered out";

    // A click on the panel does not close it; a click beside it does.
    click(key(language_panel_key), QPoint(5, 5));
    EXPECT_TRUE(app->state().menu.open);
    // Far left in a left-to-right window, where the panel sits at the right edge, so the click
    // lands on the backdrop.
    click(window(), QPoint(20, 300));
    EXPECT_FALSE(app->state().menu.open);
    EXPECT_EQ(app->state().menu.query, "fra");

    click(key(language_button_key));
    // Looked up afresh, because the overlay was closed and rebuilt since the first pointer was
    // taken.
    search = dynamic_cast<QLineEdit*>(app->runtime().widget_by_id(win, "kelvra-language-search"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_TRUE(search->hasFocus());
}

TEST_F(ChromeWindow, PickingSwitchesTheLanguageAndTheButton) {
    kelvra_i18n::choose("kelvra-1", "en");
    start();
    click(key(language_button_key));
    // Matches through the name "Deutsch"; the code "de" is shorter than the query and cannot start
    // with it.
    QTest::keyClicks(QApplication::focusWidget(), "deu");
    QWidget* de = key("kelvra-language-de");
    ASSERT_NE(de, nullptr);
    click(de);
    EXPECT_FALSE(app->state().menu.open);
    EXPECT_EQ(kelvra_i18n::current_language().code, "de");
    // The button holds several labels (globe, name, arrow), so all texts are gathered and searched
    // for the name.
    QStringList shown;
    for (auto* l : key(language_button_key)->findChildren<QLabel*>()) shown << l->text();
    EXPECT_TRUE(shown.contains("Deutsch")) << shown.join(",").toStdString();
}

}  // namespace
}  // namespace kelvra_ui
