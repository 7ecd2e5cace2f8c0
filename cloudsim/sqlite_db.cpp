/*
 * Wraps SQLite connections and prepared statements so that every failure becomes a SqliteError
 * carrying SQLite's message. Database opens a file, sets the lock wait, size and LIKE limits,
 * registers getdate() and installs a progress handler that enforces the deadline from
 * SetTimeLimit. Statements come from Prepare or Attach; they are bound, stepped until Step returns
 * false, and read column by column, and Step turns an interrupt from that handler into "statement
 * took too long". A connection opened with NOMUTEX must not be used by two threads at once.
 */
#include "cloudsim/sqlite_db.h"

#include <ctime>

namespace cloudsim {
namespace {

// Registered as the zero-argument getdate(); SQLITE_TRANSIENT makes SQLite copy the text before
// the local string is destroyed.
void GetDate(sqlite3_context* context, int, sqlite3_value**) {
    const std::string now = LocalNow();
    sqlite3_result_text(context, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm, so concurrent calls do not share the static buffer
    // std::localtime would use.
    localtime_r(&t, &local);
    // The result is always 19 characters plus the terminator, well inside 32.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

Database::Database(const std::filesystem::path& file, bool create) {
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    // A failed open can still leave a handle that holds the error text, so it is read first and
    // then closed; db_ is reset so the destructor does not close it again.
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // The path stays out: the message may reach a client.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(message);
    }
    // A locked database is retried for up to 5000 ms before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    // No single value a statement builds may be large enough to exhaust memory, and no LIKE
    // pattern long enough to make one comparison slow.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
    sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 256);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_create_function(db_, "getdate", 0, SQLITE_UTF8, nullptr, GetDate, nullptr, nullptr);
    // The handler runs about every 10000 virtual-machine steps; a nonzero return aborts the
    // statement with SQLITE_INTERRUPT.
    sqlite3_progress_handler(db_, 10000, &Database::Progress, this);
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

void Database::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // sqlite3_exec sets error only for some failures, so the connection's message is the
        // fallback.
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw SqliteError(message);
    }
}

void Database::Attach(const std::filesystem::path& file, const std::string& schema) {
    // The file is bound as ?1 and so needs no quoting; the schema cannot be bound, so it is
    // double-quoted with inner quotes doubled, e.g. a"b becomes "a""b".
    Statement s(
        db_, "ATTACH DATABASE ?1 AS " + [&] {
            std::string q = "\"";
            for (char c : schema)
                q += c == '"' ? std::string("\"\"") : std::string(1, c);
            return q + "\"";
        }());
    s.Bind(1, file.string());
    s.Run();
}

Statement Database::Prepare(std::string_view sql) {
    return Statement(db_, sql);
}

std::int64_t Database::Changes() const {
    return sqlite3_changes64(db_);
}

void Database::SetTimeLimit(std::chrono::milliseconds limit) {
    // Zero or a negative limit turns the check off; the deadline counts from this call, so it must
    // come just before the statement runs.
    limited_ = limit.count() > 0;
    deadline_ = std::chrono::steady_clock::now() + limit;
}

int Database::Progress(void* self) {
    auto* db = static_cast<Database*>(self);
    // Reads limited_ and deadline_ through the pointer that was registered in the constructor, so
    // a Database must not move after construction.
    return db->limited_ && std::chrono::steady_clock::now() > db->deadline_ ? 1 : 0;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) !=
        SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw SqliteError(message);
    }
    // Only the first statement is compiled; the text after it is kept so callers can see that more
    // followed.
    if (tail) tail_.assign(tail, sql.data() + sql.size());
    // Input holding only blanks or comments compiles to no statement at all.
    if (!stmt_) throw SqliteError("empty statement");
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), tail_(std::move(other.tail_)) {
    // A null handle makes the moved-from destructor's sqlite3_finalize a no-op.
    other.stmt_ = nullptr;
}

Statement& Statement::Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::Bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::BindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // SQLITE_INTERRUPT here comes from the progress handler's deadline; SQLite's own message is
    // used for every other code.
    throw SqliteError(rc == SQLITE_INTERRUPT ? "statement took too long" : sqlite3_errmsg(db_));
}

void Statement::Run() {
    while (Step()) {
    }
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    // Reset also clears the bindings, so every parameter must be bound again before the next Step.
    sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(stmt_);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    // A NULL cell gives a null pointer and reads as an empty string; IsNull tells the two apart.
    if (!p) return {};
    // The length is taken after the text call, as SQLite requires, so embedded zero bytes survive.
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::Real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

}  // namespace cloudsim
