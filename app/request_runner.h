#pragma once

// The one way the windows call the services. A call runs on a worker thread while the window
// keeps painting behind the waiting cover, and returns to the caller as if it had been
// synchronous: call sites keep their order, arguments and results, and hold no thread code.

#include <QString>
#include <functional>

namespace app {

// Runs work (a service routine with its arguments bound) off the UI thread and waits for it in
// a local event loop. The waiting indicator is shown with hint unless the caller already shows
// it; after a while it offers 取消, which makes the service routine fail with "操作已取消".
// work must not touch widgets. Exceptions escaping work are rethrown here.
void RunRequest(const std::function<void()>& work, const QString& hint = QString());

// True while a request runs (nothing may start a second one).
bool RequestRunning();

// Asks the running request to stop, as 取消 does. Harmless when nothing runs.
void CancelRequest();

// Milliseconds after which the waiting indicator offers 取消.
inline constexpr int kCancelOfferMs = 2000;

// A close of a window asked for while a request ran: the request is cancelled and the close is
// carried out once it has ended. True from then on, so that nothing new is shown or started.
bool CloseRequested();
void ResetCloseRequested();

}  // namespace app
