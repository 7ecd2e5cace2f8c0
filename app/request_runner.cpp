#include "app/request_runner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <exception>
#include <thread>

#include "service/cancel.h"
#include "service/unanswered.h"

namespace app {

bool RequestRunning() {
    return Operation::Current() != nullptr;
}

void CancelRequest() {
    Operation::CancelCurrent();
}

bool CloseRequested() {
    return Operation::CloseWaiting();
}

RequestEnd RunRequest(const std::function<void()>& work, const QString& hint, RequestKind kind) {
    if (Operation* current = Operation::Current(); current && current->RequestPending())
        return RequestEnd::kRefused;
    Operation operation(hint);
    operation.BeginRequest(kind);
    const std::atomic<bool>* cancel = &operation.CancelToken();

    QEventLoop loop;
    std::atomic<bool> done{false};
    bool unanswered = false;
    std::exception_ptr failure;
    // Made here and only posted by the worker: what crosses threads inside Qt's event queue is
    // then nothing the worker wrote, which keeps ThreadSanitizer's view exact.
    auto quit = std::make_unique<QEvent>(QEvent::Quit);
    std::thread worker([&] {
        {
            service::CancelScope scope(cancel);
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
    while (!done)
        loop.exec();
    worker.join();
    operation.EndRequest();
    if (failure) std::rethrow_exception(failure);
    return unanswered ? RequestEnd::kUnanswered : RequestEnd::kFinished;
}

RequestEnd RunWrite(journal::Entry entry, const std::function<bool(std::string& text)>& work,
                    std::string& text, const QString& hint) {
    std::string refusal;
    const std::optional<std::int64_t> id = BeginWrite(std::move(entry), refusal);
    if (!id) {
        text = refusal;
        return RequestEnd::kRefused;
    }
    bool done = false;
    RequestEnd end = RequestEnd::kRefused;
    try {
        end = RunRequest([&] { done = work(text); }, hint, RequestKind::kWrite);
    } catch (...) {
        EndWrite(*id, Outcome::kFailed, text);
        throw;
    }
    const Outcome outcome = end == RequestEnd::kRefused      ? Outcome::kRefused
                            : end == RequestEnd::kUnanswered ? Outcome::kUnanswered
                            : done                           ? Outcome::kOk
                                                             : Outcome::kFailed;
    EndWrite(*id, outcome, end == RequestEnd::kRefused ? kBusyText : text);
    return end;
}

}  // namespace app
