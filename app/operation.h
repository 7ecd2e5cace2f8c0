#pragma once

// One user action's talk with the cloud, and the gate around it.
//
// A handler that needs the cloud is a QCoro::Task<> that opens an Operation and co_awaits its
// Run: the work runs on a worker thread, the handler resumes on the GUI thread with a Reply.
// For as long as the operation is in force every window of the program has its content
// disabled (setEnabled(false)), so no click, key, shortcut, input method or accessibility press
// reaches a handler; only the cover's 取消 stays live. A close of a window, 关闭系统 or a quit
// asked meanwhile waits for the operation's end: a write is never cut off, its outcome is
// shown, and then the window closes. Only 取消 cancels.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "app/reply.h"
#include "app/write_journal.h"

class QTimer;

namespace app {

// What a refused request has to say.
inline constexpr char kBusyText[] = "上一个操作尚未完成";
// The hint while a close or quit waits for a write's answer.
inline constexpr char kClosingAfterSaveText[] = "正在保存，完成后关闭…";

// Milliseconds after the start of an operation at which the waiting indicator offers 取消.
inline constexpr int kCancelOfferMs = 2000;
// The same for the operations opened from now on (tests shorten it); returns the previous one.
int SetCancelOfferMs(int ms);

// A write must not be cut off by a close; a read may be.
enum class RequestKind { kRead, kWrite };

namespace detail {
// Runs work on the calling (worker) thread under cancel; true when a request it sent got no
// answer. An exception escaping work becomes failure's text.
bool RunWatched(const std::atomic<bool>* cancel, const std::function<void()>& work,
                std::string& failure);

// Awaited by Run: work on a thread of its own, the coroutine resumed on the GUI thread once it
// is done. The thread's end reaches the GUI thread through an atomic flag and an event made
// here, so that ThreadSanitizer sees every write of the work before its result is read.
class WorkerCall : public QObject {
public:
    explicit WorkerCall(std::function<void()> work);
    ~WorkerCall() override;
    WorkerCall(const WorkerCall&) = delete;
    WorkerCall& operator=(const WorkerCall&) = delete;

    // What co_await takes (QCoro passes awaitables on by value).
    struct Awaiter {
        WorkerCall* call;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { call->Start(waiting); }
        void await_resume() const noexcept {}
    };
    Awaiter Done() { return {this}; }

protected:
    bool event(QEvent* event) override;

private:
    void Start(std::coroutine_handle<> waiting);

    std::function<void()> work_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::unique_ptr<QEvent> doneEvent_;
    std::coroutine_handle<> waiting_;
};
}  // namespace detail

class Operation {
public:
    // Opens an operation shown with hint over window (the active modal window, else the main
    // window, when null). One opened while another is in force joins it: one cover, one gate,
    // one 取消.
    explicit Operation(const QString& hint = QString(), QWidget* window = nullptr);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Runs work on a worker and resumes with its reply; outcome says unanswered when a request
    // went out without an answer, cancelled when 取消 stopped it before anything left, refused
    // when a request of another operation was still running. work must not touch widgets.
    template <class T>
    QCoro::Task<Reply<T>> Run(std::function<Reply<T>()> work,
                              RequestKind kind = RequestKind::kRead);
    // A write: Run, with entry in the journal of writes first (written pending before the
    // request leaves, completed with the reply). When the journal cannot record it nothing is
    // sent, and the reply fails with the journal's refusal.
    template <class T>
    QCoro::Task<Reply<T>> Write(journal::Entry entry, std::function<Reply<T>()> work);

    // Takes the gate and the cover away before something is said; the next Run puts them back.
    void Lift();
    // Changes what the cover says.
    void SetHint(const QString& hint);

    // Whether 取消 has stopped the operation.
    bool cancelled() const;

    // The operation in force (the outermost one), or null.
    static Operation* Current();
    // Whether 取消 stopped the operation in force.
    static bool Cancelled();
    // As 取消 does. Harmless when nothing runs.
    static void CancelCurrent();
    // Keeps a close of window until the operation in force has ended; false when none is in
    // force or window is not one it holds.
    static bool DeferClose(QWidget* window);
    // Keeps the program's end until the operation in force has ended; false when none is.
    static bool DeferQuit();
    // Whether a close or quit waits for the operation in force.
    static bool CloseWaiting();

    // The cancel token requests of this operation watch.
    const std::atomic<bool>& CancelToken() const;

    // The bounds of one request, as Run marks them.
    void BeginRequest(RequestKind kind);
    void EndRequest();
    bool RequestPending() const;

private:
    class Gate;
    class CloseFilter;
    Operation& Outermost();
    const Operation& Outermost() const;
    void Close();
    void Open();
    void Cancel();
    bool CloseWaitingHere() const;
    void AskedToEnd();

    Operation* outer_ = nullptr;  // the operation joined, null for the outermost
    QString hint_;
    QPointer<QWidget> window_;
    std::atomic<bool> cancel_{false};
    bool pending_ = false;
    bool writing_ = false;
    bool quitAsked_ = false;
    bool shownOnce_ = false;
    QList<QPointer<QWidget>> closesAsked_;
    std::unique_ptr<Gate> gate_;
    std::unique_ptr<CloseFilter> closeFilter_;
    std::unique_ptr<QTimer> offer_;
};

template <class T>
QCoro::Task<Reply<T>> Operation::Run(std::function<Reply<T>()> work, RequestKind kind) {
    Operation& op = Outermost();
    if (op.pending_) {
        // Named: GCC 12 at -O3 takes a temporary here for one used uninitialised.
        Reply<T> refused;
        refused.outcome = Outcome::kRefused;
        refused.text = kBusyText;
        co_return refused;
    }
    op.BeginRequest(kind);
    const std::atomic<bool>* cancel = &op.cancel_;
    Reply<T> reply;
    detail::WorkerCall call([&reply, work = std::move(work), cancel, kind] {
        std::string failure;
        const bool unanswered = detail::RunWatched(
            cancel, [&] { reply = work(); }, failure);
        if (!failure.empty()) reply = Reply<T>::Failed(failure);
        // A read cut off by 取消 changed nothing, whether or not its bytes had left.
        if (!reply.ok() && cancel->load() && (kind == RequestKind::kRead || !unanswered))
            reply.outcome = Outcome::kCancelled;
        else if (unanswered)
            reply.outcome = Outcome::kUnanswered;
    });
    co_await call.Done();
    op.EndRequest();
    co_return reply;
}

template <class T>
QCoro::Task<Reply<T>> Operation::Write(journal::Entry entry, std::function<Reply<T>()> work) {
    std::string refusal;
    const std::optional<std::int64_t> id = BeginWrite(std::move(entry), refusal);
    if (!id) co_return Reply<T>::Failed(refusal);
    Reply<T> reply = co_await Run<T>(std::move(work), RequestKind::kWrite);
    EndWrite(*id, reply.outcome, reply.text);
    co_return reply;
}

// The sentence for a write whose answer never came. step names what was being saved when the
// save has more than one request ("" when it has one); laterSteps: steps after it did not run,
// which the sentence then says.
QString UnknownOutcomeText(const QString& step = QString(), bool laterSteps = true);

}  // namespace app
