#include "app/request_runner.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

#include "app/input_hold.h"
#include "app/waiting.h"
#include "service/cancel.h"
#include "service/unanswered.h"

namespace app {
namespace {

struct RunState {
    std::atomic<bool> cancel{false};
    bool operation = false;  // an operation is in force
    bool pending = false;    // a request's worker runs
    bool closeRequested = false;
    QList<QPointer<QWidget>> closesAsked;
};

RunState& State() {
    static RunState state;
    return state;
}

void AskClose(QWidget* window) {
    RunState& state = State();
    state.cancel = true;
    state.closeRequested = true;
    if (!state.closesAsked.contains(window)) state.closesAsked.append(window);
}

// Set for as long as a worker runs, whichever way the call ends.
class PendingFlag {
public:
    explicit PendingFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~PendingFlag() { flag_ = false; }
    PendingFlag(const PendingFlag&) = delete;
    PendingFlag& operator=(const PendingFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

Operation::Operation(const QString& hint) {
    RunState& state = State();
    if (state.operation) {
        if (!hint.isEmpty()) SetWaitingHint(hint);
        return;
    }
    // Once the user asked to close, anything still asked for fails at once as cancelled.
    state.cancel = state.closeRequested;
    ownsCover_ = !WaitingShown();
    if (ownsCover_)
        ShowWaiting(hint.isEmpty() ? QStringLiteral("加载中...") : hint);
    else if (!hint.isEmpty())
        SetWaitingHint(hint);
    TfrmWaitingBackGround* cover = frmWaitingBackGround();
    hold_ = std::make_unique<InputHold>(cover ? cover->Covered() : nullptr, AskClose);

    auto offer = std::make_unique<QTimer>();
    offer->setSingleShot(true);
    offer->setTimerType(Qt::PreciseTimer);
    QObject::connect(offer.get(), &QTimer::timeout, [] {
        if (TfrmWaiting* waiting = frmWaiting()) waiting->OfferCancel(true);
    });
    if (TfrmWaiting* waiting = frmWaiting()) {
        QObject::connect(waiting, &TfrmWaiting::cancelClicked, offer.get(),
                         [] { CancelRequest(); });
    }
    offer->start(kCancelOfferMs);
    offer_ = std::move(offer);
    outermost_ = true;
    state.operation = true;
}

Operation::~Operation() {
    if (!outermost_) return;
    RunState& state = State();
    offer_.reset();
    hold_.reset();
    if (TfrmWaiting* waiting = frmWaiting()) waiting->OfferCancel(false);
    if (ownsCover_) HideWaiting();
    state.operation = false;
    if (state.closeRequested) {
        QTimer::singleShot(0, qApp, [] {
            const QList<QPointer<QWidget>> windows = State().closesAsked;
            ResetCloseRequested();
            for (const QPointer<QWidget>& window : windows) {
                if (window) window->close();
            }
        });
    }
}

bool Operation::Cancelled() {
    const RunState& state = State();
    return state.operation && state.cancel;
}

bool RequestRunning() {
    return State().operation;
}

void CancelRequest() {
    if (State().operation) State().cancel = true;
}

bool CloseRequested() {
    return State().closeRequested;
}

void ResetCloseRequested() {
    State().closeRequested = false;
    State().closesAsked.clear();
}

RequestEnd RunRequest(const std::function<void()>& work, const QString& hint) {
    RunState& state = State();
    // Only code run by a timer can get here now: a second loop inside the first would leave the
    // first one's caller waiting on it.
    if (state.pending) return RequestEnd::kRefused;
    Operation operation(hint);
    PendingFlag pending(state.pending);

    QEventLoop loop;
    std::atomic<bool> done{false};
    bool unanswered = false;
    std::exception_ptr failure;
    // Made here and only posted by the worker: what crosses threads inside Qt's event queue is
    // then nothing the worker wrote, which keeps ThreadSanitizer's view exact.
    auto quit = std::make_unique<QEvent>(QEvent::Quit);
    std::thread worker([&] {
        {
            service::CancelScope scope(&state.cancel);
            service::UnansweredWatch watch;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            unanswered = watch.Seen();
        }
        done = true;
        QCoreApplication::postEvent(&loop, quit.release());
    });
    // Joined however the wait ends: the work holds references into this frame.
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{worker};
    while (!done) {
        // The program asked to quit (the loop does not run again): stop the transfer now.
        if (loop.exec() < 0 && !done) {
            state.cancel = true;
            break;
        }
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return unanswered ? RequestEnd::kUnanswered : RequestEnd::kFinished;
}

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
