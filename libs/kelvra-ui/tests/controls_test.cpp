// What the controls show and send on the offscreen platform: fixed-look and warning buttons, eliding
// texts, scrollers that follow their end, kept pick-list choices, rounded pictures and meters, the wheel
// over a mouse area, reading the clipboard and themed tooltips.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <variant>

#include <gtest/gtest.h>

#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/runtime.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_ui {
namespace {

using kelvra::testing::activate;
using kelvra::testing::settle;

// Got and the structs after it are the alternatives of M. Their defaulted operator== lets a test
// compare the whole log with a vector of expected messages in one EXPECT_EQ; std::variant's own
// comparison does not compile for an alternative that lacks it.
struct Got {
    std::string what;
    bool operator==(const Got&) const = default;
};
// Carries the wheel's movement in lines with its sign: an angle of 120 arrives as {0, 1}, one of
// -360 as {0, -3}.
struct Wheeled {
    Point lines;
    bool operator==(const Wheeled&) const = default;
};
struct ReadClip {
    bool operator==(const ReadClip&) const = default;
};
// A clipboard without text gives nullopt here, which is a different answer from an empty string.
struct Clip {
    std::optional<std::string> text;
    bool operator==(const Clip&) const = default;
};
struct SetLines {
    int n;
    bool operator==(const SetLines&) const = default;
};
using M = std::variant<Got, Wheeled, ReadClip, Clip, SetLines>;

// The view lives in the state, so each test brings its own through start() while the update
// function stays the same for all of them.
struct S {
    int lines = 0;
    // Holds the messages in the order update received them, the test's own sends included, so
    // expected lists must name those too.
    std::vector<M> log;
    std::function<Element(const S&)> view;
};

class Controls : public ::testing::Test {
protected:
    void SetUp() override { kelvra::testing::ensure_gui(); }
    // Resets the app here instead of leaving it to the fixture's destructor, so that settle() runs
    // with the app already gone and before the next test starts.
    void TearDown() override {
        app.reset();
        settle();
    }

    // Builds a program around the given view, opens its one window and activates it. The helpers
    // below depend on app and main, which are set here, so a test calls this first. A failed
    // activation ends start() but not the test body that called it.
    void start(std::function<Element(const S&)> view, int width = 480, int height = 360) {
        Functions<S, M> f;
        f.update = [](S& s, const M& m) -> Task {
            s.log.push_back(m);
            // The number replaces the old count and is not added to it: SetLines{40} after
            // SetLines{30} leaves 40 lines.
            if (auto* l = std::get_if<SetLines>(&m)) s.lines = l->n;
            // ReadClip is already in the log at this point. The task's answer comes back as a
            // separate Clip message, so a read leaves two entries: first the request, then the
            // answer.
            if (std::holds_alternative<ReadClip>(m))
                return Task::read_clipboard([](std::optional<std::string> t) { return M{Clip{std::move(t)}}; });
            return {};
        };
        f.view = [](const S& s, WindowId) { return s.view(s); };
        // The program gets the same theme() that the tests later compare pixels with; another
        // theme here would make those comparisons meaningless.
        f.theme = theme();
        S init;
        init.view = std::move(view);
        app = std::make_unique<App<S, M>>(std::move(init), f);
        main = WindowId::unique();
        app->open_window(main, WindowSettings{width, height});
        ASSERT_TRUE(activate(window()));
    }
    QWidget* window() { return app->runtime().window_widget(main); }
    QWidget* by_key(const std::string& k) { return app->runtime().widget_by_key(main, k); }
    // QTest sends mouse events to the QWindow, so the point has to be in window coordinates and
    // not in the widget's own.
    QPoint centre_of(const std::string& k) { return by_key(k)->mapTo(window(), by_key(k)->rect().center()); }

    std::unique_ptr<App<S, M>> app;
    WindowId main;
};

// Renders the widget afresh through grab(), so the point is in the widget's own coordinates and no
// earlier paint is needed.
QColor pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

// Compares red, green and blue separately and leaves alpha out. With the default tolerance, a red
// of 197 still matches 200 and 196 does not.
bool near(QColor a, Color b, int tolerance = 3) {
    const QColor q = QColor::fromRgbF(b.r, b.g, b.b, b.a);
    return std::abs(a.red() - q.red()) <= tolerance && std::abs(a.green() - q.green()) <= tolerance &&
           std::abs(a.blue() - q.blue()) <= tolerance;
}

// Takes one picture of the idle button and demands the very same pixels when it is disabled,
// hovered and pressed. The primary button then serves as the counter-check that hovering does
// change a themed button.
TEST_F(Controls, FixedLookButtonLooksTheSameInEveryStateAndWarningTakesTheThemesWarning) {
    const ContainerStyle swatch{.background = Color::rgb8(200, 30, 30),
                                .text_color = Color::rgb8(0, 0, 0),
                                .border_color = Color::rgb8(138, 144, 160),
                                .border_width = 1,
                                .radius = 4};
    start([swatch](const S&) -> Element {
        // A button without on_press is the disabled one, and a look of nullopt leaves the drawing
        // to the theme and the style.
        auto b = [&](std::string key, ButtonStyle style, std::optional<ContainerStyle> look, bool enabled) {
            return keyed(std::move(key), Button{.content = text("Swatch"),
                                                .on_press = enabled ? std::optional<Msg>(M{Got{"press"}}) : std::nullopt,
                                                .style = style,
                                                .fixed_look = look});
        };
        return Column{.children = {b("fixed", ButtonStyle::Primary, swatch, true),
                                   b("fixed-disabled", ButtonStyle::Primary, swatch, false),
                                   b("primary", ButtonStyle::Primary, std::nullopt, true),
                                   b("warning", ButtonStyle::Warning, std::nullopt, true)},
                      .spacing = 8,
                      .padding = 10};
    });
    QWindow* win = window()->windowHandle();
    QWidget* fixed = by_key("fixed");
    // Has to be taken before the pointer is moved onto the button, because it is the reference for
    // the states that follow.
    const QImage idle = fixed->grab().toImage();
    // The point (4, 4) lies inside the 1 px border and clear of the 4 px rounded corner, so it
    // shows the background.
    EXPECT_TRUE(near(idle.pixelColor(4, 4), *swatch.background));
    // The middle of the top row belongs to the border. Even a tolerance of 40 tells it from the
    // background, since their greens, 144 and 30, are 114 apart.
    EXPECT_TRUE(near(idle.pixelColor(idle.width() / 2, 0), swatch.border_color, 40));
    EXPECT_EQ(by_key("fixed-disabled")->grab().toImage(), idle) << "disabled changes nothing";
    QTest::mouseMove(win, centre_of("fixed"));
    settle();
    // Without this check the next comparison would also pass if the pointer had never reached the
    // button.
    ASSERT_TRUE(fixed->underMouse());
    EXPECT_EQ(fixed->grab().toImage(), idle) << "hovered changes nothing";
    // The button stays held while its picture is taken; the release comes after, so that it is not
    // still down when the pointer moves on.
    QTest::mousePress(win, Qt::LeftButton, {}, centre_of("fixed"));
    EXPECT_EQ(fixed->grab().toImage(), idle) << "pressed changes nothing";
    QTest::mouseRelease(win, Qt::LeftButton, {}, centre_of("fixed"));
    // Its text takes the given colour.
    auto* label = fixed->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));

    // A themed button still brightens under the pointer, which the fixed look must not.
    QWidget* primary = by_key("primary");
    // The pointer still rests on the fixed button here, so this picture shows the primary one
    // without hover.
    const QImage primary_idle = primary->grab().toImage();
    QTest::mouseMove(win, centre_of("primary"));
    settle();
    EXPECT_NE(primary->grab().toImage(), primary_idle);

    EXPECT_TRUE(near(pixel(by_key("warning"), QPoint(4, 4)), theme().palette.warning));
}

// Sets three labels side by side: one too long for its width, the same text without eliding, and
// one short enough to need no cut.
TEST_F(Controls, ElidedTextFitsItsWidthAndEndsWithAnEllipsis) {
    const std::string long_name = "Camera 1 (left, wide angle, behind the goal)";
    start([long_name](const S&) -> Element {
        return Column{.children = {keyed("cut", Text{.content = long_name, .width = Fixed(120), .elide = true}),
                                   keyed("whole", Text{.content = long_name}),
                                   keyed("short", Text{.content = "Cam", .width = Fixed(120), .elide = true})}};
    });
    auto* cut = dynamic_cast<QLabel*>(by_key("cut"));
    ASSERT_NE(cut, nullptr);
    const QString shown = cut->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    // chopped(1) drops the ellipsis, which is a single QChar. What remains must be the start of
    // the name, so the cut is at the end and not in the middle.
    EXPECT_TRUE(QString::fromStdString(long_name).startsWith(shown.chopped(1)));
    EXPECT_LE(cut->fontMetrics().horizontalAdvance(shown), 120);
    // A lone ellipsis would pass the checks above. More than 4 characters means that at least 4 of
    // the name stand before it.
    EXPECT_GT(shown.size(), 4) << "as much as fits is kept";
    EXPECT_EQ(dynamic_cast<QLabel*>(by_key("whole"))->text().toStdString(), long_name);
    EXPECT_EQ(dynamic_cast<QLabel*>(by_key("short"))->text().toStdString(), "Cam");
}

// Each line is keyed by its number, so going from 30 to 40 lines adds line-30 to line-39 and
// leaves the keys of the earlier ones as they were.
Element chat_view(const S& s) {
    Children lines;
    for (int i = 0; i < s.lines; ++i) lines.push_back(keyed("line-" + std::to_string(i), text("line " + std::to_string(i))));
    return keyed("chat", Scrollable{.content = Column{.children = std::move(lines), .spacing = 4, .width = Fill},
                                    .width = Fixed(200),
                                    .height = Fixed(100),
                                    .follow_end = true});
}

// Walks through four growths: two at the end, one after scrolling to the top and one after
// returning to the end. The bar is moved with triggerAction(), which acts like a user's scrolling.
TEST_F(Controls, ScrollableFollowsTheNewestLineUntilTheUserScrollsAway) {
    start(chat_view);
    // Fetched once and used through all rebuilds, so the test also relies on the scroller keeping
    // its widget.
    QScrollBar* bar = dynamic_cast<QScrollArea*>(by_key("chat"))->verticalScrollBar();
    auto add_lines = [&](int n) {
        app->send(SetLines{n});
        settle();
    };
    add_lines(30);
    // The lines must be taller than the 100 px view. Otherwise value and maximum would both be 0
    // and the following checks would hold without any scrolling.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    add_lines(40);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line stays in view";

    // The user scrolls up to read: growth no longer moves the view.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    add_lines(50);
    EXPECT_EQ(bar->value(), 0);
    // Back at the end, it follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    add_lines(60);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Returns the largest difference of any one colour channel at any pixel, so a single deviating
// pixel is enough to raise it. For (10, 20, 30) against (12, 20, 25) it is 5. Pictures of
// different sizes count as entirely different, 255, and alpha is not looked at.
int max_difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                             std::abs(p.blue() - q.blue())});
        }
    return most;
}

// Draws the same words at the same width in three ways, as a selected option, as a kept text
// outside the list and as a placeholder, so that the pictures can be compared pixel by pixel.
TEST_F(Controls, PickListShowsAKeptChoiceLikeAnOption) {
    start([](const S&) -> Element {
        return Column{.children = {keyed("listed", PickList{.options = {"720p", "Custom 1366×768"},
                                                            .selected = size_t(1),
                                                            .on_select = [](size_t) { return M{Got{"pick"}}; },
                                                            .width = Fixed(200)}),
                                   keyed("kept", PickList{.options = {"720p"},
                                                          .selection_text = "Custom 1366×768",
                                                          .placeholder = "Choose",
                                                          .on_select = [](size_t) { return M{Got{"pick"}}; },
                                                          .width = Fixed(200)}),
                                   keyed("empty", PickList{.options = {"720p"},
                                                           .placeholder = "Custom 1366×768",
                                                           .on_select = [](size_t) { return M{Got{"pick"}}; },
                                                           .width = Fixed(200)})},
                      .spacing = 6};
    });
    auto* kept = dynamic_cast<QComboBox*>(by_key("kept"));
    ASSERT_NE(kept, nullptr);
    // Qt uses -1 for a combo box without a current item, so the text shown must come from
    // selection_text.
    EXPECT_EQ(kept->currentIndex(), -1) << "nothing in the list is chosen";
    const QImage listed = by_key("listed")->grab().toImage();
    // The frame's shading may differ by a few units between the two states; the text must not.
    EXPECT_LE(max_difference(by_key("kept")->grab().toImage(), listed), 8);
    EXPECT_GT(max_difference(by_key("empty")->grab().toImage(), listed), 40) << "a placeholder is dimmed";
}

// Fills an opaque RGBA picture with one colour, four bytes to a pixel: 40 by 40 takes 6400 bytes.
ImageHandle solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    // Converting w first makes the whole product a size_t calculation instead of a 32-bit one.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return ImageHandle::from_rgba(w, h, std::move(px));
}

// Checks shapes by sampling single pixels: a point that must be filled, and a corner point that
// must not be once a radius is set.
TEST_F(Controls, ImageCornersAndMeterTrackFollowTheirRadius) {
    const ImageHandle red = solid(40, 40, 220, 20, 20);
    const Color track = Color::rgb8(58, 63, 75), fill = Color::rgb8(47, 124, 246);
    start([red, track, fill](const S&) -> Element {
        return Column{
            .children = {keyed("round", Image{.handle = red, .width = Fixed(40), .height = Fixed(40), .radius = 20}),
                         keyed("square", Image{.handle = red, .width = Fixed(40), .height = Fixed(40)}),
                         keyed("bar", Meter{.min = 0, .max = 100, .value = 50, .color = fill, .track_color = track,
                                            .radius = 7, .width = Fixed(100), .height = Fixed(14)})},
            .spacing = 6};
    });
    const QImage round = by_key("round")->grab().toImage();
    EXPECT_TRUE(near(round.pixelColor(20, 20), Color::rgb8(220, 20, 20)));
    // A radius of 20 turns the 40 px picture into a circle around its centre. The pixel (1, 1) is
    // about 27 px away from there, well outside.
    EXPECT_FALSE(near(round.pixelColor(1, 1), Color::rgb8(220, 20, 20), 30)) << "the corner is cut away";
    EXPECT_TRUE(near(by_key("square")->grab().toImage().pixelColor(0, 0), Color::rgb8(220, 20, 20)));

    const QImage bar = by_key("bar")->grab().toImage();
    // A value of 50 between 0 and 100 fills half of the 100 px. In the middle row, x = 25 is
    // therefore in the filled part and x = 75 in the bare track.
    EXPECT_TRUE(near(bar.pixelColor(25, 7), fill));
    EXPECT_TRUE(near(bar.pixelColor(75, 7), track));
    // The radius of 7 is half the height of 14, so the ends are half circles and the outermost
    // corner pixel lies outside the track.
    EXPECT_FALSE(near(bar.pixelColor(99, 0), track, 20)) << "the track's corner is rounded";
}

// Whether the widget took the wheel; one it leaves goes on to its parents (the scroller).
bool send_wheel(QWidget* w, QPoint angle) {
    const QPointF at = QPointF(w->rect().center());
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event starts out ignored, so isAccepted() tells afterwards whether a handler accepted
    // it.
    e.ignore();
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

TEST_F(Controls, WheelOverAMouseAreaSendsLinesAndOtherwiseScrolls) {
    start([](const S&) -> Element {
        Children rows{keyed("monitor", MouseArea{.content = Container{.content = text("monitor"), .width = Fixed(150),
                                                                      .height = Fixed(60)},
                                                 .on_wheel = [](Point lines) { return M{Wheeled{lines}}; }})};
        // Thirty rows make the content taller than the 150 px view; without that the last check
        // could not see any scrolling.
        for (int i = 0; i < 30; ++i)
            rows.push_back(keyed("row-" + std::to_string(i),
                                 MouseArea{.content = text("row " + std::to_string(i)), .on_press = M{Got{"row"}}}));
        return keyed("list", Scrollable{.content = Column{.children = std::move(rows), .width = Fill},
                                        .width = Fixed(200),
                                        .height = Fixed(150)});
    });
    EXPECT_TRUE(send_wheel(by_key("monitor"), QPoint(0, 120)));
    EXPECT_TRUE(send_wheel(by_key("monitor"), QPoint(0, -360)));
    const std::vector<M> want{Wheeled{{0, 1}}, Wheeled{{0, -3}}};
    EXPECT_EQ(app->state().log, want);
    // A mouse area without a wheel handler leaves it to what holds it; the scroller then scrolls.
    EXPECT_FALSE(send_wheel(by_key("row-2"), QPoint(0, -120)));
    // Still the two entries from above: the wheel over this row sent neither a Wheeled nor the
    // row's press message.
    EXPECT_EQ(app->state().log.size(), 2u);
    auto* list = dynamic_cast<QScrollArea*>(by_key("list"));
    // Sent straight to the scroller's viewport, which stands for the event that the row left
    // alone.
    EXPECT_TRUE(send_wheel(list->viewport(), QPoint(0, -120)));
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
}

// There is no settle() between the sends and the clearing, so the first read must have its answer
// before the clipboard is emptied.
TEST_F(Controls, ClipboardReadAnswersWithItsTextOrNone) {
    start([](const S&) -> Element { return text("clipboard"); });
    QGuiApplication::clipboard()->setText(QStringLiteral("{\"name\":\"Layer — é\"}"));
    app->send(ReadClip{});
    QGuiApplication::clipboard()->clear();
    app->send(ReadClip{});
    // The text comes back byte for byte as UTF-8, quotes and accents included, and the cleared
    // clipboard answers nullopt.
    const std::vector<M> want{ReadClip{}, Clip{"{\"name\":\"Layer — é\"}"}, ReadClip{}, Clip{std::nullopt}};
    EXPECT_EQ(app->state().log, want);
}

// Looks for the tip among the window's direct children and returns null for a hidden one too, so a
// caller need not tell a hidden tip from a missing one.
QLabel* shown_tip(QWidget* window) {
    auto* tip = window->findChild<QLabel*>("kelvra-tooltip", Qt::FindDirectChildrenOnly);
    return tip && tip->isVisible() ? tip : nullptr;
}

// The tip is valid markup on purpose: if the label read it as rich text, the format and width
// checks below would fail.
TEST_F(Controls, TooltipShowsMarkupAsLiteralText) {
    const std::string tip = "<b>x</b><img src=y>";
    start([tip](const S&) -> Element {
        return Column{.children = {Space{.height = Fixed(60)},
                                   keyed("tipped", Tooltip{.content = button("Guest", M{Got{"guest"}}), .tip = tip}),
                                   keyed("plain", button("Other", M{Got{"other"}}))},
                      .padding = 20};
    });
    QWindow* win = window()->windowHandle();
    EXPECT_EQ(shown_tip(window()), nullptr);
    QTest::mouseMove(win, centre_of("tipped"));
    settle();
    QLabel* label = shown_tip(window());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text().toStdString(), tip);
    // Laid out as the literal characters: as wide as the text in its font, not one bold letter.
    EXPECT_GE(label->contentsRect().width(), QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(tip)));
    // The tip goes away with the pointer, and the control under it still works.
    QTest::mouseMove(win, centre_of("plain"));
    settle();
    EXPECT_EQ(shown_tip(window()), nullptr);
    QTest::mouseClick(win, Qt::LeftButton, {}, centre_of("tipped"));
    // The log holds just the click, so showing and hiding the tip sent the program nothing.
    EXPECT_EQ(app->state().log, (std::vector<M>{Got{"guest"}}));
}

// Hovers three controls in turn, each asking for another side, in a window of 260 by 300. The
// spaces between the controls leave room for the tips.
TEST_F(Controls, TooltipsTakeTheThemeOrTheirOwnStyleOnTheAskedSideInsideTheWindow) {
    const ContainerStyle card{.background = Color::rgb8(30, 90, 60), .text_color = Color::rgb8(250, 250, 250),
                              .radius = 6};
    start(
        [card](const S&) -> Element {
            return Column{.children = {keyed("below", Tooltip{.content = button("Pin", M{Got{"pin"}}),
                                                              .tip = "Pin this comment",
                                                              .position = TooltipPosition::Bottom,
                                                              .padding = Padding(4),
                                                              .style = card}),
                                       Space{.height = Fixed(60)},
                                       keyed("above", Tooltip{.content = button("Air", M{Got{"air"}}),
                                                              .tip = "Put it on air now",
                                                              .position = TooltipPosition::Top}),
                                       Space{.height = Fixed(60)},
                                       keyed("edge", Tooltip{.content = button("Edge", M{Got{"edge"}}),
                                                             .tip = "A tip that runs past the edge",
                                                             .position = TooltipPosition::Right})},
                          .padding = 2};
        },
        260, 300);
    QWindow* win = window()->windowHandle();

    QTest::mouseMove(win, centre_of("below"));
    settle();
    QLabel* tip = shown_tip(window());
    ASSERT_NE(tip, nullptr);
    // The tip is a child of the window, so the control's rectangle is mapped to window coordinates
    // before the two are compared.
    const QRect control(by_key("below")->mapTo(window(), QPoint(0, 0)), by_key("below")->size());
    // QRect::bottom() is the last row inside the rectangle, so + 1 reaches the first row below it.
    // A control whose bottom is 31 has rows 32 to 36 free and its tip starts at 37.
    EXPECT_EQ(tip->geometry().top(), control.bottom() + 1 + 5) << "below, 5 px away";
    EXPECT_EQ(tip->font().pixelSize(), 11);
    EXPECT_EQ(tip->contentsMargins(), QMargins(4, 4, 4, 4));
    // Row 2 lies within the 4 px padding above the text, so the pixel shows the box and not a
    // letter.
    EXPECT_TRUE(near(pixel(tip, QPoint(tip->width() / 2, 2)), *card.background));
    EXPECT_EQ(tip->palette().color(QPalette::WindowText), QColor(250, 250, 250));

    QTest::mouseMove(win, centre_of("above"));
    settle();
    // Looked up again after each move, because the label found for the previous control need not
    // be the one shown now.
    tip = shown_tip(window());
    ASSERT_NE(tip, nullptr);
    const QRect above(by_key("above")->mapTo(window(), QPoint(0, 0)), by_key("above")->size());
    // The same gap upwards: with the control's top at 100 the tip ends at row 94, which leaves
    // rows 95 to 99 free.
    EXPECT_EQ(tip->geometry().bottom(), above.top() - 1 - 5);
    EXPECT_TRUE(near(pixel(tip, QPoint(tip->width() / 2, 2)), theme().extended().background.weak.color))
        << "the theme's box";

    QTest::mouseMove(win, centre_of("edge"));
    settle();
    tip = shown_tip(window());
    ASSERT_NE(tip, nullptr);
    // To the right there is too little room in this narrow window. The test asks that the whole
    // tip be inside, not where exactly it ends up.
    EXPECT_TRUE(window()->rect().contains(tip->geometry())) << "moved to stay inside the window";
}

}  // namespace
}  // namespace kelvra_ui
