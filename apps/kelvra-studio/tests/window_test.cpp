// The studio window on the offscreen platform: the real runtime, real widgets, real window events.

#include <fstream>

#include <fmt/format.h>

#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "harness/harness.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/qt.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_1 {
namespace {

using kelvra::testing::activate;
using kelvra::testing::ensure_gui;

// Drives a real studio window on the offscreen platform, from start-up to the end of the program.
// The fixture builds one harness per test, and the tests act on it by sending messages, by
// clicking and closing Qt widgets, or by calling the engine directly. What happened is then read
// from the message log, the studio state and the widgets themselves. Qt delivers its events and
// timers only while the loop turns, so an action is followed by `run_for`, a `wait_until` that
// calls it, or `exec`.
class StudioWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_gui();
        testing::write_settings(testing::kSmallCanvas);
        // Built after the settings are written, so that the studio starts with the small canvas.
        h = std::make_unique<testing::Harness>(Studio::Boot{.script = ""});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // window that did not activate.
        ASSERT_TRUE(activate(h->window(h->main())));
    }
    // Runs the window's loop until the program ends; closes the main window after `close_after_ms`.
    int run_and_close_main(int close_after_ms) {
        // Queued before `exec` starts and fired from inside the loop, because `exec` blocks until
        // the program ends.
        QTimer::singleShot(close_after_ms, [this] { h->window(h->main())->close(); });
        return h->ui().exec();
    }
    std::unique_ptr<testing::Harness> h;
};

TEST_F(StudioWindow, OpensAs1500By940UnderItsTitle) {
    QWidget* w = h->window(h->main());
    EXPECT_EQ(w->windowTitle().toStdString(), "Kelvra (Studio)");
    EXPECT_EQ(w->size(), QSize(1500, 940));
    h->run_for(200);
    // Two or more ticks in 200 ms show that the tick repeats and did not just fire once at
    // start-up.
    EXPECT_GT(h->studio().ticks, 1u);
}

TEST_F(StudioWindow, ClosingTheMainWindowWithNothingOnAirEndsTheProgram) {
    EXPECT_EQ(run_and_close_main(200), 0);
    // The log must hold the main window's own close request, so the exit code of 0 is tied to that
    // close.
    EXPECT_NE(std::ranges::find(h->log, Message{msg::CloseRequested{h->main()}}), h->log.end());
    EXPECT_FALSE(h->studio().dialog);
}

TEST_F(StudioWindow, ClosingTheMainWindowWhileRecordingAsksFirst) {
    const auto file = kelvra::testing::temp_dir("quit") / "show.mp4";
    // A small, slow recording into a temporary folder is enough here: it only has to be on air
    // when the window is asked to close.
    auto id = h->studio().engine.start_output_with(engine::output::Record{file, engine::output::Container::Mp4},
                                                   {.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 500},
                                                   engine::feed::Program{}, 0);
    ASSERT_TRUE(id) << id.error().text();
    // The close is refused: the quit confirmation opens and the window stays. Confirming ends it.
    QTimer::singleShot(200, [this] { h->window(h->main())->close(); });
    // Fires 400 ms after the close, which gives the dialog time to open. The checks inside are
    // EXPECTs, so the confirmation is pushed even when one fails and `exec` is not left waiting
    // for it.
    QTimer::singleShot(600, [this] {
        EXPECT_TRUE(h->studio().dialog && std::holds_alternative<dialog::QuitConfirm>(*h->studio().dialog));
        EXPECT_TRUE(h->window(h->main())->isVisible());
        h->ui().runtime().queue()->push(kelvra_ui::Msg(Message{msg::QuitConfirmed{}}));
    });
    EXPECT_EQ(h->ui().exec(), 0);
    // Had the first close ended the loop, the second timer would not have run and no confirmation
    // would be in the log.
    EXPECT_NE(std::ranges::find(h->log, Message{msg::QuitConfirmed{}}), h->log.end());
}

TEST_F(StudioWindow, OutputWindowsOpenOnceEachAndADoubleClickTogglesFullScreen) {
    h->send(msg::OpenWindow{OutWindow::Program});
    h->send(msg::OpenWindow{OutWindow::MultiView});
    h->send(msg::OpenWindow{OutWindow::Program});
    h->run_for(300);
    // Three requests give two windows, because the second one for Program opens nothing new.
    ASSERT_EQ(h->studio().windows.size(), 2u);
    // The runtime also counts the main window, which `studio().windows` leaves out: 2 + 1 = 3.
    EXPECT_EQ(h->ui().runtime().windows().size(), 3u);
    kelvra_ui::WindowId program{};
    for (const auto& [id, w] : h->studio().windows)
        if (w.kind == OutWindow::Program) program = id;
    QWidget* w = h->window(program);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle().toStdString(), "Kelvra (Studio) — Program");
    EXPECT_EQ(w->size(), QSize(960, 540));

    // The picture arrives as tiles on a later tick; a double click anywhere toggles full screen.
    ASSERT_TRUE(kelvra::testing::wait_until([&] {
        h->run_for(50);
        return !h->studio().windows[program].tiles.empty();
    }, std::chrono::seconds(10)));
    // The click goes to the child that covers the centre, since QTest hands an event straight to
    // the widget it is given. The point is mapped into that child's coordinates; in a 960 by 540
    // window the centre is (479, 269).
    QWidget* target = w->childAt(w->rect().center());
    ASSERT_TRUE(target);
    QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(w, w->rect().center()));
    h->run_for(100);
    EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen);
    // The centre is worked out again because going full screen may have changed the window's size.
    QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(w, w->rect().center()));
    h->run_for(100);
    EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);

    // Closing an output window leaves the program running.
    w->close();
    h->run_for(100);
    EXPECT_EQ(h->studio().windows.size(), 1u);
    EXPECT_TRUE(h->window(h->main())->isVisible());
}

TEST_F(StudioWindow, APickedFileArrivesAsOneMessageWhileTheTickRuns) {
    const auto clip = kelvra::testing::temp_dir("pick") / "clip.mp4";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before it is picked.
    std::ofstream(clip) << "not really a clip";
    h->send(msg::PickFile{});
    ASSERT_TRUE(kelvra::testing::wait_until([&] {
        h->run_for(20);
        return h->dialog_open();
    }, std::chrono::seconds(5)));
    // The window goes on ticking behind the picker.
    const auto ticks = h->studio().ticks;
    h->run_for(300);
    // At least four more ticks in 300 ms; a picker that blocked the loop would leave the count
    // where it was.
    EXPECT_GT(h->studio().ticks, ticks + 3);

    ASSERT_TRUE(h->answer_dialog(clip));
    h->run_for(100);
    const Message picked = msg::FilePicked{clip, false};
    // The text after `<<` is built only when the check fails. It lists the log without its ticks,
    // which would bury the other messages.
    EXPECT_EQ(std::ranges::count(h->log, picked), 1) << [&] {
        std::string all;
        for (const auto& m : h->log)
            if (!std::holds_alternative<msg::Tick>(m)) all += debug_text(m) + "\n";
        return all;
    }();
    EXPECT_TRUE(kelvra::testing::wait_until([&] {
        h->run_for(40);
        const auto& in = h->studio().inputs;
        // The third input is the picked file, next to the two that the studio starts with.
        return in.size() == 3 && in.back().config.kind == engine::SourceKind(engine::SourceKind::File{clip, true});
    }, std::chrono::seconds(5)));
}

TEST_F(StudioWindow, ACancelledPlaylistPickerAnswersWithNoFilesAndAddsNothing) {
    h->send(msg::OpenAddInput{});
    h->send(msg::PickPlaylist{});
    ASSERT_TRUE(kelvra::testing::wait_until([&] {
        h->run_for(20);
        return h->dialog_open();
    }, std::chrono::seconds(5)));
    // An empty optional stands for the cancelled picker.
    ASSERT_TRUE(h->answer_dialog(std::nullopt));
    h->run_for(200);
    // A default-made `PlaylistPicked` carries no files, so equality with it shows both that the
    // answer came once and that it was empty.
    EXPECT_EQ(std::ranges::count(h->log, Message{msg::PlaylistPicked{}}), 1);
    EXPECT_EQ(h->studio().inputs.size(), 2u);
    // The dialog that was open before the picker is still there after the cancel.
    EXPECT_TRUE(h->studio().dialog && std::holds_alternative<dialog::AddInput>(*h->studio().dialog));
}

// Casts the signed result of `count`, so that it compares with unsigned literals without a sign
// warning. A plain `msg::` value converts to `Message` at the call.
std::size_t count_of(const std::vector<Message>& log, const Message& m) {
    return static_cast<std::size_t>(std::ranges::count(log, m));
}

TEST_F(StudioWindow, APressOnATilePreviewsAndADoubleClickAlsoTakesIt) {
    h->run_for(100);
    QWidget* tile = h->widget("tile-2");
    ASSERT_TRUE(tile);
    QWidget* picture = tile->findChild<QWidget*>("picture");
    ASSERT_TRUE(picture);
    QTest::mouseClick(picture, Qt::LeftButton, {}, picture->rect().center());
    h->run_for(100);
    EXPECT_EQ(count_of(h->log, msg::Preview{2}), 1u);
    EXPECT_EQ(count_of(h->log, msg::QuickPlay{2}), 0u);

    // Emptied so that the list below holds only what the second round of clicks sends.
    h->log.clear();
    h->run_for(400);  // well past the double-click time of the first click
    // As the platform delivers a double click: a click, then the second press as a double click.
    QTest::mouseClick(picture, Qt::LeftButton, {}, picture->rect().center());
    // QTest sends a widget the double-click event alone, which is why the ordinary click before it
    // is made separately.
    QTest::mouseDClick(picture, Qt::LeftButton, {}, picture->rect().center());
    h->run_for(100);
    std::vector<std::string> taken;
    for (const auto& m : h->log)
        if (std::holds_alternative<msg::Preview>(m) || std::holds_alternative<msg::QuickPlay>(m))
            taken.push_back(debug_text(m));
    // Compares order as well as content: one preview from the first click, then the take, and no
    // second preview from the double click.
    EXPECT_EQ(taken, (std::vector<std::string>{"Preview(2)", "QuickPlay(2)"}));
}

TEST_F(StudioWindow, AHeldTBarIsLeftAloneByTicksAndItsReleaseIsSentOnce) {
    h->run_for(100);
    auto* bar = qobject_cast<QSlider*>(h->widget("tbar"));
    ASSERT_TRUE(bar);
    // Marks the slider as held without a mouse. Setting it back to false makes Qt emit the release
    // signal that the test counts.
    bar->setSliderDown(true);
    bar->setValue(bar->maximum() / 2);
    h->run_for(50);
    const int held = bar->value();
    // What the engine now reports differs; the handle under the operator's hand stays put.
    h->studio().engine.set_tbar(0.9f);
    h->run_for(300);
    EXPECT_EQ(bar->value(), held);
    bar->setSliderDown(false);
    h->run_for(100);
    EXPECT_EQ(count_of(h->log, msg::TBarReleased{}), 1u);
    // Once released, the handle no longer stays at the held value, so the ticks move it again.
    EXPECT_NE(bar->value(), held);
}

TEST_F(StudioWindow, AFullMiniSwitcherWrapsAndALongNameIsCutWithAnEllipsis) {
    auto mix = engine::InputConfig::new_("A mix input whose name is far too long for the header row of a tile",
                                         engine::SourceKind(engine::SourceKind::Color{{0, 0, 0, 255}}));
    // Six names give the buttons `source-0` to `source-5`, enough to need a second row.
    mix.submix = engine::SubMix{{"Camera one", "Camera two", "Camera three", "Camera four", "Slides", "Guest"}, 0};
    // Added straight to the engine, so the tile only appears once the window has caught up; hence
    // the wait for its key.
    const auto id = h->studio().engine.add_input(std::move(mix));
    ASSERT_TRUE(kelvra::testing::wait_until([&] {
        h->run_for(40);
        return h->widget("tile-" + std::to_string(id)) != nullptr;
    }, std::chrono::seconds(5)));
    h->run_for(100);
    QWidget* tile = h->widget("tile-" + std::to_string(id));
    auto* first = tile->findChild<QWidget*>("source-0");
    auto* last = tile->findChild<QWidget*>("source-5");
    ASSERT_TRUE(first && last);
    // Half a button's height is the margin that tells a new row from a small offset. With the
    // first button at y 40 and 20 high, the last must start below 50.
    EXPECT_GT(last->mapTo(tile, QPoint(0, 0)).y(), first->mapTo(tile, QPoint(0, 0)).y() + first->height() / 2);
    // Maps the button's right edge into the tile's coordinates, to show that wrapping kept it
    // inside.
    EXPECT_LE(last->mapTo(tile, QPoint(last->width(), 0)).x(), tile->width());

    auto* name = qobject_cast<QLabel*>(tile->findChild<QWidget*>("name"));
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->text().endsWith(QStringLiteral("…"))) << name->text().toStdString();
    auto* remove = tile->findChild<QWidget*>("remove");
    ASSERT_TRUE(remove);
    // The long name must not push the remove button past the tile's right edge.
    EXPECT_LE(remove->mapTo(tile, QPoint(remove->width(), 0)).x(), tile->width());
}

TEST_F(StudioWindow, APressOnTheCardKeepsTheDialogAndOneOnTheDimmedAreaClosesIt) {
    // Two dialogs are asked for in a row, yet a single `CloseDialog` at the end leaves none open,
    // so they do not pile up.
    h->send(msg::OpenSettings{});
    h->send(msg::OpenAddInput{});
    h->run_for(150);
    QWidget* card = h->widget("dialog-card");
    ASSERT_TRUE(card);
    QWidget* main = h->window(h->main());
    // The card's padding, its title and its body.
    for (QPoint at : {QPoint(4, 4), QPoint(30, 30), QPoint(card->width() / 2, card->height() - 12)}) {
        // Sent to the native window and not to the card, so Qt itself finds the widget under the
        // point, as with a real press.
        QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, card->mapTo(main, at));
        h->run_for(50);
        EXPECT_TRUE(h->studio().dialog) << at.x() << "," << at.y();
    }
    const QPoint card_left = card->mapTo(main, QPoint(0, 0));
    EXPECT_EQ(card->width(), 640);
    // 320 is half the card's width. In a window 1500 wide the middle is 750, so the card starts at
    // about 430, give or take 2.
    EXPECT_NEAR(card_left.x() + 320, main->width() / 2, 2) << "centred";
    // Near the bottom left corner, well to the left of the card.
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, QPoint(20, main->height() - 20));
    h->run_for(100);
    EXPECT_FALSE(h->studio().dialog);
    // Exactly one in the log, so the three presses on the card sent none.
    EXPECT_EQ(count_of(h->log, msg::CloseDialog{}), 1u);
}

TEST_F(StudioWindow, TheBottomBarKeepsItsChipWarningAndNoticeInsideTheWindow) {
    // Keeps the recording in a temporary folder; it must be set before recording is toggled.
    h->studio().settings.record_folder = kelvra::testing::temp_dir("bar");
    h->send(msg::ToggleRecord{});
    h->send(msg::CopyText{"http://example.invalid/"});
    h->run_for(400);
    // Must hold before the loop, which builds the chip's key from this id.
    ASSERT_TRUE(h->studio().record_output);
    QWidget* main = h->window(h->main());
    for (const auto& key : {fmt::format("chip-{}", *h->studio().record_output), std::string("no-audio"),
                            std::string("notice"), std::string("record")}) {
        QWidget* w = h->widget(key);
        ASSERT_TRUE(w) << key;
        const QRect shown(w->mapTo(main, QPoint(0, 0)), w->size());
        EXPECT_TRUE(w->isVisible()) << key;
        // A widget squeezed flat can still count as visible, so its height is checked too.
        EXPECT_GT(shown.height(), 8) << key;
        EXPECT_TRUE(main->rect().contains(shown)) << key << " at " << shown.y() << "+" << shown.height();
    }
    // Toggled back before the fixture is torn down, with 100 ms of loop to carry it out.
    h->send(msg::ToggleRecord{});
    h->run_for(100);
}

}  // namespace
}  // namespace kelvra_1
