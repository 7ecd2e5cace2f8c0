#pragma once

// The program's end asked from outside: SIGTERM and SIGINT (a logout, kill, Ctrl+C in the
// terminal) through a self-pipe into the event loop, and the session manager's commitData.
// Either goes the way 关闭系统 goes: a write in flight is awaited and its outcome shown first.

class QObject;

namespace app {

// Installs the signal handlers and the commitData handler for the rest of the run; the
// notifier is a child of parent. Call once, after the QApplication exists.
void WatchQuitRequests(QObject* parent);

}  // namespace app
