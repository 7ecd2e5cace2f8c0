// The journal of writes: what recording a write costs (an entry written pending and then
// completed, each its own transaction, WAL, synchronous FULL), and opening a journal of
// 1,000,000 entries and reading its first page as the 操作记录 page does (open with its
// start-up settling and pruning, the count, 50 newest entries). With --benchmark_min_time
// (make bench-smoke) a small journal only checks that everything still runs.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_table.h"
#include "journal/journal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

journal::Entry StoreEdit(int i) {
    journal::Entry e;
    e.user = "13900000001";
    e.source = journal::kSourceCli;
    e.operation = journal::kStoreEdit;
    e.target =
        "138" + std::to_string(10000000 + i % 5000) + "/0001" + std::to_string(1000 + i % 9000);
    e.changes = {{"门店名称", "一号店", "一号店（新）", true}, {"门店年费", "365.00", "400", true}};
    return e;
}

// entries made in one transaction straight into the journal's table, spread over the last
// 300 days (none old enough to be pruned).
bool Fill(const fs::path& path, int entries) {
    {
        std::string error;
        if (!journal::Journal::Open(path, error)) {
            std::fprintf(stderr, "bench_journal: %s\n", error.c_str());
            return false;
        }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO entries (at_ms, time, user, source, operation, target, "
                       "changes, outcome, message, reconciled, file, hash, row, owner) VALUES "
                       "(?, '2026-01-01T10:00:00+08:00', '13900000001', 'qvctl', 'store.edit', "
                       "?, '[{\"field\":\"门店名称\",\"old\":\"一号店\",\"new\":\"二号店\"}]', ?, "
                       "'操作成功！', '', 'stores.xlsx', "
                       "'9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08', ?, "
                       "'1:1')",
                       -1, &s, nullptr);
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const long long span = 300LL * 86400 * 1000;
    for (int i = 0; i < entries; ++i) {
        const std::string target =
            "138" + std::to_string(10000000 + i % 5000) + "/0001" + std::to_string(1000 + i % 9000);
        sqlite3_bind_int64(s, 1, now - span + span / entries * i);
        sqlite3_bind_text(s, 2, target.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, i % 97 == 0 ? "unknown" : "ok", -1, SQLITE_STATIC);
        sqlite3_bind_int(s, 4, i % 500 + 2);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i)
        smoke = smoke || std::string(argv[i]).rfind("--benchmark_min_time", 0) == 0;
    const int writes = smoke ? 50 : 2000;
    const int entries = smoke ? 10000 : 1000000;
    const fs::path dir = fs::temp_directory_path() / ("bench_journal_" + std::to_string(getpid()));
    fs::create_directories(dir);

    // Recording writes: pending before the request, completed after.
    double perWrite = -1;
    {
        std::string error;
        auto j = journal::Journal::Open(dir / "writes.sqlite3", error);
        if (!j) {
            std::fprintf(stderr, "bench_journal: %s\n", error.c_str());
            return 1;
        }
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < writes; ++i) {
            journal::Entry e = StoreEdit(i);
            if (!j->Begin(e) || !j->Complete(e.id, journal::Outcome::kOk, "操作成功！")) {
                std::fprintf(stderr, "bench_journal: %s\n", j->Error().c_str());
                return 1;
            }
        }
        perWrite = Ms(start) / writes;
    }

    // The first page of a large journal, from a cold open (the file's pages warm in the
    // system's cache, as after the first start of a day).
    const fs::path big = dir / "big.sqlite3";
    if (!Fill(big, entries)) return 1;
    double firstPage = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Clock::time_point start = Clock::now();
        std::string error;
        auto j = journal::Journal::Open(big, error);
        if (!j) return 1;
        const std::int64_t count = j->Count({});
        const auto page = j->List({}, 0, 50);
        firstPage = std::min(firstPage, Ms(start));
        if (count != entries || page.size() != 50u) {
            std::fprintf(stderr, "bench_journal: %lld entries, %zu on the page\n",
                         static_cast<long long>(count), page.size());
            return 1;
        }
    }
    // A filtered first page: the unknown ones.
    double unknownPage = -1;
    {
        std::string error;
        auto j = journal::Journal::Open(big, error);
        journal::Filter unknown;
        unknown.outcome = journal::Outcome::kUnknown;
        const Clock::time_point start = Clock::now();
        j->Count(unknown);
        j->List(unknown, 0, 50);
        unknownPage = Ms(start);
    }
    fs::remove_all(dir);

    qv::bench::SetTableSection(std::string("Journal (") + (smoke ? "10,000" : "1,000,000") +
                               " entries)");
    qv::bench::TableRow("record a write (pending, then completed)", perWrite, "ms",
                        qv::bench::Goal::kAtMost, 2);
    qv::bench::TableRow("writes recorded per second", perWrite > 0 ? 1000 / perWrite : -1, "/s");
    qv::bench::TableRow("open the journal and read its first page", firstPage, "ms",
                        qv::bench::Goal::kAtMost, 200);
    qv::bench::TableRow("first page of its unknown entries", unknownPage, "ms");
    return 0;
}
