/*
 * Runs one operation of the UI with the rest of the program shut. The outermost Operation shows
 * the waiting cover, disables the content of every visible window through Gate, and holds back
 * window closes and quit through CloseFilter until it ends; an Operation made while another runs
 * only points at it through outer_ and passes hints, cancellation and request state on. WorkerCall
 * runs work on a thread and resumes the waiting coroutine from the event loop, and RunWatched runs
 * that work under a cancel scope and turns exceptions into failure text. Closes and quit asked for
 * meanwhile are carried out after the operation's destructor.
 */
#include "app/operation.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QTimer>
#include <exception>
#include <utility>

#include "app/ui_services.h"
#include "app/waiting.h"
#include "service/cancel.h"
#include "service/unanswered.h"

namespace app {
namespace {

Operation*& CurrentOperation() {
    // Holds only the outermost operation; nested ones never store themselves here.
    static Operation* current = nullptr;
    return current;
}

int& CancelOfferMs() {
    // Changed through SetCancelOfferMs, which returns the old value so it can be put back.
    static int ms = kCancelOfferMs;
    return ms;
}

bool IsCoverPart(const QObject* object) {
    // The waiting windows are children of the main window, and the gate must leave them enabled.
    return object == frmWaiting() || object == frmWaitingBackGround();
}

}  // namespace

int SetCancelOfferMs(int ms) {
    return std::exchange(CancelOfferMs(), ms);
}

namespace detail {

bool RunWatched(const std::atomic<bool>* cancel, const std::function<void()>& work,
                std::string& failure) {
    // Exceptions never leave this function: they become failure text, and the return value is what
    // the watch's Seen reports.
    service::CancelScope scope(cancel);
    service::UnansweredWatch watch;
    try {
        work();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unexpected failure";
    }
    return watch.Seen();
}

WorkerCall::WorkerCall(std::function<void()> work)
    : work_(std::move(work)), doneEvent_(std::make_unique<QEvent>(QEvent::User)) {}

WorkerCall::~WorkerCall() {
    if (thread_.joinable()) thread_.join();
}

void WorkerCall::Start(std::coroutine_handle<> waiting) {
    waiting_ = waiting;
    // The event is released into the thread and handed to postEvent, so it is not also freed with
    // the object.
    thread_ = std::thread([this, event = doneEvent_.release()] {
        work_();
        // Stored with release before the post, so event() sees everything the work wrote once it
        // reads done_ with acquire.
        done_.store(true, std::memory_order_release);
        QCoreApplication::postEvent(this, event);
    });
}

bool WorkerCall::event(QEvent* event) {
    // Other events, and any User event before the work is done, go to the base class.
    if (event->type() != QEvent::User || !done_.load(std::memory_order_acquire))
        return QObject::event(event);
    // The thread's last step was the post, so this join returns at once.
    thread_.join();
    // Resumed from the event loop, not from inside this object's own event handler: the
    // coroutine may end and take this object with it.
    QMetaObject::invokeMethod(
        qApp, [waiting = waiting_] { waiting.resume(); }, Qt::QueuedConnection);
    return true;
}

}  // namespace detail

// The content of every window disabled, and put back as it was. A disabled widget takes no
// input of any kind, whichever path it comes by; shortcuts and actions owned by a window itself
// are switched off beside it.
class Operation::Gate {
public:
    Gate() {
        // Only windows visible now are held; windows opened later, such as the operation's own
        // prompts, are not.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            windows_.append(window);
            // A disabled widget loses the focus: it is given back afterwards.
            focus_.append(window->focusWidget());
            // Only direct children: disabling a widget disables everything below it.
            for (QObject* child : window->children()) {
                if (IsCoverPart(child)) continue;
                if (auto* widget = qobject_cast<QWidget*>(child)) {
                    // Child windows are left alone, and widgets already disabled on their own are
                    // skipped so that they are not enabled afterwards.
                    if (widget->isWindow() || widget->testAttribute(Qt::WA_ForceDisabled)) continue;
                    widget->setEnabled(false);
                    widgets_.append(widget);
                } else if (auto* action = qobject_cast<QAction*>(child)) {
                    // Actions and shortcuts already off are not recorded, so they stay off
                    // afterwards.
                    if (!action->isEnabled()) continue;
                    action->setEnabled(false);
                    actions_.append(action);
                } else if (auto* shortcut = qobject_cast<QShortcut*>(child)) {
                    if (!shortcut->isEnabled()) continue;
                    shortcut->setEnabled(false);
                    shortcuts_.append(shortcut);
                }
            }
        }
    }
    ~Gate() {
        // QPointer skips anything deleted while the gate was closed.
        for (const QPointer<QWidget>& widget : widgets_)
            if (widget) widget->setEnabled(true);
        for (const QPointer<QAction>& action : actions_)
            if (action) action->setEnabled(true);
        for (const QPointer<QShortcut>& shortcut : shortcuts_)
            if (shortcut) shortcut->setEnabled(true);
        for (qsizetype i = 0; i < windows_.size(); ++i) {
            QWidget* window = windows_[i];
            QWidget* focus = focus_[i];
            // The saved focus is given back only if it can take it and the window has no enabled
            // focus widget of its own by now.
            if (window && focus && focus->isEnabled() && focus->isVisible() &&
                (!window->focusWidget() || !window->focusWidget()->isEnabled()))
                focus->setFocus();
        }
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    bool Holds(const QWidget* window) const {
        for (const QPointer<QWidget>& held : windows_)
            if (held == window) return true;
        return false;
    }

private:
    QList<QPointer<QWidget>> windows_;
    QList<QPointer<QWidget>> focus_;  // each window's focus widget when the gate closed
    QList<QPointer<QWidget>> widgets_;
    QList<QPointer<QAction>> actions_;
    QList<QPointer<QShortcut>> shortcuts_;
};

// A close of a window held by the operation (the window manager's, Alt+F4, close()) waits for
// its end.
class Operation::CloseFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Every other event, and closes of non-windows, pass through untouched.
        if (event->type() != QEvent::Close || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || !DeferClose(widget)) return false;
        // Ignoring the close keeps the window open; returning true keeps the event from reaching
        // it.
        event->ignore();
        return true;
    }
};

Operation::Operation(const QString& hint, QWidget* window) : hint_(hint), window_(window) {
    // A nested operation points at the current one, passes on a non-empty hint and sets up nothing
    // of its own.
    if (Operation* current = CurrentOperation()) {
        outer_ = current;
        if (!hint.isEmpty()) current->SetHint(hint);
        return;
    }
    CurrentOperation() = this;
    if (hint_.isEmpty()) hint_ = QStringLiteral("加载中...");
    closeFilter_ = std::make_unique<CloseFilter>();
    // Installed on the application, it sees the Close events of every window.
    qApp->installEventFilter(closeFilter_.get());
    Close();
    offer_ = std::make_unique<QTimer>();
    offer_->setSingleShot(true);
    offer_->setTimerType(Qt::PreciseTimer);
    // When the timer fires, the waiting window offers its cancel button.
    QObject::connect(offer_.get(), &QTimer::timeout, [] {
        if (TfrmWaiting* waiting = frmWaiting()) waiting->OfferCancel(true);
    });
    if (TfrmWaiting* waiting = frmWaiting()) {
        // The timer is the connection's context, and the destructor resets it first, so a click
        // can no longer reach this Operation once it is ending.
        QObject::connect(waiting, &TfrmWaiting::cancelClicked, offer_.get(), [this] { Cancel(); });
    }
    offer_->start(CancelOfferMs());
}

Operation::~Operation() {
    // Only the outermost operation has a cover, gate and filter to undo.
    if (outer_) return;
    offer_.reset();
    Open();
    qApp->removeEventFilter(closeFilter_.get());
    closeFilter_.reset();
    CurrentOperation() = nullptr;
    // Carried out once the handler has said what came of it.
    for (const QPointer<QWidget>& window : closesAsked_) {
        // Posted, so each close runs after the current handler has returned; the window as context
        // drops the call if it is destroyed first.
        if (window) QTimer::singleShot(0, window, [window] { window->close(); });
    }
    if (quitAsked_) QTimer::singleShot(0, qApp, [] { TerminateAfterOperation(); });
}

Operation& Operation::Outermost() {
    return outer_ ? *outer_ : *this;
}

const Operation& Operation::Outermost() const {
    return outer_ ? *outer_ : *this;
}

void Operation::Close() {
    // Does nothing while the gate is closed; after an Open it shows the cover and closes the gate
    // again.
    if (gate_) return;
    QWidget* window = window_ ? window_.data() : nullptr;
    // Shown again after a prompt: the hint stays as it was.
    const QString hint = shownOnce_ ? QString() : hint_;
    shownOnce_ = true;
    // Once a close or quit is waiting and a write has begun, the cover shows the
    // closing-after-save text instead of the hint.
    ShowWaiting(CloseWaitingHere() && writing_ ? QString::fromUtf8(kClosingAfterSaveText) : hint,
                window);
    // The cover first: it is no part of the content the gate disables.
    gate_ = std::make_unique<Gate>();
}

void Operation::Open() {
    if (!gate_) return;
    gate_.reset();
    if (TfrmWaiting* waiting = frmWaiting()) waiting->OfferCancel(false);
    HideWaiting();
}

void Operation::Lift() {
    // Opens the outermost operation's gate, e.g. for a prompt; the next BeginRequest closes it
    // again.
    Outermost().Open();
}

void Operation::SetHint(const QString& hint) {
    Operation& op = Outermost();
    op.hint_ = hint;
    // The hint is always stored, but shown only while covered and not replaced by the
    // closing-after-save text.
    if (op.gate_ && !(op.CloseWaitingHere() && op.writing_)) SetWaitingHint(hint);
}

bool Operation::cancelled() const {
    return Outermost().cancel_.load();
}

const std::atomic<bool>& Operation::CancelToken() const {
    return Outermost().cancel_;
}

void Operation::Cancel() {
    Outermost().cancel_ = true;
}

void Operation::BeginRequest(RequestKind kind) {
    Operation& op = Outermost();
    op.pending_ = true;
    // writing_ is never cleared: once a write has begun, the operation counts as writing to its
    // end, even after EndRequest.
    if (kind == RequestKind::kWrite) op.writing_ = true;
    op.Close();
    if (op.writing_ && op.CloseWaitingHere())
        SetWaitingHint(QString::fromUtf8(kClosingAfterSaveText));
}

void Operation::EndRequest() {
    Outermost().pending_ = false;
}

bool Operation::RequestPending() const {
    return Outermost().pending_;
}

bool Operation::CloseWaitingHere() const {
    return quitAsked_ || !closesAsked_.isEmpty();
}

Operation* Operation::Current() {
    return CurrentOperation();
}

bool Operation::Cancelled() {
    const Operation* op = CurrentOperation();
    // False when no operation is running.
    return op && op->cancel_.load();
}

void Operation::CancelCurrent() {
    if (Operation* op = CurrentOperation()) op->Cancel();
}

bool Operation::CloseWaiting() {
    const Operation* op = CurrentOperation();
    return op && op->CloseWaitingHere();
}

bool Operation::DeferClose(QWidget* window) {
    Operation* op = CurrentOperation();
    if (!op || !window) return false;
    // Only windows held by the gate, or the operation's own window, are held back; a window asked
    // twice is recorded once.
    if (!(op->gate_ && op->gate_->Holds(window)) && window != op->window_) return false;
    if (!op->closesAsked_.contains(window)) op->closesAsked_.append(window);
    op->AskedToEnd();
    return true;
}

bool Operation::DeferQuit() {
    Operation* op = CurrentOperation();
    if (!op) return false;
    // While an operation runs, quit is always held back until its end.
    op->quitAsked_ = true;
    op->AskedToEnd();
    return true;
}

void Operation::AskedToEnd() {
    // A read is not worth waiting for; a write is awaited and its outcome shown.
    if (!writing_) {
        Cancel();
        return;
    }
    if (gate_) SetWaitingHint(QString::fromUtf8(kClosingAfterSaveText));
}

// Three texts: one naming no step, one naming the step, and one that also says the later steps did
// not run.
QString UnknownOutcomeText(const QString& step, bool laterSteps) {
    if (step.isEmpty()) {
        return QStringLiteral("保存结果未知：请求已发出，但没有收到服务器的答复。请刷新后确认。");
    }
    if (!laterSteps) {
        return QStringLiteral(
                   "“%1”的保存结果未知：请求已发出，但没有收到服务器的答复。请刷新后确认。")
            .arg(step);
    }
    return QStringLiteral(
               "“%1”的保存结果未知：请求已发出，但没有收到服务器的答复，后面的步骤"
               "没有执行。请刷新后确认。")
        .arg(step);
}

}  // namespace app
