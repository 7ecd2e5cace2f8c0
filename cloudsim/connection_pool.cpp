#include "cloudsim/connection_pool.h"

namespace cloudsim {

std::unique_ptr<Database> ConnectionPool::Acquire(const std::filesystem::path& file) {
    {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[file];
        if (!idle.empty()) {
            std::unique_ptr<Database> db = std::move(idle.back());
            idle.pop_back();
            return db;
        }
    }
    return std::make_unique<Database>(file);
}

void ConnectionPool::Release(const std::filesystem::path& file, std::unique_ptr<Database> db) {
    if (!db || !sqlite3_get_autocommit(db->Handle())) return;
    sqlite3_set_authorizer(db->Handle(), nullptr, nullptr);
    db->SetTimeLimit(std::chrono::milliseconds(0));
    std::lock_guard lock(mutex_);
    auto& idle = idle_[file];
    if (idle.size() < maxIdle_) idle.push_back(std::move(db));
}

}  // namespace cloudsim
