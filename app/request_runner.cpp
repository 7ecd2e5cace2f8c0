#include "app/request_runner.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

#include "app/waiting.h"
#include "service/cancel.h"

namespace app {
namespace {

struct RunState {
    std::atomic<bool> cancel{false};
    bool running = false;
    bool closeRequested = false;
    QList<QPointer<QWidget>> closesAsked;
};

RunState& State() {
    static RunState state;
    return state;
}

// A window closed while a request runs would end the program under the worker's feet: the
// close waits until the request, cancelled at once, has ended.
class CloseDeferral : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow() || !widget->isVisible()) return false;
        // Tool tips, pop-ups and menus close on their own all the time: only a user closing a
        // real window counts.
        const Qt::WindowType type = widget->windowType();
        if (type != Qt::Window && type != Qt::Dialog) return false;
        event->ignore();
        RunState& state = State();
        state.cancel = true;
        state.closeRequested = true;
        if (!state.closesAsked.contains(widget)) state.closesAsked.append(widget);
        return true;
    }
};

}  // namespace

bool RequestRunning() {
    return State().running;
}

void CancelRequest() {
    if (State().running) State().cancel = true;
}

bool CloseRequested() {
    return State().closeRequested;
}

void ResetCloseRequested() {
    State().closeRequested = false;
    State().closesAsked.clear();
}

void RunRequest(const std::function<void()>& work, const QString& hint) {
    RunState& state = State();
    if (state.running) {
        // Input is held off while a request runs, so only code run by a timer gets here: it
        // waits its turn the old way rather than nest a second loop.
        work();
        return;
    }
    state.running = true;
    // Once the user asked to close, anything still asked for fails at once as cancelled.
    state.cancel = state.closeRequested;

    const bool showWaiting = !WaitingShown();
    if (showWaiting) ShowWaiting(hint.isEmpty() ? QStringLiteral("加载中...") : hint);
    QPointer<TfrmWaiting> waiting = frmWaiting();
    QMetaObject::Connection cancelClicked;
    if (waiting) {
        cancelClicked =
            QObject::connect(waiting, &TfrmWaiting::cancelClicked, [] { CancelRequest(); });
    }
    QTimer offerCancel;
    offerCancel.setSingleShot(true);
    QObject::connect(&offerCancel, &QTimer::timeout, [waiting] {
        if (waiting) waiting->OfferCancel(true);
    });
    offerCancel.start(kCancelOfferMs);

    CloseDeferral closeDeferral;
    qApp->installEventFilter(&closeDeferral);

    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        {
            service::CancelScope scope(&state.cancel);
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done) {
        // The program asked to quit (the loop does not run again): stop the transfer now.
        if (loop.exec() < 0 && !done) {
            state.cancel = true;
            break;
        }
    }
    worker.join();

    qApp->removeEventFilter(&closeDeferral);
    QObject::disconnect(cancelClicked);
    offerCancel.stop();
    if (waiting) waiting->OfferCancel(false);
    if (showWaiting) HideWaiting();
    state.running = false;

    if (state.closeRequested) {
        QTimer::singleShot(0, qApp, [] {
            const QList<QPointer<QWidget>> windows = State().closesAsked;
            ResetCloseRequested();
            for (const QPointer<QWidget>& window : windows) {
                if (window) window->close();
            }
        });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace app
