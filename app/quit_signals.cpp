#include "app/quit_signals.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>

#include "app/operation.h"
#include "app/ui_services.h"

namespace app {
namespace {

// Written by the signal handler, read by the event loop: the only state a handler may touch.
int signalPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void WatchQuitRequests(QObject* parent) {
    if (signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char bytes[16];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            TerminateApplication();
        });
        struct sigaction action = {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return;
    QObject::connect(application, &QGuiApplication::commitDataRequest, parent,
                     [](QSessionManager& manager) {
                         if (!Operation::Current()) return;
                         // The session waits for the write's answer; the program then ends.
                         if (manager.allowsInteraction()) manager.cancel();
                         Operation::DeferQuit();
                     });
}

}  // namespace app
