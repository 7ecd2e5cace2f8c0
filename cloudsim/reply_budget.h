#pragma once

// Memory shared by the replies being built at one time: a reply takes what it needs as it
// grows and gives it back when done, so that concurrent large results cannot take the process
// past the budget; one that finds the budget spent is refused.

#include <atomic>
#include <cstddef>

namespace cloudsim {

class ReplyBudget {
public:
    explicit ReplyBudget(std::size_t bytes) : limit_(bytes) {}

    bool Take(std::size_t bytes) {
        std::size_t used = used_.load();
        do {
            if (bytes > limit_ - used) return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void Give(std::size_t bytes) { used_ -= bytes; }
    std::size_t Limit() const { return limit_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// What one reply holds of a budget, given back on destruction.
class BudgetLease {
public:
    explicit BudgetLease(ReplyBudget* budget) : budget_(budget) {}
    ~BudgetLease() {
        if (budget_) budget_->Give(held_);
    }
    BudgetLease(const BudgetLease&) = delete;
    BudgetLease& operator=(const BudgetLease&) = delete;

    // False when the budget cannot cover bytes more; without a budget always true.
    bool Grow(std::size_t bytes) {
        if (!budget_) return true;
        if (!budget_->Take(bytes)) return false;
        held_ += bytes;
        return true;
    }

private:
    ReplyBudget* budget_;
    std::size_t held_ = 0;
};

}  // namespace cloudsim
