// The runtime and reconciler on the offscreen platform: what a user does to real widgets while the
// program rebuilds its view.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLayout>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <variant>

#include <cstdio>

#include <gtest/gtest.h>

#include "kelvra/ui/runtime.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_ui {
namespace {

using kelvra::testing::activate;
using kelvra::testing::settle;

// Typed and the structs below it are the alternatives of M. Some of them make update() change the
// state or return a task; others, such as Submitted, Pressed or Entered, are merely logged so that
// a test can find them. They compare by value, which lets a test check a whole sequence at once.
struct Typed { std::string text; bool operator==(const Typed&) const = default; };
struct Submitted { bool operator==(const Submitted&) const = default; };
struct Tick { bool operator==(const Tick&) const = default; };
// The test sends this to change the state from the program's side. Slid sets the same field but
// comes from the widget's on_change, so the log tells the two apart.
struct SetSlider { float value; bool operator==(const SetSlider&) const = default; };
struct Slid { float value; bool operator==(const Slid&) const = default; };
struct Picked { size_t index; bool operator==(const Picked&) const = default; };
struct Pressed { std::string what; bool operator==(const Pressed&) const = default; };
struct Doubled { std::string what; bool operator==(const Doubled&) const = default; };
struct GotKey { KeyEvent key; bool operator==(const GotKey&) const = default; };
struct GotRelease { KeyEvent key; bool operator==(const GotRelease&) const = default; };
struct StartJob { bool operator==(const StartJob&) const = default; };
// Holds the id of the thread that built the message, which is the thread the job ran on.
struct JobDone { std::thread::id ran_on; bool operator==(const JobDone&) const = default; };
struct FromThread { int n; bool operator==(const FromThread&) const = default; };
// The flag becomes the new window's exit_on_close_request: true lets a close request close it,
// false hands the request to the program as CloseRequested.
struct OpenSecond { bool closes_itself; bool operator==(const OpenSecond&) const = default; };
struct Opened { WindowId id; bool operator==(const Opened&) const = default; };
struct Closed { WindowId id; bool operator==(const Closed&) const = default; };
// Reports that a close was asked for while the window is still there; Closed reports that it is
// gone.
struct CloseRequested { WindowId id; bool operator==(const CloseRequested&) const = default; };
struct CloseIt { WindowId id; bool operator==(const CloseIt&) const = default; };
struct Copy { std::string text; bool operator==(const Copy&) const = default; };
struct ChooseFile { bool operator==(const ChooseFile&) const = default; };
// An empty list is the answer of a cancelled dialog.
struct Chosen { std::vector<std::string> paths; bool operator==(const Chosen&) const = default; };
struct Reorder { std::vector<std::string> order; bool operator==(const Reorder&) const = default; };
// Makes update() dispatch another message while it is still running, which is the case the death
// test provokes.
struct Reenter { bool operator==(const Reenter&) const = default; };
struct Entered { std::string what; bool operator==(const Entered&) const = default; };
struct Exited { std::string what; bool operator==(const Exited&) const = default; };
struct Released { std::string what; bool operator==(const Released&) const = default; };
struct ReleasedAnywhere { bool operator==(const ReleasedAnywhere&) const = default; };

using M = std::variant<Typed, Submitted, Tick, SetSlider, Slid, Picked, Pressed, Doubled, GotKey, GotRelease, StartJob, JobDone,
                       FromThread, OpenSecond, Opened, Closed, CloseRequested, CloseIt, Copy, ChooseFile, Chosen,
                       Reorder, Reenter, Entered, Exited, Released, ReleasedAnywhere>;

// The program's whole state. Besides what the views show, it carries the view and the timers
// themselves, so a test can set up its own program without writing new functions.
struct S {
    std::string text;
    int ticks = 0;
    float slider = 0.5f;
    std::vector<std::string> order;
    std::vector<M> log;
    // Gets one entry for each update() call, so a test can check that none of them ran on a job's
    // thread.
    std::vector<std::thread::id> update_threads;
    std::function<Element(const S&, WindowId)> view;
    std::vector<Timer> timers;
    // Not owned. start() sets it once the App exists, and update() uses it for Reenter.
    Runtime* runtime = nullptr;
    std::string chosen_dir;
};

// Logs each message before acting on it, so the log also holds those that change nothing, and a
// task's answer always stands after the message that started the task.
Task update(S& s, const M& m) {
    s.log.push_back(m);
    s.update_threads.push_back(std::this_thread::get_id());
    if (auto* t = std::get_if<Typed>(&m)) s.text = t->text;
    if (std::holds_alternative<Tick>(m)) ++s.ticks;
    if (auto* v = std::get_if<SetSlider>(&m)) s.slider = v->value;
    if (auto* v = std::get_if<Slid>(&m)) s.slider = v->value;
    if (auto* r = std::get_if<Reorder>(&m)) s.order = r->order;
    // The job captures nothing from the state, as it runs on another thread. Its return value
    // comes back as a message of its own.
    if (std::holds_alternative<StartJob>(m))
        return Task::job([] { return M{JobDone{std::this_thread::get_id()}}; });
    if (auto* o = std::get_if<OpenSecond>(&m)) {
        // The id is made before the window exists and travels back in Opened, which is how a test
        // learns which window to look up.
        const WindowId id = WindowId::unique();
        WindowSettings ws{300, 200};
        ws.exit_on_close_request = o->closes_itself;
        return Task::open_window(id, ws, M{Opened{id}});
    }
    if (auto* c = std::get_if<CloseIt>(&m)) return Task::close_window(c->id);
    if (auto* c = std::get_if<Copy>(&m)) return Task::clipboard(c->text);
    if (std::holds_alternative<ChooseFile>(m))
        return Task::file_dialog(effect::FileDialog{.mode = FileDialogMode::OpenFile, .title = "Pick",
                                                    .directory = s.chosen_dir},
                                 [](std::vector<std::string> paths) { return M{Chosen{std::move(paths)}}; });
    // dispatch() is called from inside update() here, instead of returning a task as the other
    // branches do.
    if (std::holds_alternative<Reenter>(m)) s.runtime->dispatch(M{Tick{}});
    return {};
}

// Wires the callbacks to messages without any filtering, so whatever the runtime reports shows up
// in the log.
Functions<S, M> functions() {
    Functions<S, M> f;
    f.update = update;
    f.view = [](const S& s, WindowId w) { return s.view(s, w); };
    f.timers = [](const S& s) { return s.timers; };
    f.on_key = [](const S&, const KeyEvent& k) -> std::optional<M> {
        // Everything that is not a press is logged as GotRelease, so a test can check that no
        // release slipped through for a key the program never saw pressed.
        if (k.kind != KeyKind::Press) return M{GotRelease{k}};
        return M{GotKey{k}};
    };
    f.on_close_requested = [](const S&, WindowId id) -> std::optional<M> { return M{CloseRequested{id}}; };
    f.on_closed = [](const S&, WindowId id) -> std::optional<M> { return M{Closed{id}}; };
    f.on_release_anywhere = [](const S&, WindowId) -> std::optional<M> { return M{ReleasedAnywhere{}}; };
    return f;
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { kelvra::testing::ensure_gui(); }
    // The app has to go before settle(), so that what its end leaves for the event loop is handled
    // within this test.
    void TearDown() override {
        app.reset();
        settle();
    }

    // Starts a program with the given view and, if wanted, a prepared state, then opens and
    // activates its main window. The view overwrites whatever init.view held. The other helpers
    // need app and main, so this comes first in a test.
    void start(std::function<Element(const S&, WindowId)> view, S init = {}) {
        init.view = std::move(view);
        app = std::make_unique<App<S, M>>(std::move(init), functions());
        // Can be set only now, since the runtime belongs to the App made on the line before.
        app->state().runtime = &app->runtime();
        main = WindowId::unique();
        app->open_window(main, WindowSettings{480, 360});
        ASSERT_TRUE(activate(window()));
    }
    QWidget* window() { return app->runtime().window_widget(main); }
    QWidget* by_key(const std::string& k) { return app->runtime().widget_by_key(main, k); }
    // Copies out the messages of one type in the order they arrived. The result is a snapshot, so
    // a test calls it again after sending more.
    template <class T>
    std::vector<T> seen() {
        std::vector<T> out;
        for (auto& m : app->state().log)
            if (auto* t = std::get_if<T>(&m)) out.push_back(*t);
        return out;
    }
    // What the program heard besides ticks and the window-wide release that every click ends with.
    std::vector<M> user_messages(bool with_release_anywhere = false) {
        std::vector<M> out;
        for (auto& m : app->state().log)
            if (!std::holds_alternative<Tick>(m) &&
                (with_release_anywhere || !std::holds_alternative<ReleasedAnywhere>(m)))
                out.push_back(m);
        return out;
    }
    // Sends a Tick, which also raises ticks. A view that prints the count or derives something
    // from it therefore really changes with each rebuild.
    void rebuild() { app->send(Tick{}); }

    std::unique_ptr<App<S, M>> app;
    WindowId main;
};

// The input's text makes a full circle: a key sends Typed, update() stores it and the view hands
// it back as the value. The tick count beside it makes each rebuild change something other than
// the input.
Element input_view(const S& s, WindowId) {
    return Column{.children = {TextInput{.id = "name",
                                        .value = s.text,
                                        .placeholder = "Name",
                                        .on_input = [](std::string t) { return M{Typed{std::move(t)}}; },
                                        .on_submit = M{Submitted{}}},
                              text("ticks " + std::to_string(s.ticks)),
                              button("Go", M{Pressed{"go"}})},
                  .spacing = 4};
}

// A field the program shows tidied (two digits, as a seconds box does): typing "3" shows "03", and the
// next key still lands after what was typed, so "30" can be typed.
TEST_F(RuntimeTest, AValueTidiedWhileTypingKeepsTheCursorAtTheEnd) {
    start([](const S& s, WindowId) -> Element {
        int n = 0;
        // Keeps the last two digits typed. When "03" is shown and a 0 is added, the text is "030":
        // n goes 0, 3, 30 and the field shows "30".
        for (char c : s.text)
            if (c >= '0' && c <= '9') n = (n * 10 + (c - '0')) % 100;
        char shown[8];
        std::snprintf(shown, sizeof shown, "%02d", n);
        return TextInput{.id = "secs", .value = shown, .on_input = [](std::string t) { return M{Typed{std::move(t)}}; }};
    });
    auto* input = dynamic_cast<QLineEdit*>(app->runtime().widget_by_id(main, "secs"));
    ASSERT_NE(input, nullptr);
    app->perform(Task::focus("secs"));
    // The field shows "00" at first. With that selected, the key replaces it and Typed carries
    // just "3".
    input->selectAll();
    QTest::keyClick(window()->windowHandle(), '3');
    rebuild();
    EXPECT_EQ(input->text().toStdString(), "03");
    // The shown text grew from one character to two, so the cursor must have moved from 1 to 2.
    // Left at 1, the next key would land between the digits.
    EXPECT_EQ(input->cursorPosition(), 2);
    QTest::keyClick(window()->windowHandle(), '0');
    rebuild();
    EXPECT_EQ(input->text().toStdString(), "30");
}

// Mixes keys with hundreds of rebuilds and checks that text, cursor, selection and focus are the
// user's throughout, and that the input is the same widget at the end.
TEST_F(RuntimeTest, TypingWhileRebuildsKeepsTextCursorAndFocus) {
    start(input_view);
    auto* input = dynamic_cast<QLineEdit*>(app->runtime().widget_by_id(main, "name"));
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(input->hasFocus()) << "nothing takes the focus by itself when the window opens";
    app->perform(Task::focus("name"));
    ASSERT_TRUE(input->hasFocus());
    // A QPointer turns null when its widget is deleted, so the comparison further down fails if a
    // rebuild replaced the input.
    const QPointer<QLineEdit> first = input;

    const std::string typed = "hello world";
    for (int i = 0; i < 300; ++i) {
        // One character goes in at every 25th rebuild, at i = 0, 25 and so on up to 250 for the
        // eleventh. The rebuilds in between run on text typed halfway.
        if (i % 25 == 0 && size_t(i / 25) < typed.size()) QTest::keyClick(window()->windowHandle(), typed[size_t(i / 25)]);
        rebuild();
    }
    EXPECT_EQ(app->state().text, "hello world");
    EXPECT_EQ(input->text().toStdString(), "hello world");
    EXPECT_EQ(input->cursorPosition(), 11);
    EXPECT_TRUE(input->hasFocus());
    // Confirms that each of the 300 rebuilds went through update().
    EXPECT_EQ(app->state().ticks, 300);
    EXPECT_EQ(app->runtime().widget_by_id(main, "name"), first.data());

    // Editing in the middle: the cursor stays where the user put it.
    input->setCursorPosition(5);
    QTest::keyClick(window()->windowHandle(), ',');
    for (int i = 0; i < 20; ++i) rebuild();
    EXPECT_EQ(input->text().toStdString(), "hello, world");
    // The comma went in at position 5, so the cursor belongs at 6 and not at the end, which is 12.
    EXPECT_EQ(input->cursorPosition(), 6);
    // A selection is lost as soon as the text is set anew, so it shows whether rebuilds leave an
    // unchanged input alone.
    input->setSelection(0, 5);
    for (int i = 0; i < 20; ++i) rebuild();
    EXPECT_EQ(input->selectedText().toStdString(), "hello");
}

// Return and the first Escape each have a use in the input, submitting and giving up the focus,
// and so must not appear as keys of the program as well.
TEST_F(RuntimeTest, FocusedInputKeepsReturnAndEscape) {
    start(input_view);
    app->perform(Task::focus("name"));
    auto* input = app->runtime().widget_by_id(main, "name");
    ASSERT_TRUE(input->hasFocus());
    QTest::keyClick(window()->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(seen<Submitted>().size(), 1u);
    QTest::keyClick(window()->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(input->hasFocus());
    EXPECT_TRUE(seen<GotKey>().empty()) << "Return and Escape stayed with the input";
    // With the input no longer focused, Escape reaches the program.
    QTest::keyClick(window()->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(seen<GotKey>().size(), 1u);
    EXPECT_EQ(seen<GotKey>()[0].key.named, "Escape");
}

// Covers keys that do nothing visible in a one-line field, such as Up and PageDown, besides those
// that do. What counts is that the input has the focus, not whether the key changed anything.
TEST_F(RuntimeTest, KeysAFocusedInputTakesNeverReachTheProgram) {
    start(input_view);
    app->perform(Task::focus("name"));
    ASSERT_TRUE(app->runtime().widget_by_id(main, "name")->hasFocus());
    QWindow* win = window()->windowHandle();
    for (auto key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Left, Qt::Key_A})
        QTest::keyClick(win, key);
    EXPECT_TRUE(seen<GotKey>().empty());
    EXPECT_TRUE(seen<GotRelease>().empty()) << "nor their releases";
    // The letter did arrive, but as input text through Typed and not as a key event.
    EXPECT_EQ(app->state().text, "a");
    // A key the input has no use for still reaches the program.
    QTest::keyClick(win, Qt::Key_F5);
    ASSERT_EQ(seen<GotKey>().size(), 1u);
    EXPECT_EQ(seen<GotKey>()[0].key.named, "F5");
    // Without the focus, the arrows are the program's.
    QTest::keyClick(win, Qt::Key_Escape);
    QTest::keyClick(win, Qt::Key_Up);
    // The count rises by one for two keys: the Escape that took the focus away stayed with the
    // input, and Up is the new entry.
    ASSERT_EQ(seen<GotKey>().size(), 2u);
    EXPECT_EQ(seen<GotKey>()[1].key.named, "ArrowUp");
}

// Opens a second window with wants_tab next to the main one, which lacks it, and sends Tab to
// both. In the first case the program must get the key, in the second the focus must move.
TEST_F(RuntimeTest, TabReachesAWindowThatAsksForIt) {
    // Two inputs, so focus travel has somewhere to go.
    auto two_inputs = [](const S& s, WindowId) -> Element {
        auto input = [&](std::string id) {
            return TextInput{.id = std::move(id), .value = s.text,
                             .on_input = [](std::string t) { return M{Typed{std::move(t)}}; }};
        };
        return Column{.children = {input("first"), input("second")}};
    };
    start(two_inputs);
    const WindowId asks = WindowId::unique();
    WindowSettings ws{300, 200};
    ws.wants_tab = true;
    app->open_window(asks, ws);
    QWidget* asking = app->runtime().window_widget(asks);
    ASSERT_TRUE(activate(asking));

    // The window itself holds the focus, then a text input does: both times Tab goes to the program.
    QTest::keyClick(asking->windowHandle(), Qt::Key_Tab);
    QWidget* first = app->runtime().widget_by_id(asks, "first");
    first->setFocus();  // both windows have an input of this id
    ASSERT_TRUE(first->hasFocus());
    QTest::keyClick(asking->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(first->hasFocus()) << "the focus did not travel";
    auto keys = seen<GotKey>();
    std::vector<std::string> tabs;
    // Filtering by name is needed because other key events, such as the press of Shift itself, may
    // be in the log too.
    for (auto& k : keys)
        if (k.key.named == "Tab") tabs.push_back(k.key.modifiers.shift ? "Shift+Tab" : "Tab");
    EXPECT_EQ(tabs, (std::vector<std::string>{"Tab", "Shift+Tab"}));
    for (auto& k : keys) EXPECT_EQ(k.key.window, asks);

    // A window that did not ask keeps Tab for moving the focus between its inputs.
    app->perform(Task::close_window(asks));
    settle();
    ASSERT_TRUE(activate(window()));
    app->perform(Task::focus("first"));
    // The log already holds keys from the other window, so the check below compares counts instead
    // of asking for an empty list.
    const size_t before = seen<GotKey>().size();
    QTest::keyClick(window()->windowHandle(), Qt::Key_Tab);
    EXPECT_TRUE(app->runtime().widget_by_id(main, "second")->hasFocus());
    EXPECT_EQ(seen<GotKey>().size(), before);
}

// A button that kept the focus after a click would be pressed again by Space. The test checks that
// the button never takes it and that the input has lost it, so the keys that follow go to the
// program.
TEST_F(RuntimeTest, SpaceAfterClickingAButtonReachesUpdate) {
    start(input_view);
    QWidget* go = nullptr;
    // The view holds a single button, so the last one found is the one wanted.
    for (auto* b : window()->findChildren<QAbstractButton*>()) go = b;
    ASSERT_NE(go, nullptr);
    // Typing first: the click on the button takes the focus from the input.
    app->perform(Task::focus("name"));
    ASSERT_TRUE(app->runtime().widget_by_id(main, "name")->hasFocus());
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, go->mapTo(window(), go->rect().center()));
    ASSERT_EQ(seen<Pressed>().size(), 1u);
    EXPECT_NE(QApplication::focusWidget(), go);
    EXPECT_FALSE(app->runtime().widget_by_id(main, "name")->hasFocus());
    QTest::keyClick(window()->windowHandle(), Qt::Key_Space);
    QTest::keyClick(window()->windowHandle(), Qt::Key_A, Qt::ShiftModifier);
    auto keys = seen<GotKey>();
    // Three presses for two calls: Space, then Shift as a key of its own, then the letter.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].key.named, "Space");
    EXPECT_EQ(keys[0].key.window, main);
    EXPECT_EQ(keys[1].key.named, "Shift");
    // The character is the unshifted "a" although Shift is held; the modifier says the rest.
    EXPECT_EQ(keys[2].key.character, "a");
    EXPECT_TRUE(keys[2].key.modifiers.shift);
    EXPECT_EQ(seen<Pressed>().size(), 1u) << "Space did not press the button again";
}

// Runs a table of keys through the window and compares both forms of each: character, which
// shortcuts can rely on whatever Shift does, and text, which is what would be typed.
TEST_F(RuntimeTest, KeysCarryTheUnshiftedCharacterBesidesTheirText) {
    start([](const S&, WindowId) -> Element { return text("keys"); });
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::string character, text;
    };
    const std::vector<Case> cases{
        {Qt::Key_Exclam, Qt::ShiftModifier, "1", "!"},
        {Qt::Key_At, Qt::ShiftModifier, "2", "@"},
        {Qt::Key_Question, Qt::ShiftModifier, "/", "?"},
        {Qt::Key_A, Qt::ShiftModifier, "a", "A"},
        {Qt::Key_1, Qt::NoModifier, "1", "1"},
        {Qt::Key_Exclam, Qt::NoModifier, "!", "!"},  // a layout that types ! without Shift
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "s", ""},
    };
    for (const Case& c : cases) {
        // The log is emptied for each case, so the last key found below belongs to this case and
        // not to an earlier one.
        app->state().log.clear();
        // Passes the text explicitly, which allows cases such as an exclamation mark without
        // Shift, or Ctrl+Shift+S with no text at all.
        QTest::sendKeyEvent(QTest::Press, window()->windowHandle(), c.key, QString::fromStdString(c.text), c.mods);
        // The modifier keys come first, each as a press of its own.
        const auto keys = seen<GotKey>();
        ASSERT_FALSE(keys.empty());
        const KeyEvent& k = keys.back().key;
        // Keys that yield a character have no name. Names are for keys such as Escape or ArrowUp.
        EXPECT_EQ(k.named, "") << c.text;
        EXPECT_EQ(k.character, c.character) << c.text;
        EXPECT_EQ(k.text, c.text);
        EXPECT_EQ(k.modifiers.shift, bool(c.mods & Qt::ShiftModifier));
    }
}

// While the user holds the handle, the state may move but the slider must not; once it is
// released, the state's value counts again.
TEST_F(RuntimeTest, HeldSliderIsNotMovedByRebuilds) {
    start([](const S& s, WindowId) -> Element {
        return Column{.children = {Slider{.min = 0, .max = 1, .step = 0.01f, .value = s.slider,
                                          .on_change = [](float v) { return M{Slid{v}}; }},
                                   text(std::to_string(s.ticks))},
                      .width = Fixed(300)};
    });
    auto* slider = window()->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    // The slider runs from 0 to 1 in steps of 0.01, which gives the widget whole positions from 0
    // to 100. The initial 0.5 is position 50.
    EXPECT_EQ(slider->value(), 50);

    // Press on the handle, in the middle of the groove.
    QTest::mousePress(slider, Qt::LeftButton, {}, slider->rect().center());
    ASSERT_TRUE(slider->isSliderDown());
    const int held = slider->value();
    // Changes the state behind the held handle, so the rebuilds that follow carry a value that
    // differs from what the widget shows.
    app->send(SetSlider{0.9f});
    for (int i = 0; i < 10; ++i) rebuild();
    EXPECT_EQ(slider->value(), held);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, slider->rect().center());
    rebuild();
    EXPECT_EQ(slider->value(), 90) << "once let go, the slider shows the state again";

    // A user step sends the new value.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_FALSE(seen<Slid>().empty());
    // One step up from position 90 is 91, which comes back as 0.91. FLOAT_EQ allows for the
    // rounding between position and value.
    EXPECT_FLOAT_EQ(seen<Slid>().back().value, 0.91f);
    EXPECT_FLOAT_EQ(app->state().slider, 0.91f);
}

// The view asks for another selected item with each tick, so the rebuilds try to change the list
// while its popup is open.
TEST_F(RuntimeTest, OpenPickListSurvivesRebuilds) {
    start([](const S& s, WindowId) -> Element {
        return Column{.children = {PickList{.options = {"SRT", "RTMP", "HLS"},
                                            .selected = size_t(s.ticks % 3),
                                            .on_select = [](size_t i) { return M{Picked{i}}; }},
                                   text("ticks " + std::to_string(s.ticks))}};
    });
    auto* combo = window()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->showPopup();
    settle();
    ASSERT_TRUE(combo->view()->isVisible());
    for (int i = 0; i < 30; ++i) {
        rebuild();
        // Lets pending events run after each rebuild, so that a popup closed with delay would be
        // noticed.
        settle();
    }
    EXPECT_TRUE(combo->view()->isVisible());
    // After 30 ticks, ticks % 3 is 0 again, so the state and the box agree on the first item.
    EXPECT_EQ(combo->currentIndex(), 0);
    // Choosing an item sends its index.
    QAbstractItemView* v = combo->view();
    // Row 2 is the third option. visualRect() answers in the viewport's coordinates, which is why
    // the click goes to the viewport and not to the view.
    const QRect r = v->visualRect(v->model()->index(2, 0));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
    settle();
    ASSERT_EQ(seen<Picked>().size(), 1u);
    EXPECT_EQ(seen<Picked>()[0].index, 2u);
}

// A dialog's body: a scroller that is as tall as what it holds, wrapped lines included, grows with it
// and starts to scroll only at the height its container allows.
TEST_F(RuntimeTest, AScrollerFollowsItsContentsHeightUpToItsContainersLimit) {
    // Each rebuild adds one line of text above a fixed set of wrapped buttons, so the content's
    // height grows with the number of ticks.
    start([](const S& s, WindowId) -> Element {
        Children lines;
        for (int i = 0; i < s.ticks; ++i) lines.push_back(text("line " + std::to_string(i)));
        Children words;
        // The buttons have no message and are there for their size: twelve of them do not fit on
        // one line of 220 px.
        for (int i = 0; i < 12; ++i) words.push_back(button("word " + std::to_string(i), std::nullopt));
        Element body = Column{.children = {Column{.children = std::move(lines)},
                                           WrapRow{.children = std::move(words), .spacing = 4, .line_spacing = 4}},
                              .width = Fill};
        return Container{.content = keyed("scroll", Scrollable{.content = std::move(body), .width = Fill}),
                         .width = Fixed(220),
                         .max_height = 300};
    });
    auto* scroll = qobject_cast<QAbstractScrollArea*>(by_key("scroll"));
    ASSERT_NE(scroll, nullptr);
    // Runs several rounds of settle() before a height is read, since the height of wrapped lines
    // depends on a width that the layout has to find first.
    auto layout_done = [&] {
        for (int i = 0; i < 5; ++i) settle();
    };
    layout_done();
    // Twelve buttons wrap onto several lines, all in view.
    const int wrapped = scroll->height();
    // A height beyond three buttons can only come from wrapped lines. A scroller that counted the
    // buttons as a single line would be lower.
    EXPECT_GT(wrapped, 3 * by_key("scroll")->findChild<QAbstractButton*>()->height());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);

    for (int i = 0; i < 3; ++i) rebuild();
    layout_done();
    EXPECT_GT(scroll->height(), wrapped) << "three lines more";
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);

    for (int i = 0; i < 40; ++i) rebuild();
    layout_done();
    // Now 43 lines are too many for the limit. The height must stay within 300 but come close to
    // it, and what does not fit becomes scroll range.
    EXPECT_LE(scroll->height(), 300);
    EXPECT_GT(scroll->height(), 250);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

// A card with a maximum height keeps it when what it holds starts or stops filling its height.
TEST_F(RuntimeTest, AContainersMaximumHeightHoldsWhenItsContentChangesHowItFills) {
    // The column fills its container on odd ticks and shrinks on even ones. Starting at 0, the
    // four rebuilds go to Fill, Shrink, Fill and Shrink, so both changes happen twice. The 30
    // lines give the content more height than the allowed 120.
    start([](const S& s, WindowId) -> Element {
        Children lines;
        for (int i = 0; i < 30; ++i) lines.push_back(text("line " + std::to_string(i)));
        return Container{.content = Column{.children = std::move(lines), .height = s.ticks % 2 ? Fill : Shrink},
                         .max_height = 120,
                         .style = {.background = Color{0, 0, 0, 1}}};
    });
    for (int i = 0; i < 4; ++i) {
        rebuild();
        settle();
        // Looked up anew in each round, so the check holds for whichever widget the card has after
        // the rebuild.
        QWidget* card = window()->findChild<QWidget*>();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->maximumHeight(), 120) << i;
        EXPECT_LE(card->height(), 120) << i;
    }
}

// The key, not the position, ties a child to its widget. The test remembers the widgets, reorders
// the list and removes one child, then compares.
TEST_F(RuntimeTest, ReorderingAKeyedListKeepsEachChildsWidget) {
    S init;
    init.order = {"a", "b", "c", "d"};
    start(
        [](const S& s, WindowId) -> Element {
            Children items;
            for (auto& k : s.order) items.push_back(keyed(k, button(k, M{Pressed{k}})));
            return Column{.children = std::move(items), .spacing = 2};
        },
        std::move(init));
    // QPointers are needed because c's widget is going to be deleted: a plain pointer could not
    // tell that.
    std::map<std::string, QPointer<QWidget>> before;
    for (auto k : {"a", "b", "c", "d"}) before[k] = by_key(k);
    // Leaves out c, moves d to the front and puts b before a, so none of the three that remain
    // keeps both its place and its neighbours.
    app->send(Reorder{{"d", "b", "a"}});
    settle();
    for (auto k : {"a", "b", "d"}) EXPECT_EQ(by_key(k), before[k].data()) << k;
    EXPECT_TRUE(before["c"].isNull()) << "a removed child's widget is deleted";
    // The widgets stand in the new order.
    window()->layout()->activate();
    settle();
    // Mapped to the window, a smaller y means higher up, so the three must stand as d, b, a from
    // top to bottom.
    EXPECT_LT(by_key("d")->mapTo(window(), QPoint()).y(), by_key("b")->mapTo(window(), QPoint()).y());
    EXPECT_LT(by_key("b")->mapTo(window(), QPoint()).y(), by_key("a")->mapTo(window(), QPoint()).y());
    // Each widget still sends its own message.
    QTest::mouseClick(by_key("b"), Qt::LeftButton);
    ASSERT_EQ(seen<Pressed>().size(), 1u);
    EXPECT_EQ(seen<Pressed>()[0].what, "b");
}

// Stacks three layers that each fill the window: the base, a dark backdrop that reports presses,
// and a container that centres the card. The last one covers the backdrop entirely yet draws
// nothing itself, so presses beside the card have to pass through it.
Element overlay_view(const S&, WindowId) {
    Element card = Container{.content = Column{.children = {text("Card"), keyed("inner", button("Inner", M{Pressed{"inner"}}))},
                                               .padding = 10},
                             .width = Fixed(160),
                             .height = Fixed(120),
                             .style = ContainerStyle{.background = Color::rgb8(40, 40, 50)}};
    return Stack{.children = {Container{.content = text("base"), .width = Fill, .height = Fill},
                              MouseArea{.content = Container{.width = Fill, .height = Fill,
                                                             .style = {.background = Color{0, 0, 0, 0.45f}}},
                                        .on_press = M{Pressed{"backdrop"}}},
                              Container{.content = keyed("card", Opaque{.content = card}),
                                        .width = Fill,
                                        .height = Fill,
                                        .align_x = Align::Center,
                                        .align_y = Align::Center}}};
}

// Clicks on the bare card, on its button and beside the card, and expects respectively nothing,
// the button's message and the backdrop's.
TEST_F(RuntimeTest, OpaqueCardKeepsClicksFromTheBackdrop) {
    start(overlay_view);
    QWidget* card = by_key("card");
    ASSERT_NE(card, nullptr);
    // On the card, away from its button: nothing.
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, card->mapTo(window(), QPoint(5, 5)));
    // user_messages() leaves out the window-wide release that this click also causes, so an empty
    // list means that neither card nor backdrop answered.
    EXPECT_TRUE(user_messages().empty());
    // The card's button works.
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {},
                      by_key("inner")->mapTo(window(), by_key("inner")->rect().center()));
    ASSERT_EQ(seen<Pressed>().size(), 1u);
    EXPECT_EQ(seen<Pressed>()[0].what, "inner");
    // Beside the card, the press falls through the transparent layer to the backdrop.
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_EQ(seen<Pressed>().size(), 2u);
    EXPECT_EQ(seen<Pressed>()[1].what, "backdrop");
}

// The second press of a double click must not count as another press. The area sets no on_release,
// so exactly two messages are expected.
TEST_F(RuntimeTest, DoubleClickSendsPressThenDoubleClickOnly) {
    start([](const S&, WindowId) -> Element {
        return MouseArea{.content = keyed("area", Container{.content = text("tile"), .width = Fixed(200), .height = Fixed(100)}),
                         .on_press = M{Pressed{"tile"}},
                         .on_double_click = M{Doubled{"tile"}}};
    });
    QWindow* win = window()->windowHandle();
    const QPoint at = by_key("area")->mapTo(window(), QPoint(20, 20));
    // Two quick presses through the window, as the platform delivers them.
    QTest::mouseDClick(win, Qt::LeftButton, {}, at);
    const auto msgs = user_messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], M{Pressed{"tile"}});
    EXPECT_EQ(msgs[1], M{Doubled{"tile"}});
}

// During a drag Qt sends mouse events to the widget that was pressed, so entering and leaving the
// other areas has to be reported in another way. The test drags from a over b to c and compares
// the full sequence.
TEST_F(RuntimeTest, DraggingFromOneMouseAreaReportsTheOthersItCrosses) {
    start([](const S&, WindowId) -> Element {
        Children rows;
        for (std::string k : {"a", "b", "c"})
            rows.push_back(keyed(k, MouseArea{.content = Container{.content = text(k), .width = Fixed(200), .height = Fixed(40)},
                                              .on_press = M{Pressed{k}},
                                              .on_release = M{Released{k}},
                                              .on_enter = M{Entered{k}},
                                              .on_exit = M{Exited{k}}}));
        rows.push_back(keyed("button", button("Button", M{Pressed{"button"}})));
        return Column{.children = std::move(rows), .spacing = 4, .padding = 10};
    });
    QWindow* win = window()->windowHandle();
    // Computes the position afresh on each call, in window coordinates, as the events are sent to
    // the window.
    auto at = [&](const std::string& k) { return by_key(k)->mapTo(window(), by_key(k)->rect().center()); };
    QTest::mouseMove(win, at("a"));
    QTest::mousePress(win, Qt::LeftButton, {}, at("a"));
    QTest::mouseMove(win, at("b"));
    QTest::mouseMove(win, at("c"));
    QTest::mouseRelease(win, Qt::LeftButton, {}, at("c"));
    settle();
    // Moving on after the drag: Qt's own enter and leave take over without repeating any.
    QTest::mouseMove(win, at("b"));
    settle();
    // The release belongs to a, where the press was, although the pointer is over c. After it the
    // hover goes on from c: the move to b gives one exit and one entry, with no second Entered for
    // c.
    const std::vector<M> want{Entered{"a"}, Pressed{"a"}, Exited{"a"}, Entered{"b"}, Exited{"b"}, Entered{"c"},
                              Released{"a"}, ReleasedAnywhere{}, Exited{"c"}, Entered{"b"}};
    EXPECT_EQ(user_messages(true), want);

    // A release that a button takes is still reported to the program.
    app->state().log.clear();
    QTest::mouseClick(win, Qt::LeftButton, {}, at("button"));
    settle();
    // The pointer was still over b, so its exit comes first; then the button's press and the
    // window-wide release that follows it.
    EXPECT_EQ(user_messages(true), (std::vector<M>{Exited{"b"}, Pressed{"button"}, ReleasedAnywhere{}}));
}

// The job answers with its own thread's id, and update() records the thread of each call. Together
// they show that the work was done elsewhere and its result handled here.
TEST_F(RuntimeTest, BackgroundJobResultArrivesAsOneMessageOnTheWindowThread) {
    start(input_view);
    app->send(StartJob{});
    // qWaitFor() keeps the event loop running while it waits, which the result needs in order to
    // be delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen<JobDone>().empty(); }, 5000));
    // Gives a second, unwanted result the chance to arrive before the messages are counted.
    settle();
    const auto done = seen<JobDone>();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].ran_on, std::this_thread::get_id()) << "the job ran on another thread";
    for (auto id : app->state().update_threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Messages pushed from another thread wait in the queue until a timer's tick, which delivers them
// ahead of its own message. The test pushes 200 and looks for them as one unbroken block in the
// log.
TEST_F(RuntimeTest, QueuedMessagesFromAThreadArriveOnTheNextTickInOrder) {
    S init;
    init.timers = {Timer{5, M{Tick{}}}};
    start(input_view, std::move(init));
    // The thread gets its own copy of this handle and pushes through that, without touching the
    // App.
    auto queue = app->runtime().queue();
    std::thread producer([queue] {
        for (int i = 0; i < 200; ++i) queue->push(M{FromThread{i}});
    });
    // Joining blocks the window's thread, so no tick can run in the meantime and all 200 messages
    // are queued before the next one.
    producer.join();
    const size_t before = app->state().log.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen<FromThread>().size() == 200; }, 5000));
    const auto got = seen<FromThread>();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(got[size_t(i)].n, i);
    // All of them came with one tick, before its own message.
    const auto& log = app->state().log;
    ASSERT_GT(log.size(), before + 200);
    // Ticks from before the push may already be in the log, so the search for the block starts at
    // the size noted above.
    size_t first = before;
    while (!std::holds_alternative<FromThread>(log[first])) ++first;
    for (size_t i = first; i < first + 200; ++i) EXPECT_TRUE(std::holds_alternative<FromThread>(log[i]));
    EXPECT_TRUE(std::holds_alternative<Tick>(log[first + 200]));
}

// Goes through both ways a window can close: by itself on request, and through the program, which
// is asked first and then closes it with a task.
TEST_F(RuntimeTest, SecondWindowOpensAndCloses) {
    start([](const S& s, WindowId) -> Element { return text("window " + std::to_string(s.ticks)); });
    // A window that closes itself when the user asks.
    app->send(OpenSecond{true});
    // Read without settle(): the window is open and Opened is logged by the time send() returns.
    auto opened = seen<Opened>();
    ASSERT_EQ(opened.size(), 1u);
    const WindowId second = opened[0].id;
    ASSERT_EQ(app->runtime().windows().size(), 2u);
    QWidget* w2 = app->runtime().window_widget(second);
    ASSERT_NE(w2, nullptr);
    EXPECT_TRUE(w2->isVisible());
    w2->close();
    settle();
    ASSERT_EQ(seen<Closed>().size(), 1u);
    EXPECT_EQ(seen<Closed>()[0].id, second);
    EXPECT_EQ(app->runtime().windows().size(), 1u);

    // A window whose close request goes to the program, which closes it with a task.
    app->send(OpenSecond{false});
    // The log still holds the first window's Opened, so the newest entry is the one to take.
    const WindowId third = seen<Opened>().back().id;
    app->runtime().window_widget(third)->close();
    settle();
    ASSERT_EQ(seen<CloseRequested>().size(), 1u);
    EXPECT_EQ(app->runtime().windows().size(), 2u) << "still open until the program says so";
    // This time the close comes from a task. It ends with the same Closed message as the window
    // that closed by itself.
    app->send(CloseIt{third});
    settle();
    EXPECT_EQ(app->runtime().windows().size(), 1u);
    EXPECT_EQ(seen<Closed>().back().id, third);
}

// Reads the text back through Qt's own clipboard and includes characters beyond ASCII, so a wrong
// conversion from UTF-8 would show.
TEST_F(RuntimeTest, ClipboardWriteReadsBack) {
    start(input_view);
    app->send(Copy{"srt://127.0.0.1:9001 — déjà"});
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "srt://127.0.0.1:9001 — déjà");
}

// Counts visible dialogs only, so one that was closed but not yet deleted is not taken for an open
// one.
std::vector<QFileDialog*> open_file_dialogs() {
    std::vector<QFileDialog*> out;
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<QFileDialog*>(w); d && d->isVisible()) out.push_back(d);
    return out;
}

// Follows one dialog from request to answer while the program keeps running, then a second one
// that is cancelled. In between, a request made while the first is open must be without effect.
TEST_F(RuntimeTest, FileDialogLeavesTheWindowWorkingAndAnswersOnce) {
    const auto dir = kelvra::testing::test_home() / "clips";
    std::filesystem::create_directories(dir);
    // The file has to exist for the dialog to accept its name. The temporary stream is closed at
    // the end of the statement, so the file is complete before the dialog opens.
    std::ofstream(dir / "one.mp4") << "x";
    S init;
    init.chosen_dir = dir.string();
    // The repeating tick shows later that opening the dialog did not stop the program.
    init.timers = {Timer{5, M{Tick{}}}};
    start(
        [](const S& s, WindowId) -> Element {
            return Column{.children = {keyed("go", button("Go", M{Pressed{"go"}})), text(std::to_string(s.ticks))}};
        },
        std::move(init));
    app->send(ChooseFile{});
    // send() returned while the dialog is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_file_dialogs().size() == 1; }, 5000));
    QFileDialog* dlg = open_file_dialogs()[0];
    EXPECT_FALSE(dlg->isModal());

    // The window under it still takes a click, as the platform delivers it, and its tick keeps running.
    QWidget* go = by_key("go");
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, go->mapTo(window(), go->rect().center()));
    ASSERT_EQ(seen<Pressed>().size(), 1u);
    const int ticks = app->state().ticks;
    // Waits for more than three further ticks, so a single tick that was already due does not
    // count as a running timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->state().ticks > ticks + 3; }, 5000));

    // A second request while it is open opens no second dialog.
    app->send(ChooseFile{});
    settle();
    EXPECT_EQ(open_file_dialogs().size(), 1u);
    // The refused second request must not be answered either, not even with an empty list.
    EXPECT_TRUE(seen<Chosen>().empty());

    // The user types the name into the dialog's own field (selectFile leaves a focused field alone).
    auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("one.mp4");
    // accept() is protected in QFileDialog, so it is called by name through Qt's meta-object
    // system.
    QMetaObject::invokeMethod(dlg, "accept");
    settle();
    ASSERT_EQ(seen<Chosen>().size(), 1u);
    ASSERT_EQ(seen<Chosen>()[0].paths.size(), 1u);
    EXPECT_EQ(std::filesystem::path(seen<Chosen>()[0].paths[0]), dir / "one.mp4");
    EXPECT_TRUE(open_file_dialogs().empty());

    // Once it is gone, the next request opens one again; cancelling answers with no paths.
    app->send(ChooseFile{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_file_dialogs().size() == 1; }, 5000));
    QMetaObject::invokeMethod(open_file_dialogs()[0], "reject");
    settle();
    // Three requests have led to two answers: one for the accepted dialog and one for the
    // cancelled dialog.
    ASSERT_EQ(seen<Chosen>().size(), 2u);
    EXPECT_TRUE(seen<Chosen>()[1].paths.empty());
}

struct StartStuck { bool operator==(const StartStuck&) const = default; };
// The shared payload lets the test observe when the result is destroyed, which an ordinary value
// would not show.
struct Late {
    std::shared_ptr<int> payload;
    bool operator==(const Late&) const = default;
};
using JobM = std::variant<StartStuck, Late>;

// Ends the app while its job is blocked, then lets the job finish and checks that it had been
// asked to stop and that its result reached nobody. The job outlives the app, so what they share
// must not depend on the app's lifetime.
TEST(RuntimeJobs, AJobBlockedForeverDoesNotHoldTheExitAndItsLateResultIsDropped) {
    kelvra::testing::ensure_gui();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // These flags are held by shared_ptr and copied into the job, because its thread may still
    // write to them after the app is gone.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto saw_stop = std::make_shared<std::atomic<bool>>(false);
    auto payload = std::make_shared<int>(7);
    // Does not keep the payload alive. It expires once the job's closure and the result made from
    // it have both been destroyed.
    std::weak_ptr<int> watch = payload;
    auto delivered = std::make_shared<int>(0);

    Functions<int, JobM> f;
    f.update = [&, started, saw_stop, delivered](int&, const JobM& m) -> Task {
        if (std::holds_alternative<Late>(m)) ++*delivered;
        if (!std::holds_alternative<StartStuck>(m)) return {};
        // exchange() moves the payload out of the test's own variable into the job. If the test
        // kept a reference, the weak pointer could never expire.
        return Task::job([gate, started, saw_stop, payload = std::exchange(payload, nullptr)](std::stop_token stop) {
            started->store(true);
            gate.wait();  // ignores its stop flag: stuck until the test lets it go
            saw_stop->store(stop.stop_requested());
            return JobM{Late{payload}};
        });
    };
    f.view = [](const int&, WindowId) { return text("x"); };
    f.job_grace = std::chrono::milliseconds(50);
    auto app = std::make_unique<App<int, JobM>>(0, f);
    app->open_window(WindowId::unique(), WindowSettings{200, 100});
    app->send(StartStuck{});
    // The job must be running before the app is ended; otherwise the test would not meet a job
    // that is truly stuck.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started->load(); }, 5000));

    // Ending the runtime returns although the job never ends by itself.
    app.reset();
    settle();

    // Let the abandoned job finish: it was asked to stop, and its result goes nowhere.
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.expired(); }, 5000)) << "the job's thread ended";
    settle();
    EXPECT_TRUE(saw_stop->load());
    // settle() ran after the job's end, so a result still on its way to update() would have been
    // counted by now.
    EXPECT_EQ(*delivered, 0);
}

// The runtime must end the process with a message when update() is entered a second time, so this
// has to be a death test.
TEST_F(RuntimeTest, ReenteringUpdateIsCaught) {
    // The threadsafe style starts the test binary anew for the statement instead of just forking,
    // which matters in a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // start() is part of the statement, so the window is opened in the child process and the
    // parent's app stays null. The text is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
            start(input_view);
            app->send(Reenter{});
        },
        "update was re-entered");
}

}  // namespace
}  // namespace kelvra_ui
