#pragma once

// Memory shared by the data-service replies alive at one time, from their first row read to
// their last byte sent: a reply takes the most it will hold at once before it holds it, keeps
// it until it is gone, and is refused when the budget cannot cover it, so that concurrent large
// results cannot take the process past the budget.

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
    std::size_t Used() const { return used_.load(); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// What one reply holds of a budget, given back on destruction.
class BudgetLease {
public:
    explicit BudgetLease(ReplyBudget* budget) : budget_(budget) {}
    ~BudgetLease();
    BudgetLease(const BudgetLease&) = delete;
    BudgetLease& operator=(const BudgetLease&) = delete;

    // Holds at least bytes in all (never less than before). False when the budget cannot cover
    // them; without a budget always true.
    bool Reserve(std::size_t bytes);
    std::size_t Held() const { return held_; }

private:
    ReplyBudget* budget_;
    std::size_t held_ = 0;
};

}  // namespace cloudsim
