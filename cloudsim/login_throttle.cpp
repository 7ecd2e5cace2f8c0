#include "cloudsim/login_throttle.h"

#include <algorithm>

namespace cloudsim {

std::chrono::milliseconds LoginThrottle::Reserve(const std::string& phone,
                                                 const std::string& client) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (entries_.size() > 100000) Forget(now);
    Entry& e = entries_[{phone, client}];
    if (e.until > now) return std::chrono::ceil<std::chrono::milliseconds>(e.until - now);
    // Checks under way count as failures until they are known: a burst cannot outrun the count.
    // Once waiting has begun, one check at a time after each wait.
    const bool allowed = e.failures + e.inFlight < rules_.failuresAllowed ||
                         (e.failures >= rules_.failuresAllowed && e.inFlight == 0);
    if (!allowed) return std::chrono::milliseconds(1000);
    ++e.inFlight;
    return {};
}

void LoginThrottle::Failed(const std::string& phone, const std::string& client) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[{phone, client}];
    e.inFlight = std::max(0, e.inFlight - 1);
    if (++e.failures < rules_.failuresAllowed) return;
    const int doublings = std::min(e.failures - rules_.failuresAllowed, 20);
    e.until = Clock::now() + std::min<std::chrono::milliseconds>(
                                 rules_.delay * (std::int64_t{1} << doublings), rules_.maxDelay);
}

void LoginThrottle::Succeeded(const std::string& phone, const std::string& client) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({phone, client});
    if (it == entries_.end()) return;
    // Checks still under way keep the count they were reserved against.
    if (--it->second.inFlight <= 0) entries_.erase(it);
}

// Keeps the table bounded: clients neither waiting nor checking start afresh.
void LoginThrottle::Forget(Clock::time_point now) {
    std::erase_if(entries_,
                  [&](const auto& e) { return e.second.inFlight == 0 && e.second.until <= now; });
}

}  // namespace cloudsim
