#pragma once

// Cancelling the service routines from another thread. A worker installs a CancelScope around
// its calls; every transfer on that thread then watches the flag and gives up within a fraction
// of a second once it is set, reporting kCancelledText. The routines' signatures stay as they
// are.

#include <atomic>

namespace service {

inline constexpr char kCancelledText[] = "操作已取消";

// Watches flag on the calling thread for the scope's life. Scopes nest: a request counts as
// cancelled when the flag of any scope open on its thread is set. A null flag never cancels.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>* flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic<bool>* flag_;
    const CancelScope* outer_;

    friend bool CancelRequested();
};

// Whether the work on the calling thread has been asked to stop.
bool CancelRequested();

}  // namespace service
