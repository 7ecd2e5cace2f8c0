#include "cloudsim/reply_budget.h"

#include <malloc.h>

namespace cloudsim {
namespace {

// Past this, the memory a reply let go is handed back to the system at once: the allocator
// would otherwise keep it in the arena of the thread that built the reply.
constexpr std::size_t kTrimAfter = 8u << 20;

}  // namespace

BudgetLease::~BudgetLease() {
    if (!budget_) return;
    budget_->Give(held_);
    if (held_ >= kTrimAfter) malloc_trim(0);
}

bool BudgetLease::Reserve(std::size_t bytes) {
    if (!budget_ || bytes <= held_) return true;
    if (!budget_->Take(bytes - held_)) return false;
    held_ = bytes;
    return true;
}

}  // namespace cloudsim
