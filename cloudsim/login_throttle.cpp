#include "cloudsim/login_throttle.h"

#include <algorithm>

namespace cloudsim {

namespace {
constexpr std::size_t kMaxPhones = 100000;
constexpr std::size_t kMaxAddressesPerPhone = 4096;
}  // namespace

std::chrono::milliseconds LoginThrottle::Reserve(const std::string& phone,
                                                 const std::string& client) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (phones_.size() > kMaxPhones) Forget(now);
    Phone& p = phones_[phone];
    auto it = p.addresses.find(client);
    const bool fresh =
        it == p.addresses.end() || (it->second.failures == 0 && it->second.inFlight == 0);
    if (!fresh) {
        if (p.until > now) return std::chrono::ceil<std::chrono::milliseconds>(p.until - now);
        // Checks under way count as failures until they are known: a burst cannot outrun the
        // count. Once waiting has begun, one check at a time after each wait.
        const bool allowed = p.failures + p.inFlight < rules_.failuresAllowed ||
                             (p.failures >= rules_.failuresAllowed && p.inFlight == 0);
        if (!allowed) return std::chrono::milliseconds(1000);
    }
    if (it == p.addresses.end()) {
        if (p.addresses.size() >= kMaxAddressesPerPhone)
            std::erase_if(p.addresses, [](const auto& a) { return a.second.inFlight == 0; });
        it = p.addresses.emplace(client, Address{}).first;
    }
    ++it->second.inFlight;
    ++p.inFlight;
    return {};
}

void LoginThrottle::Failed(const std::string& phone, const std::string& client) {
    std::lock_guard lock(mutex_);
    Phone& p = phones_[phone];
    Address& a = p.addresses[client];
    a.inFlight = std::max(0, a.inFlight - 1);
    p.inFlight = std::max(0, p.inFlight - 1);
    ++a.failures;
    if (++p.failures < rules_.failuresAllowed) return;
    const int doublings = std::min(p.failures - rules_.failuresAllowed, 20);
    p.until = Clock::now() + std::min<std::chrono::milliseconds>(
                                 rules_.delay * (std::int64_t{1} << doublings), rules_.maxDelay);
}

void LoginThrottle::Succeeded(const std::string& phone, const std::string& client) {
    std::lock_guard lock(mutex_);
    auto pit = phones_.find(phone);
    if (pit == phones_.end()) return;
    Phone& p = pit->second;
    p.inFlight = std::max(0, p.inFlight - 1);
    auto it = p.addresses.find(client);
    if (it == p.addresses.end()) return;
    // The wrong passwords of the client that knew the right one were its user's own typing;
    // those of other addresses still count.
    p.failures = std::max(0, p.failures - it->second.failures);
    it->second.failures = 0;
    if (--it->second.inFlight <= 0) p.addresses.erase(it);
    if (p.failures < rules_.failuresAllowed) p.until = {};
    if (p.addresses.empty() && p.inFlight == 0) phones_.erase(pit);
}

// Keeps the table bounded: phones with nothing under way and no wait running start afresh.
void LoginThrottle::Forget(Clock::time_point now) {
    std::erase_if(phones_,
                  [&](const auto& e) { return e.second.inFlight == 0 && e.second.until <= now; });
}

}  // namespace cloudsim
