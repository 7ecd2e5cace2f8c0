/*
 * Lets an import stop cleanly on SIGINT, SIGTERM or SIGHUP, or after a row whose outcome is
 * unknown. An ImportStop installs the handler for its lifetime, and Install wires its checks into
 * the run hooks. Reason and ExitStatus then describe the stop.
 */
#include "cli/import_stop.h"

#include <unistd.h>

#include <atomic>

namespace qvctl {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one piece of state a signal handler may touch.
std::atomic<int> received{0};
// Lock-free, so the handler's access to received takes no lock.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    // Only the first signal is stored and announced; write is used because a signal handler may
    // call it.
    if (received.compare_exchange_strong(none, signal)) {
        static const char kNote[] =
            "\nqvctl: 已收到中断信号，当前这一行完成后停止（再按一次立即退出）\n";
        const ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
        (void)ignored;
        return;
    }
    // A second signal: the user will not wait for the row in flight.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

ImportStop::ImportStop(bool keepGoing) : keepGoing_(keepGoing) {
    received = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of making them fail.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &previous_[i]);
}

ImportStop::~ImportStop() {
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &previous_[i], nullptr);
}

void ImportStop::Install(bulk::RunHooks& hooks) {
    hooks.stopped = [this] { return received != 0 || unansweredRow_ != 0; };
    // Calls any earlier finished hook first. It then records the first row with an unknown result,
    // unless keepGoing_ is set or index has reached total.
    hooks.finished = [this, finished = hooks.finished](int index, int total,
                                                       const bulk::RowOutcome& outcome) {
        if (finished) finished(index, total, outcome);
        if (outcome.result == bulk::RowResult::kUnknown && !keepGoing_ && unansweredRow_ == 0 &&
            index < total)
            unansweredRow_ = index;
    };
}

int ImportStop::Signal() const {
    return received;
}

std::string ImportStop::Reason() const {
    if (const int signal = received) {
        const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        return std::string("导入因 ") + name + " 中止：其余各行未执行";
    }
    if (unansweredRow_ != 0)
        return "一行没有得到答复（结果未知），导入已停止：其余各行未执行（--keep-going 照常继续）";
    return {};
}

int ImportStop::ExitStatus(int status) const {
    const int signal = received;
    // 128 plus the signal number, as shells report a death by signal; SIGINT (2) gives 130.
    return signal != 0 ? 128 + signal : status;
}

}  // namespace qvctl
