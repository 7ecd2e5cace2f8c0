#pragma once

// Requests of the windows not yet written as coroutines: the call runs on a worker thread
// inside the operation in force (or one of its own shown with hint) while the GUI thread waits
// in a local event loop, and returns as if it had been synchronous. The gate of operation.h
// holds every window meanwhile. New code co_awaits Operation::Run instead.

#include <QString>
#include <functional>

#include "app/operation.h"

namespace app {

// How a call ended, as far as the runner can tell.
enum class RequestEnd {
    kFinished,    // the work ran to its end; its own result says what the service answered
    kUnanswered,  // a request went out and its answer never came
    kRefused,     // another call was still pending: nothing ran, nothing was sent
};

// Runs work off the UI thread and waits for it. work must not touch widgets. Exceptions
// escaping work are rethrown here.
[[nodiscard]] RequestEnd RunRequest(const std::function<void()>& work,
                                    const QString& hint = QString(),
                                    RequestKind kind = RequestKind::kRead);

// A write: RunRequest with entry in the journal of writes first, completed with how it ended
// (unanswered: unknown; else work's answer: true when the service did it, text its words).
// When the journal cannot record it nothing runs: kRefused, with text the journal's refusal.
[[nodiscard]] RequestEnd RunWrite(journal::Entry entry,
                                  const std::function<bool(std::string& text)>& work,
                                  std::string& text, const QString& hint = QString());

// True while an operation is in force (nothing may start a second one).
bool RequestRunning();

// Asks the operation in force to stop, as 取消 does. Harmless when nothing runs.
void CancelRequest();

// Whether a close or quit waits for the operation in force: nothing more is to be started.
bool CloseRequested();

}  // namespace app
