#pragma once

// A thin owner of SQLite connections and statements. Failures throw SqliteError with
// SQLite's own message.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cloudsim {

class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement;

// The largest text or blob any statement may build (SQLITE_LIMIT_LENGTH).
inline constexpr int kMaxValueBytes = 4 << 20;

class Database {
public:
    // Opens (or with create, creates) the file as the main database. Every connection waits
    // up to 5 s for a lock and knows getdate().
    explicit Database(const std::filesystem::path& file, bool create = false);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* Handle() const { return db_; }
    void Exec(const std::string& sql);
    void Attach(const std::filesystem::path& file, const std::string& schema);
    Statement Prepare(std::string_view sql);
    std::int64_t Changes() const;

    // Statements running longer than this are interrupted (0: no limit).
    void SetTimeLimit(std::chrono::milliseconds limit);

private:
    static int Progress(void* self);
    sqlite3* db_ = nullptr;
    std::chrono::steady_clock::time_point deadline_{};
    bool limited_ = false;
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    sqlite3_stmt* Handle() const { return stmt_; }
    // Text after the first statement, as SQLite left it.
    const std::string& Tail() const { return tail_; }

    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, double value);
    Statement& BindNull(int index);
    // True while a row is available.
    bool Step();
    void Run();  // steps to the end
    void Reset();

    int ColumnCount() const;
    bool IsNull(int column) const;
    std::string Text(int column) const;
    std::int64_t Int(int column) const;
    double Real(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string tail_;
};

// Runs fn inside BEGIN IMMEDIATE ... COMMIT, rolling back when it throws.
template <typename Fn>
void InTransaction(Database& db, Fn&& fn) {
    db.Exec("BEGIN IMMEDIATE");
    try {
        fn();
        db.Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Local date and time as "YYYY-MM-DD HH:NN:SS".
std::string LocalNow();

}  // namespace cloudsim
