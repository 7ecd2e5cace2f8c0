#pragma once

// Pages of a data-service result without counting and skipping the whole result for each one.
//
// For each statement and ordering the data service is asked to page, the first request walks
// the ordered result once: its row count, and every 16th row's ordering value with the
// position where that value's run of equal values begins. Every page after it names the
// nearest such value in its WHERE clause (keyset) and skips fewer than 16 rows plus ties, so
// a page anywhere costs about what the first one does, and the count comes from the cache.
//
// Whatever any connection commits to the database file moves its data version (PRAGMA
// data_version of a connection that never writes), which makes every walk of that file stale.
// A page is planned against the version read before it runs and is good only if that version
// still holds after it ran (Current), so it saw the same data as the walk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloudsim/reply_budget.h"
#include "cloudsim/sqlite_db.h"

namespace cloudsim {

// What a walk of a result may cost: the ordering values it holds are taken from memory (given
// back when it ends), and it ends by deadline, sorting included (ResultRefused past it).
struct PageWalkLimits {
    ReplyBudget* memory = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

class PageCache {
public:
    explicit PageCache(std::size_t maxWalks = 64);
    ~PageCache();
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    // A page statement: the SELECT to run in place of counting and skipping, and what it
    // was planned against.
    struct Planned {
        std::string sql;
        std::filesystem::path file;
        std::int64_t version = 0;
    };

    // Page pageNo (from 1) of pageSize rows of inner (SQLite, its tables in the main schema of
    // db, which is file) ordered by orderBy (SQLite form, may be empty), every row with "TR"
    // and "TP". db runs the walk under its own limits (a SqliteError from it propagates).
    // nullopt when the statement cannot be cached (it reads the clock or chance, or names
    // parameters): the caller counts and skips as before.
    using WalkLimits = PageWalkLimits;

    std::optional<Planned> Plan(Database& db, const std::filesystem::path& file,
                                const std::string& inner, const std::string& orderBy,
                                long long pageNo, long long pageSize,
                                const WalkLimits& limits = {});

    // Whether the file is still at the version the page was planned against.
    bool Current(const Planned& planned);

    // Whether a statement gives the same rows for the same data: no clock, chance or
    // parameters in it.
    static bool Repeatable(const std::string& sql);

private:
    struct Walk;
    struct Slot;
    struct Watcher;
    std::int64_t Version(const std::filesystem::path& file);
    static bool WalkRanked(Database& db, const std::string& inner, const std::string& orderBy,
                           const WalkLimits& limits, Walk& w);
    static bool WalkSorted(Database& db, const std::string& inner, std::int64_t expectedRows,
                           const WalkLimits& limits, Walk& w);
    std::shared_ptr<Slot> SlotFor(const std::string& key);

    std::size_t maxWalks_;
    std::mutex mutex_;
    std::map<std::filesystem::path, std::unique_ptr<Watcher>> watchers_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;
    std::uint64_t uses_ = 0;
};

}  // namespace cloudsim
