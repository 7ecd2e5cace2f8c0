#pragma once

// Wrong passwords counted per phone, from every client address together, so that guessing
// from many addresses is no faster than from one. After the allowed number of wrong ones,
// each further check of that phone waits a delay that doubles with each wrong one (never a
// lock: one check after each wait). An address with no wrong password for the phone and no
// check under way never waits, so guesses elsewhere cannot keep the real user out. An attempt
// is reserved before its password is hashed, so parallel logins cannot pass the count.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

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
    struct Address {
        int failures = 0;
        int inFlight = 0;
    };
    struct Phone {
        int failures = 0;
        int inFlight = 0;
        Clock::time_point until{};
        std::map<std::string, Address> addresses;
    };
    void Forget(Clock::time_point now);

    ThrottleRules rules_;
    std::mutex mutex_;
    std::map<std::string, Phone> phones_;
};

}  // namespace cloudsim
