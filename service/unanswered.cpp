/*
 * Each thread chains its open watches, innermost first: a constructor pushes, a destructor pops,
 * so watches must end in reverse order, and NoteUnanswered marks every link.
 */
#include "service/unanswered.h"

namespace service {
namespace {

thread_local UnansweredWatch* innermost = nullptr;

}  // namespace

UnansweredWatch::UnansweredWatch() : outer_(innermost) {
    innermost = this;
}

UnansweredWatch::~UnansweredWatch() {
    innermost = outer_;
}

void NoteUnanswered() {
    for (UnansweredWatch* w = innermost; w; w = w->outer_)
        w->seen_ = true;
}

}  // namespace service
