#pragma once

// What a request handed to the runner came back with. Windows decide on outcome, never on the
// words of text: those are for the user.

#include <string>
#include <utility>

namespace app {

enum class Outcome {
    kOk,          // the service answered and did what was asked
    kFailed,      // the service answered with a failure, or nothing could be sent
    kUnanswered,  // sent, no answer: what it asked for may or may not have happened
    kCancelled,   // 取消 before anything was sent
    kRefused,     // another operation was running: nothing ran
};

template <class T>
struct Reply {
    Outcome outcome = Outcome::kFailed;
    T value{};
    std::string text;    // the service's own sentence (a success's message or a failure)
    std::string detail;  // the transfer library's words behind a failure, when there are any

    bool ok() const { return outcome == Outcome::kOk; }

    static Reply Ok(T value, std::string text = {}) {
        return {Outcome::kOk, std::move(value), std::move(text), {}};
    }
    static Reply Failed(std::string text, T value = {}) {
        return {Outcome::kFailed, std::move(value), std::move(text), {}};
    }
};

// A reply with nothing but its outcome and words.
struct Nothing {};

}  // namespace app
