#pragma once

// The one way the windows call the services. A call runs on a worker thread while the window
// keeps painting behind the waiting cover, and returns to the caller as if it had been
// synchronous: call sites keep their order, arguments and results, and hold no thread code.
//
// Nothing the user does reaches a handler while a call is pending: the windows open when it
// began take no input but 取消 (see input_hold.h), so no second call can start from a click, a
// key or a shortcut. A call asked for while another is pending (code run by a timer) is refused
// rather than nested.

#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace app {

class InputHold;

// How a call ended, as far as the runner can tell.
enum class RequestEnd {
    kFinished,    // the work ran to its end; its own result says what the service answered
    kUnanswered,  // a request went out and its answer never came (取消, time-out, connection
                  // lost): what it asked for may or may not have happened
    kRefused,     // another call was still pending: nothing ran, nothing was sent
};

// What a refused call has to say.
inline constexpr char kBusyText[] = "上一个操作尚未完成";

// Milliseconds after the start of an operation at which the waiting indicator offers 取消.
inline constexpr int kCancelOfferMs = 2000;

// Everything one user action asks of the services: one cover, one held input, one cancel and
// one offer of 取消, counted from its start. Requests run inside it share them; 取消 stops the
// one in flight and makes every later one fail at once as cancelled. An operation opened while
// another is in force joins it. Its end takes the cover away and carries out a close the user
// asked for meanwhile.
class Operation {
public:
    explicit Operation(const QString& hint = QString());
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Whether 取消 or a close has stopped the operation in force.
    static bool Cancelled();

private:
    bool outermost_ = false;
    bool ownsCover_ = false;
    std::unique_ptr<InputHold> hold_;
    std::unique_ptr<QTimer> offer_;  // offers 取消
};

// Runs work (a service routine with its arguments bound) off the UI thread and waits for it in
// a local event loop, inside the operation in force or one of its own shown with hint. work must
// not touch widgets, nor data a window shows while it waits. Exceptions escaping work are
// rethrown here.
[[nodiscard]] RequestEnd RunRequest(const std::function<void()>& work,
                                    const QString& hint = QString());

// True while an operation is in force (nothing may start a second one).
bool RequestRunning();

// Asks the operation in force to stop, as 取消 does. Harmless when nothing runs.
void CancelRequest();

// A close of a window asked for while an operation ran: the operation is cancelled and the close
// is carried out once it has ended. True from then on, so that nothing new is shown or started.
bool CloseRequested();
void ResetCloseRequested();

// The sentence for a write whose answer never came. step names what was being saved when the
// save has more than one request ("" when it has one); laterSteps: steps after it did not run,
// which the sentence then says.
QString UnknownOutcomeText(const QString& step = QString(), bool laterSteps = true);

}  // namespace app
