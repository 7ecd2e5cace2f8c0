#pragma once

// Requests that went out and got no answer: cancelled, timed out or cut off after the request
// was sent. Whatever such a request asked for may or may not have happened, so a write's
// outcome is unknown. A worker opens a watch around its calls; every transfer on that thread
// that fails after sending marks the watches open there. The routines' signatures stay as they
// are.

namespace service {

class UnansweredWatch {
public:
    UnansweredWatch();
    ~UnansweredWatch();
    UnansweredWatch(const UnansweredWatch&) = delete;
    UnansweredWatch& operator=(const UnansweredWatch&) = delete;

    // Whether a request sent inside the watch got no answer.
    bool Seen() const { return seen_; }

private:
    bool seen_ = false;
    UnansweredWatch* outer_;

    friend void NoteUnanswered();
};

// Marks every watch open on the calling thread.
void NoteUnanswered();

}  // namespace service
