#pragma once

// Wrong passwords counted per phone and client address. An attempt is reserved before its
// password is hashed, so parallel logins cannot check more passwords than the count allows,
// and a client that guesses wrong delays only its own further logins for that phone.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace cloudsim {

struct ThrottleRules {
    int failuresAllowed = 5;                         // wrong passwords before the first wait
    std::chrono::milliseconds delay{30000};          // the first wait, doubled for each further one
    std::chrono::milliseconds maxDelay{10 * 60000};  // the longest wait
};

class LoginThrottle {
public:
    explicit LoginThrottle(ThrottleRules rules) : rules_(rules) {}

    // Reserves one password check for phone from client. Zero when reserved (then exactly one
    // of Failed or Succeeded must follow); else how long that client must still wait.
    std::chrono::milliseconds Reserve(const std::string& phone, const std::string& client);
    void Failed(const std::string& phone, const std::string& client);
    void Succeeded(const std::string& phone, const std::string& client);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int failures = 0;
        int inFlight = 0;
        Clock::time_point until{};
    };
    void Forget(Clock::time_point now);

    ThrottleRules rules_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Entry> entries_;
};

}  // namespace cloudsim
