#pragma once

// Connections to a database file kept open between data-service requests, so that a request
// does not read the file's schema and pages afresh (a list's walk reads thousands of them).
// Only connections with nothing attached and no transaction open come back.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cloudsim/sqlite_db.h"

namespace cloudsim {

class ConnectionPool {
public:
    explicit ConnectionPool(std::size_t maxIdlePerFile = 8) : maxIdle_(maxIdlePerFile) {}

    // An idle connection to file, or a new one (throws SqliteError as Database does).
    std::unique_ptr<Database> Acquire(const std::filesystem::path& file);

    // Takes db back, without its authorizer and time limit; closes it when enough are idle or
    // a transaction is still open.
    void Release(const std::filesystem::path& file, std::unique_ptr<Database> db);

private:
    std::size_t maxIdle_;
    std::mutex mutex_;
    std::map<std::filesystem::path, std::vector<std::unique_ptr<Database>>> idle_;
};

}  // namespace cloudsim
