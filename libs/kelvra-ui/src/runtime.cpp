/*
 * Runs a program as a loop of messages: dispatch feeds each one to update, performs the effects of
 * the returned task, and rebuilds the open windows from view once no message is left. Input
 * handlers, timers, background jobs and dialogs all lead to dispatch, on the GUI thread. Work put
 * off until the current event is over is posted to `anchor`, whose destruction also cancels it.
 * Two flags order the work: in_update guards against re-entering update, while in_cycle makes a
 * nested dispatch only add to the queue. A Gui has to exist before the Runtime.
 */
#include "kelvra/ui/runtime.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <thread>

#include "host.hpp"
#include "keys.hpp"
#include "kelvra/core/log.hpp"
#include "widgets.hpp"

namespace kelvra_ui {

namespace {
auto logger() { return kelvra::log::get("kelvra_ui"); }

// Fusion draws every stock widget from the palette; only the scroll bar is made slimmer.
class Style : public QProxyStyle {
public:
    Style() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
        if (m == PM_ScrollBarExtent) return 10;
        return QProxyStyle::pixelMetric(m, o, w);
    }
};

void apply_theme(const Theme& theme) {
    const ExtendedPalette x = theme.extended();
    auto c = detail::to_qcolor;
    QPalette pal;
    pal.setColor(QPalette::Window, c(theme.palette.background));
    pal.setColor(QPalette::WindowText, c(theme.palette.text));
    pal.setColor(QPalette::Base, c(mix(theme.palette.background, Color{0, 0, 0, 1}, 0.25f)));
    pal.setColor(QPalette::AlternateBase, c(x.background.weak.color));
    pal.setColor(QPalette::Text, c(theme.palette.text));
    pal.setColor(QPalette::PlaceholderText, c(mix(theme.palette.text, theme.palette.background, 0.45f)));
    pal.setColor(QPalette::Button, c(x.secondary.base.color));
    pal.setColor(QPalette::ButtonText, c(x.secondary.base.text));
    pal.setColor(QPalette::Highlight, c(theme.palette.primary));
    pal.setColor(QPalette::HighlightedText, c(x.primary.base.text));
    pal.setColor(QPalette::ToolTipBase, c(x.background.weak.color));
    pal.setColor(QPalette::ToolTipText, c(theme.palette.text));
    pal.setColor(QPalette::Light, c(x.background.strong.color));
    pal.setColor(QPalette::Midlight, c(x.background.weak.color));
    pal.setColor(QPalette::Mid, c(x.background.strong.color));
    pal.setColor(QPalette::Dark, c(mix(theme.palette.background, Color{0, 0, 0, 1}, 0.4f)));
    pal.setColor(QPalette::Shadow, QColor(0, 0, 0));
    pal.setColor(QPalette::Link, c(theme.palette.primary));
    // setColor without a group writes every group, so the Disabled entries have to come after the
    // plain ones or they would be overwritten.
    const QColor dim = c(mix(theme.palette.text, theme.palette.background, 0.5f));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    pal.setColor(QPalette::Disabled, QPalette::Text, dim);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    QApplication::setPalette(pal);
    QFont f(QStringLiteral("Noto Sans"));
    // Replaces the family given to the constructor with a list that is tried in order.
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    // The cast drops any fraction: a size of 15.5 gives 15 pixels.
    f.setPixelSize(int(theme.text_size));
    QApplication::setFont(f);
}

}  // namespace

void log_foreign_message(const Msg& m) {
    logger()->warn("message of an unexpected type dropped: {}", m.type().name());
}

// ---- Gui ----


Gui::Gui(int& argc, char** argv) {
    // With an application already there, app_ stays empty and neither its style nor its quit
    // setting is touched; app() then returns that one.
    if (QApplication::instance()) return;
    app_ = std::make_unique<QApplication>(argc, argv);
    // The application takes ownership of the style.
    QApplication::setStyle(new Style);
    // Leaving is decided in window_closed instead, which first lets the program's on_closed open
    // another window.
    QApplication::setQuitOnLastWindowClosed(false);
}

Gui::~Gui() = default;
QApplication& Gui::app() { return *qobject_cast<QApplication*>(QApplication::instance()); }

// ---- windows ----

namespace {
// The top-level widget of a window. Key events that no child accepts climb up to it, which is how
// they reach the program; accepting them ends their way here. It knows nothing of the runtime
// beyond its two callbacks, which teardown clears before the widget goes.
class WindowHost : public QWidget {
public:
    std::function<void(QKeyEvent*, KeyKind)> on_key;
    std::function<void(QCloseEvent*)> on_close;
    bool wants_tab = false;

    WindowHost() {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        setAutoFillBackground(true);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Every widget's Tab ends up asking its window to move the focus; a window that wants Tab declines,
    // and the key goes on as an ordinary key press to the program.
    bool focusNextPrevChild(bool next) override { return wants_tab ? false : QWidget::focusNextPrevChild(next); }

    void keyPressEvent(QKeyEvent* e) override {
        if (on_key) on_key(e, KeyKind::Press);
        e->accept();
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (on_key) on_key(e, KeyKind::Release);
        e->accept();
    }
    void closeEvent(QCloseEvent* e) override {
        if (on_close)
            on_close(e);
        else
            e->accept();
    }
};
}  // namespace

// A press outside the focused text input takes the focus from it, so keys go back to the program.
class FocusDropper : public QObject {
public:
    std::function<bool(QWidget*)> ours;

protected:
    // Installed on the application, so it sees presses on all widgets, those of dialogs included;
    // `ours` limits it to the runtime's windows. It returns false on every path, so the press
    // still reaches its target after the focus has moved.
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress || !obj->isWidgetType()) return false;
        auto* target = static_cast<QWidget*>(obj);
        auto* focused = dynamic_cast<detail::InputWidget*>(QApplication::focusWidget());
        if (!focused || focused == target || !ours || !ours(target->window())) return false;
        if (target->focusPolicy() & Qt::ClickFocus) return false;  // it takes the focus itself
        target->window()->setFocus(Qt::MouseFocusReason);
        return false;
    }
};

// Watches the pointer at each window's edge, before any widget sees it: keeps mouse areas' enter and
// exit going during a drag, and reports a left-button release anywhere in the window.
class PointerWatch : public QObject {
public:
    std::function<WindowHost*(QObject*)> window_of;
    std::function<void(WindowHost*)> released;

protected:
    // Installed on the QWindow, which gets a mouse event before Qt picks a widget for it, so `obj`
    // is the native window and the position is in window coordinates. While a button is held, Qt
    // keeps sending moves to the widget that was pressed and the others get no enter or leave;
    // drag_hover is called for those moves.
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::MouseMove && e->type() != QEvent::MouseButtonRelease) return false;
        WindowHost* host = window_of ? window_of(obj) : nullptr;
        if (!host) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        if (e->type() == QEvent::MouseMove && m->buttons() != Qt::NoButton)
            detail::drag_hover(host, m->position().toPoint());
        if (e->type() == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton && released) released(host);
        return false;
    }
};

struct Runtime::Impl {
    struct Window {
        WindowId id;
        WindowSettings settings;
        WindowHost* widget = nullptr;
        std::unique_ptr<detail::Host> host;
        std::string title;
        // Set by the CloseWindow effect, so that close_event accepts at once instead of asking the
        // program.
        bool closing = false;
    };
    struct ActiveTimer {
        Timer timer;
        // Has no parent: refresh_timers or the destructor of Impl deletes it.
        QTimer* qt = nullptr;
    };
    // What job threads share with the runtime. Once `closed`, results are dropped: the runtime, and the
    // object results are posted to, may be gone.
    struct JobInbox {
        std::mutex mutex;
        std::condition_variable ended;
        bool closed = false;
        QObject* target = nullptr;
        // Jobs started and not yet ended, raised before the thread starts so that end_jobs cannot
        // miss one.
        int running = 0;
    };
    struct RunningJob {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    Program program;
    detail::Ctx ctx;
    // Context object for connections, single shots and job results: they run on its thread and are
    // dropped once it is gone.
    std::unique_ptr<QObject> anchor = std::make_unique<QObject>();
    std::unique_ptr<FocusDropper> focus_dropper = std::make_unique<FocusDropper>();
    std::unique_ptr<PointerWatch> pointer_watch = std::make_unique<PointerWatch>();
    std::map<WindowId, std::unique_ptr<Window>> windows;
    // Messages waiting for update, oldest first.
    std::deque<Msg> pending;
    bool in_update = false;
    bool in_cycle = false;
    bool exit_requested = false;
    bool exec_running = false;
    std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
    std::vector<ActiveTimer> timers;
    std::list<RunningJob> jobs;
    std::shared_ptr<JobInbox> inbox = std::make_shared<JobInbox>();
    uint64_t rebuild_count = 0;
    std::vector<std::string> focus_requests;
    QPointer<QFileDialog> file_dialog;
    std::vector<Msg> pending_answers;

    // The order matters. Timers go first so that none can tick. The dialog is cut off from
    // `anchor` before it is deleted, or its destroyed signal would run the handler that makes an
    // answer. Jobs end while `anchor` still exists, because one may post to it until the inbox is
    // closed. Windows lose their callbacks before their widgets, so no late event reaches the
    // program, and `anchor` goes last, with whatever was still posted to it.
    ~Impl() {
        for (auto& t : timers) delete t.qt;
        if (file_dialog) {
            QObject::disconnect(file_dialog, nullptr, anchor.get(), nullptr);
            delete file_dialog.data();
        }
        end_jobs();
        for (auto& [id, w] : windows) {
            w->widget->on_close = nullptr;
            w->widget->on_key = nullptr;
            w->host.reset();
            delete w->widget;
        }
        windows.clear();
        anchor.reset();
    }

    // Effects run between updates, so a message sent by an effect is handled in the same cycle,
    // behind those already waiting. The view is rebuilt once at the end and not per message: three
    // messages, the first of which sends a fourth, give four updates and one rebuild. Empty
    // messages are dropped here, and a call that leads to no update leaves the view alone.
    void dispatch(std::vector<Msg> messages) {
        if (in_update) {
            // update ran a nested event loop or called back into the runtime: a programming fault that
            // would apply messages to a half-updated state.
            logger()->critical("update was re-entered");
            std::fputs("kelvra_ui: update was re-entered\n", stderr);
            std::abort();
        }
        for (auto& m : messages)
            if (!m.empty()) pending.push_back(std::move(m));
        if (in_cycle) return;  // the running cycle picks them up
        in_cycle = true;
        bool any = false;
        while (!pending.empty()) {
            Msg m = std::move(pending.front());
            pending.pop_front();
            in_update = true;
            Task t = program.update(m);
            in_update = false;
            perform(std::move(t));
            any = true;
        }
        if (any) rebuild();
        in_cycle = false;
        reap_jobs();
    }

    // Inside a cycle this only runs the effects, since the loop in dispatch takes up what they
    // queued. Outside one, dispatch({}) adds nothing but drains what the effects left in
    // `pending`. With nothing left there, a rebuild still follows, because an effect may have
    // opened a window or asked for the focus.
    void perform(Task task) {
        for (auto& e : task.effects) std::visit([&](auto& fx) { run(fx); }, e);
        if (!in_cycle) {
            // A task from outside a message (boot): run its follow-ups now.
            if (!pending.empty())
                dispatch({});
            else
                rebuild();
        }
    }

    void run(effect::Send& s) { pending.push_back(std::move(s.message)); }

    // Gives the job a thread of its own and brings its message back as a call queued to `anchor`,
    // so that dispatch runs on the GUI thread. The thread holds the inbox and the done flag by
    // shared pointer because it may outlive Impl; `this` is used only inside the queued call,
    // which cannot run once `anchor` is gone.
    void run(effect::Job& j) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(inbox->mutex);
            inbox->target = anchor.get();
            ++inbox->running;
        }
        jobs.push_back(RunningJob{
            done, std::jthread([this, inbox = inbox, done, fn = std::move(j.run)](std::stop_token stop) {
                pthread_setname_np(pthread_self(), "ui-job");
                // Stays empty when the job throws, and an empty result posts nothing.
                Msg m;
                try {
                    m = fn(stop);
                } catch (const std::exception& e) {
                    logger()->error("background job failed: {}", e.what());
                } catch (...) {
                    logger()->error("background job failed");
                }
                // Held from the check of `closed` through the post. end_jobs sets `closed` under
                // the same lock, so the target cannot be destroyed between the two.
                std::lock_guard lock(inbox->mutex);
                if (!m.empty() && !inbox->closed)
                    QMetaObject::invokeMethod(inbox->target, [this, m] { dispatch({m}); }, Qt::QueuedConnection);
                done->store(true);
                --inbox->running;
                inbox->ended.notify_all();
            })});
    }

    // At exit every job is asked to stop and given `job_grace` to end. One that is still running then
    // (a blocked read, a long export) is left to finish alone, its result dropped, so it never holds
    // the program's exit.
    void end_jobs() {
        std::unique_lock lock(inbox->mutex);
        inbox->closed = true;
        for (auto& j : jobs) j.thread.request_stop();
        // The wait lets go of the mutex, which the jobs need to report their end.
        inbox->ended.wait_for(lock, program.job_grace, [&] { return inbox->running == 0; });
        lock.unlock();
        // A jthread joins when it is destroyed, so a job that still runs has to be detached before
        // clear(), which would otherwise block on it.
        for (auto& j : jobs)
            if (!j.done->load()) {
                logger()->warn("a background job did not stop within {} ms; it is abandoned and its result dropped",
                               program.job_grace.count());
                j.thread.detach();
            }
        jobs.clear();
    }

    // Removing an entry joins its thread. The flag is set when the job's own work is over, so that
    // join is short; jobs still running stay for a later cycle.
    void reap_jobs() {
        jobs.remove_if([](const RunningJob& j) { return j.done->load(); });
    }

    // Windows are searched in id order, so when two of them use the same widget id, the one with
    // the lower window id is found.
    QWidget* find_by_id(std::string_view id) const {
        for (auto& [wid, w] : windows)
            if (QWidget* f = w->host->find_id(id)) return f;
        return nullptr;
    }

    // Focus requests wait for the rebuild: the widget may be in the view only from now on.
    void run(effect::FocusWidget& f) { focus_requests.push_back(std::move(f.id)); }

    void apply_focus_requests() {
        auto ids = std::move(focus_requests);
        focus_requests.clear();
        for (auto& id : ids) focus(id);
    }

    void focus(const std::string& id) {
        QWidget* w = find_by_id(id);
        if (!w) {
            logger()->debug("focus request for unknown widget {}", id);
            return;
        }
        // A focused widget gets no keys while its window is inactive, so the window is activated
        // first.
        if (!w->window()->isActiveWindow()) w->window()->activateWindow();
        w->setFocus(Qt::OtherFocusReason);
    }

    // With no window active, as when another program has the focus, the first one serves as the
    // parent; null when none is open.
    QWidget* dialog_parent() const {
        for (auto& [id, w] : windows)
            if (w->widget->isActiveWindow()) return w->widget;
        return windows.empty() ? nullptr : windows.begin()->second->widget;
    }

    // One picker at a time, never modal: the windows it sits over keep playing out and taking clicks
    // while it is up. A second request while one is open brings that one forward instead.
    void run(effect::FileDialog& d) {
        if (file_dialog) {
            logger()->debug("a file dialog is already open; request dropped");
            file_dialog->raise();
            file_dialog->activateWindow();
            return;
        }
        auto* dlg = new QFileDialog(dialog_parent(), QString::fromStdString(d.title),
                                    QString::fromStdString(d.directory));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setWindowModality(Qt::NonModal);
        // The toolkit's own dialog: a platform one may make itself modal whatever is asked of it.
        dlg->setOption(QFileDialog::DontUseNativeDialog);
        switch (d.mode) {
            case FileDialogMode::OpenFile:
                dlg->setFileMode(QFileDialog::ExistingFile);
                dlg->setAcceptMode(QFileDialog::AcceptOpen);
                break;
            case FileDialogMode::OpenFiles:
                dlg->setFileMode(QFileDialog::ExistingFiles);
                dlg->setAcceptMode(QFileDialog::AcceptOpen);
                break;
            case FileDialogMode::SaveFile:
                dlg->setFileMode(QFileDialog::AnyFile);
                dlg->setAcceptMode(QFileDialog::AcceptSave);
                break;
            case FileDialogMode::PickFolder:
                dlg->setFileMode(QFileDialog::Directory);
                dlg->setOption(QFileDialog::ShowDirsOnly);
                break;
        }
        QStringList filters;
        for (auto& f : d.filters) {
            QStringList pats;
            // Builds the toolkit's filter syntax: the name "Images" with png and jpg becomes
            // "Images (*.png *.jpg)".
            for (auto& x : f.extensions) pats << QStringLiteral("*.") + QString::fromStdString(x);
            filters << QString::fromStdString(f.name) + QStringLiteral(" (") + pats.join(' ') + QStringLiteral(")");
        }
        if (!filters.isEmpty()) dlg->setNameFilters(filters);
        if (!d.file_name.empty()) dlg->selectFile(QString::fromStdString(d.file_name));
        // Exactly one answer: the choice, or no paths when the dialog goes away without one (cancelled,
        // or its parent window closed under it).
        auto answer = std::make_shared<std::function<Msg(std::vector<std::string>)>>(std::move(d.on_result));
        // One dialog can raise both finished and destroyed. exchange takes the function out of the
        // holder they share, so the first to come gives the answer and the other finds it empty.
        QObject::connect(dlg, &QFileDialog::finished, anchor.get(), [this, dlg, answer](int result) {
            std::vector<std::string> paths;
            if (result == QDialog::Accepted)
                for (const QString& p : dlg->selectedFiles()) paths.push_back(p.toStdString());
            if (file_dialog == dlg) file_dialog = nullptr;
            if (auto fn = std::exchange(*answer, nullptr)) dispatch({fn(std::move(paths))});
        });
        // The dialog may be dying inside its parent's deletion, where a dispatch would rebuild the
        // windows halfway through; the answer is only stored here and a flush is posted.
        QObject::connect(dlg, &QObject::destroyed, anchor.get(), [this, answer] {
            file_dialog = nullptr;
            if (auto fn = std::exchange(*answer, nullptr)) pending_answers.push_back(fn({}));
            QTimer::singleShot(0, anchor.get(), [this] { flush_answers(); });
        });
        file_dialog = dlg;
        dlg->show();
    }

    // Answers of dialogs destroyed with their window, delivered once that window's teardown is over.
    void flush_answers() {
        // Every destroyed dialog posts a flush, even one that has already answered, so an empty
        // list is normal.
        if (pending_answers.empty()) return;
        std::vector<Msg> answers = std::move(pending_answers);
        pending_answers.clear();
        dispatch(std::move(answers));
    }

    void run(effect::WriteClipboard& c) { QGuiApplication::clipboard()->setText(QString::fromStdString(c.text)); }

    // The handler gets nullopt when the clipboard holds no text, which differs from an empty
    // string. Its message joins `pending` and is handled in the same cycle.
    void run(effect::ReadClipboard& r) {
        std::optional<std::string> text;
        if (const QMimeData* d = QGuiApplication::clipboard()->mimeData(); d && d->hasText())
            text = d->text().toStdString();
        if (r.on_result) pending.push_back(r.on_result(std::move(text)));
    }

    void run(effect::OpenWindow& o) {
        // An id that is already open keeps its window and settings, and its on_opened is not sent.
        if (windows.count(o.id)) return;
        auto w = std::make_unique<Window>();
        w->id = o.id;
        w->settings = o.settings;
        w->widget = new WindowHost();
        // The callbacks capture the id and not the Window, whose entry may be gone by the time one
        // runs; close_event looks it up again.
        const WindowId id = o.id;
        w->widget->on_key = [this, id](QKeyEvent* e, KeyKind kind) { key(id, *e, kind); };
        w->widget->on_close = [this, id](QCloseEvent* e) { close_event(id, e); };
        w->widget->wants_tab = o.settings.wants_tab;
        w->widget->resize(o.settings.width, o.settings.height);
        if (o.settings.min_width > 0 || o.settings.min_height > 0)
            w->widget->setMinimumSize(o.settings.min_width, o.settings.min_height);
        if (!o.settings.resizable) w->widget->setFixedSize(o.settings.width, o.settings.height);
        w->host = std::make_unique<detail::Host>(w->widget, &ctx);
        Window& ref = *w;
        windows.emplace(o.id, std::move(w));
        // Patched before show(), so the window first appears with its content and title in place.
        patch(ref);
        ref.widget->show();
        // windowHandle() is null until the native window has been made, which show() sees to, so
        // the filter cannot be installed earlier.
        ref.widget->windowHandle()->installEventFilter(pointer_watch.get());
        // The window holds the focus itself: Qt would otherwise hand it to the first text input, and keys
        // meant for the program would land there.
        ref.widget->setFocus(Qt::ActiveWindowFocusReason);
        if (o.on_opened) pending.push_back(std::move(*o.on_opened));
    }

    // close() runs close_event before it returns, but the entry stays in the map until the posted
    // window_closed. The rebuild that ends this cycle can therefore still ask the program's view
    // for this id.
    void run(effect::CloseWindow& c) {
        auto it = windows.find(c.id);
        if (it == windows.end()) return;
        it->second->closing = true;
        it->second->widget->close();
    }

    void run(effect::FocusWindow& f) {
        auto it = windows.find(f.id);
        if (it == windows.end()) return;
        it->second->widget->raise();
        it->second->widget->activateWindow();
    }

    void run(effect::SetFullscreen& f) {
        auto it = windows.find(f.id);
        if (it == windows.end()) return;
        if (f.fullscreen)
            it->second->widget->showFullScreen();
        else
            it->second->widget->showNormal();
    }

    // Before exec there is no event loop to stop and QApplication::exit would have no effect, so
    // the flag is kept for exec to check.
    void run(effect::Exit&) {
        exit_requested = true;
        if (exec_running) QApplication::exit(0);
    }

    void key(WindowId id, const QKeyEvent& e, KeyKind kind) {
        if (!program.on_key) return;
        if (auto m = program.on_key(detail::to_key_event(e, kind, id))) dispatch({std::move(*m)});
    }

    // A close by the user is refused and reported through on_close_requested, unless the settings
    // let it end the window. The program then answers with CloseWindow, whose `closing` flag
    // brings the second close event to the accepting branch.
    void close_event(WindowId id, QCloseEvent* e) {
        auto it = windows.find(id);
        if (it == windows.end()) {
            e->accept();
            return;
        }
        Window& w = *it->second;
        if (!w.closing && !w.settings.exit_on_close_request) {
            e->ignore();
            if (program.on_close_requested)
                if (auto m = program.on_close_requested(id)) dispatch({std::move(*m)});
            return;
        }
        e->accept();
        // Drop the window after this event has been delivered.
        QTimer::singleShot(0, anchor.get(), [this, id] { window_closed(id); });
    }

    // The entry leaves the map before on_closed is dispatched, so the rebuild that follows no
    // longer asks for its view. The check for an empty map comes last, so a window opened in
    // answer to on_closed keeps the program running. A second posted call for the same id finds no
    // entry and returns.
    void window_closed(WindowId id) {
        auto it = windows.find(id);
        if (it == windows.end()) return;
        auto w = std::move(it->second);
        windows.erase(it);
        w->widget->on_close = nullptr;
        w->widget->on_key = nullptr;
        w->host.reset();
        w->widget->deleteLater();
        if (program.on_closed)
            if (auto m = program.on_closed(id)) dispatch({std::move(*m)});
        if (windows.empty() && exec_running) QApplication::exit(0);
    }

    void patch(Window& w) {
        Element e = program.view(w.id);
        // Setting a value on a widget can raise the same signal as a user's change. While the flag
        // is up Ctx::send drops those messages, so a patch does not feed the program its own
        // values.
        ctx.patching = true;
        w.host->patch(std::move(e));
        ctx.patching = false;
        if (program.title) {
            std::string t = program.title(w.id);
            // The last title is kept so that the window is only told of a change.
            if (t != w.title) {
                w.widget->setWindowTitle(QString::fromStdString(t));
                w.title = std::move(t);
            }
        }
    }

    void rebuild() {
        for (auto& [id, w] : windows) patch(*w);
        ++rebuild_count;
        refresh_timers();
        apply_focus_requests();
    }

    // Brings the running timers in line with the wanted list. One that is still wanted keeps its
    // QTimer, so rebuilds do not restart its period: a 1000 ms timer goes on firing even with a
    // rebuild every 16 ms. Equal entries share one timer, because the second finds the first
    // already in `timers`, and a period of zero or less starts none.
    void refresh_timers() {
        std::vector<Timer> want = program.timers ? program.timers() : std::vector<Timer>{};
        for (auto it = timers.begin(); it != timers.end();) {
            if (std::find(want.begin(), want.end(), it->timer) == want.end()) {
                delete it->qt;
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& t : want) {
            if (t.period_ms <= 0) continue;
            bool have = false;
            for (auto& a : timers) have = have || a.timer == t;
            if (have) continue;
            auto* q = new QTimer();
            q->setTimerType(Qt::PreciseTimer);
            q->setInterval(t.period_ms);
            Msg message = t.message;
            QObject::connect(q, &QTimer::timeout, anchor.get(), [this, message] { tick(message); });
            q->start();
            timers.push_back(ActiveTimer{t, q});
        }
    }

    // Messages from the shared queue go ahead of the timer's own, and the single dispatch means
    // one rebuild for the whole batch.
    void tick(const Msg& message) {
        std::vector<Msg> batch = queue->drain();
        batch.push_back(message);
        dispatch(std::move(batch));
    }
};

Runtime::Runtime(Program program) : impl_(std::make_unique<Impl>()) {
    if (!QApplication::instance()) {
        logger()->critical("the window runtime needs a Gui made first");
        std::abort();
    }
    impl_->program = std::move(program);
    // The name alone marks a theme as given: a palette that comes without one is replaced by the
    // default.
    if (impl_->program.theme.name.empty()) {
        impl_->program.theme.name = "Default";
        impl_->program.theme.palette = {Color::rgb8(32, 34, 37), Color::rgb8(230, 230, 230), Color::rgb8(94, 124, 226),
                                        Color::rgb8(18, 102, 79), Color::rgb8(255, 196, 0), Color::rgb8(195, 66, 63)};
    }
    impl_->ctx.theme = impl_->program.theme;
    impl_->ctx.ext = impl_->program.theme.extended();
    // The hosts of all windows share this Ctx, so a message from any window's widgets comes in
    // here.
    impl_->ctx.emit = [this](Msg m) { impl_->dispatch({std::move(m)}); };
    apply_theme(impl_->program.theme);
    impl_->focus_dropper->ours = [impl = impl_.get()](QWidget* w) {
        for (auto& [id, win] : impl->windows)
            if (win->widget == w) return true;
        return false;
    };
    QApplication::instance()->installEventFilter(impl_->focus_dropper.get());
    impl_->pointer_watch->window_of = [impl = impl_.get()](QObject* obj) -> WindowHost* {
        for (auto& [id, win] : impl->windows)
            if (win->widget->windowHandle() == obj) return win->widget;
        return nullptr;
    };
    impl_->pointer_watch->released = [impl = impl_.get()](WindowHost* host) {
        if (!impl->program.on_release_anywhere) return;
        WindowId id{};
        for (auto& [wid, win] : impl->windows)
            if (win->widget == host) id = wid;
        // After the widgets have had the release: their own messages come first.
        QMetaObject::invokeMethod(
            impl->anchor.get(),
            [impl, id] {
                if (auto m = impl->program.on_release_anywhere(id)) impl->dispatch({std::move(*m)});
            },
            Qt::QueuedConnection);
    };
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Runtime::~Runtime() = default;

void Runtime::dispatch(Msg message) { impl_->dispatch({std::move(message)}); }
void Runtime::perform(Task task) { impl_->perform(std::move(task)); }
std::shared_ptr<MessageQueue> Runtime::queue() const { return impl_->queue; }

int Runtime::exec() {
    // Without a window nothing would be left to close and so end the loop, and an exit asked for
    // earlier has to hold, so neither case enters it.
    if (impl_->exit_requested || impl_->windows.empty()) return 0;
    impl_->exec_running = true;
    const int rc = QApplication::exec();
    impl_->exec_running = false;
    return rc;
}

std::vector<WindowId> Runtime::windows() const {
    std::vector<WindowId> out;
    for (auto& [id, w] : impl_->windows) out.push_back(id);
    return out;
}

// The widget stays owned by the runtime and is deleted after its window closes; null for an id
// that is not open.
QWidget* Runtime::window_widget(WindowId id) const {
    auto it = impl_->windows.find(id);
    return it == impl_->windows.end() ? nullptr : it->second->widget;
}

QWidget* Runtime::widget_by_key(WindowId id, std::string_view key) const {
    auto it = impl_->windows.find(id);
    return it == impl_->windows.end() ? nullptr : it->second->host->find_key(key);
}

QWidget* Runtime::widget_by_id(WindowId id, std::string_view widget_id) const {
    auto it = impl_->windows.find(id);
    return it == impl_->windows.end() ? nullptr : it->second->host->find_id(widget_id);
}

uint64_t Runtime::rebuilds() const { return impl_->rebuild_count; }

}  // namespace kelvra_ui
