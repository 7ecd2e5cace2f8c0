/*
 * Keeps the machine's record of writes in one SQLite file opened in WAL mode with full sync. Open
 * prepares a private file and folder, applies the schema, settles pending rows whose owners are
 * gone, and prunes old rows. Begin inserts a pending row stamped with its owning process (pid and
 * start time), and Complete or Reconcile later set its outcome through Finish. List, Count and
 * Find build their SQL from a Filter through WhereOf and BindWhere, which must bind values in the
 * same order as the terms. Begin, Finish, the readers and pruning hold mutex_, and most failures
 * leave text in error_ for Error().
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace journal {
namespace {

namespace fs = std::filesystem;

// Every column is NOT NULL, so Begin writes empty text for message and reconciled rather than
// leaving them null. AUTOINCREMENT keeps ids rising, which lets List order by id for newest first.
// The indexes serve the time, outcome and hash filters and pruning. Because each statement is IF
// NOT EXISTS, the script runs on every Open without touching an existing table.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS entries("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, at_ms INTEGER NOT NULL, time TEXT NOT NULL,"
    " user TEXT NOT NULL, source TEXT NOT NULL, operation TEXT NOT NULL, target TEXT NOT NULL,"
    " changes TEXT NOT NULL, outcome TEXT NOT NULL, message TEXT NOT NULL,"
    " reconciled TEXT NOT NULL, file TEXT NOT NULL, hash TEXT NOT NULL, row INTEGER NOT NULL,"
    " owner TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS entries_at ON entries(at_ms);"
    "CREATE INDEX IF NOT EXISTS entries_outcome ON entries(outcome);"
    "CREATE INDEX IF NOT EXISTS entries_hash ON entries(hash);";

// The order here is the index order ReadEntry reads (0 is id, 12 is row); at_ms and owner are
// stored but never read back into an Entry.
constexpr const char* kColumns =
    "id, time, user, source, operation, target, changes, outcome, message, reconciled, file, "
    "hash, row";

// The message SettleAbandoned writes over the pending entries of a program that has gone.
constexpr const char* kAbandonedText = "程序在收到应答前已结束，结果未知";

// Wall-clock epoch milliseconds, stored as at_ms, which the day filters and pruning compare
// against.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Local time, ISO 8601 with the offset: 2026-12-18T10:20:30+08:00.
std::string LocalIso(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string iso = text;
    // strftime's %z gives +0800; inserting a colon two characters from the end makes +08:00, so a
    // full time is 25 characters long. The size check skips the insert when the text is too short
    // to hold an offset.
    if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
    return iso;
}

// The start time of a process (clock ticks since boot), which tells it from a later one with
// the same id; empty when there is no such process.
std::string ProcessStart(long pid) {
    // For a missing process the stream fails and stat stays empty, so rfind finds no ')' and the
    // result is empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name in parentheses may itself hold spaces or ')', so fields are counted from
    // the last ')'. The character after it is a space, hence close + 2.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Field 22 of the line; fields(0) is field 3.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// The owner text Begin stores with each entry, pid:start; for example, 4242:123456 for pid 4242
// started at tick 123456.
std::string OwnOwner() {
    const long pid = static_cast<long>(getpid());
    return std::to_string(pid) + ":" + ProcessStart(pid);
}

// True only when a process with that pid exists now and has the same start time, so a later
// process reusing the pid counts as gone. strtol reads the digits before the colon. Text with no
// colon, or a pid of 0 or less, is never alive.
bool OwnerAlive(const std::string& owner) {
    const std::size_t colon = owner.find(':');
    if (colon == std::string::npos) return false;
    const long pid = std::strtol(owner.c_str(), nullptr, 10);
    return pid > 0 && ProcessStart(pid) == owner.substr(colon + 1);
}

// Owns one prepared statement and finalizes it on destruction; copying is deleted, so it is
// finalized once. A failed prepare leaves stmt_ null, which ok() reports and callers check before
// binding or stepping.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void Bind(int at, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary a caller binds may go away
        // before the step.
        sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Bind(int at, std::int64_t value) { sqlite3_bind_int64(stmt_, at, value); }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        // A null column becomes an empty string. The length comes from sqlite3_column_bytes, so
        // the whole value is kept even when it holds zero bytes.
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The WHERE clause of a filter and the values it binds, in order.
struct Where {
    // Either empty or starting with " WHERE ", so it can be appended straight after the table
    // name.
    std::string sql;
    std::vector<std::string> texts;
    std::vector<std::int64_t> numbers;  // bound after the texts, as their terms come last
};

// Adds one term for each filter field that is set, in the fixed order outcome, operation,
// merchant, hash, since, until, and pushes each term's values as it goes. Because the two time
// terms come last, their numbers can be bound after all the texts.
Where WhereOf(const Filter& f) {
    Where w;
    std::vector<std::string> terms;
    if (f.outcome) {
        terms.push_back("outcome = ?");
        w.texts.push_back(OutcomeName(*f.outcome));
    }
    if (!f.operation.empty()) {
        terms.push_back("operation = ?");
        w.texts.push_back(f.operation);
    }
    if (!f.merchant.empty()) {
        // Matches the merchant itself or any target that starts with the merchant and a slash,
        // binding the merchant, then merchant/ twice. For 13800000001 this takes 13800000001 and
        // 13800000001/0001, but not 138000000011/0001, which a plain prefix match would catch.
        terms.push_back("(target = ? OR substr(target, 1, length(?)) = ?)");
        w.texts.push_back(f.merchant);
        w.texts.push_back(f.merchant + "/");
        w.texts.push_back(f.merchant + "/");
    }
    if (!f.importHash.empty()) {
        terms.push_back("hash = ?");
        w.texts.push_back(f.importHash);
    }
    // A date that is not YYYY-MM-DD adds no term, so the list is wider instead of failing.
    if (const auto since = LocalDayStart(f.since); since && !f.since.empty()) {
        terms.push_back("at_ms >= ?");
        w.numbers.push_back(*since);
    }
    if (const auto until = LocalDayStart(f.until); until && !f.until.empty()) {
        terms.push_back("at_ms < ?");
        // until names a day that is included, so the bound is its start plus 86,400,000 ms,
        // compared with <.
        w.numbers.push_back(*until + 24LL * 3600 * 1000);
    }
    for (const std::string& t : terms)
        w.sql += (w.sql.empty() ? " WHERE " : " AND ") + t;
    return w;
}

// Binds a filter's values, the texts' terms coming before the times' in its SQL.
int BindWhere(Statement& s, const Where& w) {
    // SQLite parameters count from 1. The returned index is the next free slot, where List binds
    // LIMIT and OFFSET.
    int at = 1;
    for (const std::string& text : w.texts)
        s.Bind(at++, text);
    for (std::int64_t n : w.numbers)
        s.Bind(at++, n);
    return at;
}

// Reads one row selected with kColumns.
Entry ReadEntry(const Statement& s) {
    Entry e;
    e.id = s.Int(0);
    e.time = s.Text(1);
    e.user = s.Text(2);
    e.source = s.Text(3);
    e.operation = s.Text(4);
    e.target = s.Text(5);
    // Parsing without exceptions gives a discarded value for text that is not JSON, which
    // ChangesFromJson turns into no changes.
    const nlohmann::json changes = nlohmann::json::parse(s.Text(6), nullptr, false);
    e.changes = ChangesFromJson(changes);
    // An outcome name the enum does not know reads as unknown.
    e.outcome = OutcomeFromName(s.Text(7)).value_or(Outcome::kUnknown);
    e.message = s.Text(8);
    e.reconciled = s.Text(9);
    e.import.file = s.Text(10);
    e.import.hash = s.Text(11);
    e.import.row = static_cast<int>(s.Int(12));
    return e;
}

// The folder made when missing, private to the user; a file of its own, private too.
bool Prepare(const fs::path& path, std::string& error) {
    // Only a folder created here is set to 0700; an existing folder keeps its mode, and parent
    // folders made along the way keep the modes the umask gives.
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            error = "无法建立文件夹 " + folder.string() + "：" + ec.message();
            return false;
        }
        ::chmod(folder.c_str(), 0700);
    }
    // O_CREAT makes the file, so SQLite can open it without its create flag. Opening a folder
    // read-write fails here, so a folder path is refused. The following fchmod sets 0600 even on a
    // file that already existed with wider bits.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "无法打开 " + path.string() + "：" + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

}  // namespace

fs::path JournalPath() {
    // A set, non-empty QVREG_JOURNAL is taken as the whole path, relative or not.
    if (const char* file = std::getenv("QVREG_JOURNAL"); file && *file) return file;
    fs::path state;
    // An empty or relative XDG_STATE_HOME is ignored; without HOME the fallback becomes
    // /.local/state.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        state = xdg;
    else
        state = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".local" / "state";
    return state / "qvreg" / "journal.sqlite3";
}

std::string RefusalText(const std::string& error) {
    // Wraps the journal's error in the text callers show when Begin fails and the write is held
    // back.
    return "操作记录无法写入，为免留下没有记录的修改，本次写入没有发出。请检查操作记录文件后重试"
           "（" +
           error + "）";
}

std::optional<std::int64_t> LocalDayStart(const std::string& day) {
    std::tm t{};
    // The shape is checked first, so stoi below only sees digits and cannot throw.
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(day[i]))) return std::nullopt;
    t.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(day.substr(8, 2));
    // -1 lets mktime decide whether daylight saving applies on that day.
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31) return std::nullopt;
    // mktime reads t as local time; a result of -1 means the day cannot be represented.
    const std::time_t start = std::mktime(&t);
    if (start == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(start) * 1000;
}

std::unique_ptr<Journal> Journal::Open(const fs::path& path, std::string& error,
                                       int retentionDays) {
    // Prepare creates and chmods the file before SQLite opens it.
    if (!Prepare(path, error)) return nullptr;
    sqlite3* db = nullptr;
    // FULLMUTEX opens the connection in serialized mode.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 may return a handle even when it fails; its message is used and the
        // handle closed. A null handle means SQLite could not allocate one.
        error = "无法打开 " + path.string() + "：" + (db ? sqlite3_errmsg(db) : "内存不足");
        sqlite3_close(db);
        return nullptr;
    }
    // The other program may be writing: wait for it rather than fail.
    sqlite3_busy_timeout(db, 5000);
    // From here the unique_ptr owns db, so each early return closes it through the destructor.
    std::unique_ptr<Journal> journal(new Journal(db, path));
    if (!journal->Exec("PRAGMA journal_mode=WAL") || !journal->Exec("PRAGMA synchronous=FULL") ||
        !journal->Exec(kSchema)) {
        error = path.string() + "：" + journal->Error();
        return nullptr;
    }
    // Settling runs before pruning, although pruning spares pending rows anyway.
    journal->SettleAbandoned();
    if (retentionDays > 0)
        journal->PruneBeforeMs(NowMs() - static_cast<std::int64_t>(retentionDays) * 86400000LL);
    return journal;
}

Journal::Journal(sqlite3* db, fs::path path) : db_(db), path_(std::move(path)) {}

Journal::~Journal() {
    sqlite3_close(db_);
}

// Runs SQL that needs no binding. The error text sqlite3_exec returns wins over the connection's
// message and is freed after copying.
bool Journal::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

// Owners are collected first, in their own scope, so the SELECT is finalized before any UPDATE
// runs. An owner still alive, this process included, keeps its pending rows; for any other owner,
// all of its pending rows become unknown with kAbandonedText.
void Journal::SettleAbandoned() {
    std::lock_guard lock(mutex_);
    std::set<std::string> owners;
    {
        Statement s(db_, "SELECT DISTINCT owner FROM entries WHERE outcome = 'pending'");
        while (s.ok() && sqlite3_step(s.get()) == SQLITE_ROW)
            owners.insert(s.Text(0));
    }
    for (const std::string& owner : owners) {
        if (OwnerAlive(owner)) continue;
        Statement s(db_,
                    "UPDATE entries SET outcome = 'unknown', message = ? "
                    "WHERE outcome = 'pending' AND owner = ?");
        if (!s.ok()) return;
        s.Bind(1, std::string(kAbandonedText));
        s.Bind(2, owner);
        sqlite3_step(s.get());
    }
}

// Writes the row as pending, with empty message and reconciled, before the request is sent. On
// success it copies back id, time and outcome so that entry matches the row.
bool Journal::Begin(Entry& entry) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = NowMs();
    Statement s(db_,
                "INSERT INTO entries (at_ms, time, user, source, operation, target, changes, "
                "outcome, message, reconciled, file, hash, row, owner) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', '', '', ?, ?, ?, ?)");
    if (!s.ok()) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    const std::string time = LocalIso(now);
    s.Bind(1, now);
    s.Bind(2, time);
    s.Bind(3, entry.user);
    s.Bind(4, entry.source);
    s.Bind(5, entry.operation);
    s.Bind(6, entry.target);
    s.Bind(7, ChangesJson(entry.changes).dump());
    s.Bind(8, entry.import.file);
    s.Bind(9, entry.import.hash);
    s.Bind(10, static_cast<std::int64_t>(entry.import.row));
    s.Bind(11, OwnOwner());
    // A single INSERT is its own transaction, so a failed step leaves no partial row.
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    // Read while mutex_ is held, so the rowid belongs to this insert and not to another thread's.
    entry.id = sqlite3_last_insert_rowid(db_);
    entry.time = time;
    entry.outcome = Outcome::kPending;
    entry.message.clear();
    entry.reconciled.clear();
    return true;
}

// Both updates bind the outcome, one text and the id in the same slots. When reconciled is given,
// the message Complete wrote is left as it was.
bool Journal::Finish(std::int64_t id, Outcome outcome, const std::string& message,
                     const std::string* reconciled) {
    std::lock_guard lock(mutex_);
    Statement s(db_, reconciled ? "UPDATE entries SET outcome = ?, reconciled = ? WHERE id = ?"
                                : "UPDATE entries SET outcome = ?, message = ? WHERE id = ?");
    if (!s.ok()) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    s.Bind(1, std::string(OutcomeName(outcome)));
    s.Bind(2, reconciled ? *reconciled : message);
    s.Bind(3, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    // An id with no row changes nothing and is reported as an error; for example, Complete(999,
    // ...) on a journal without that row fails.
    if (sqlite3_changes(db_) != 1) {
        error_ = "没有第 " + std::to_string(id) + " 条记录";
        return false;
    }
    return true;
}

bool Journal::Complete(std::int64_t id, Outcome outcome, const std::string& message) {
    return Finish(id, outcome, message, nullptr);
}

bool Journal::Reconcile(std::int64_t id, Outcome outcome, const std::string& note) {
    // Prefixes the note with the current local time and a space, so reconciled reads as when, then
    // how.
    const std::string text = LocalIso(NowMs()) + " " + note;
    return Finish(id, outcome, {}, &text);
}

std::vector<Entry> Journal::List(const Filter& filter, std::int64_t offset, int limit) const {
    std::lock_guard lock(mutex_);
    const Where w = WhereOf(filter);
    // An empty w.sql lists every entry.
    Statement s(db_, (std::string("SELECT ") + kColumns + " FROM entries" + w.sql +
                      " ORDER BY id DESC LIMIT ? OFFSET ?"));
    std::vector<Entry> entries;
    if (!s.ok()) {
        error_ = sqlite3_errmsg(db_);
        return entries;
    }
    // LIMIT and OFFSET take the two slots after the filter's values.
    const int at = BindWhere(s, w);
    s.Bind(at, static_cast<std::int64_t>(limit));
    s.Bind(at + 1, offset);
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        entries.push_back(ReadEntry(s));
    return entries;
}

std::int64_t Journal::Count(const Filter& filter) const {
    std::lock_guard lock(mutex_);
    const Where w = WhereOf(filter);
    // Count uses the same Where as List, so a count and the pages listed for one filter agree.
    Statement s(db_, ("SELECT count(*) FROM entries" + w.sql));
    // 0 is also returned when the statement cannot be prepared or stepped.
    if (!s.ok()) return 0;
    BindWhere(s, w);
    return sqlite3_step(s.get()) == SQLITE_ROW ? s.Int(0) : 0;
}

std::optional<Entry> Journal::Find(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    Statement s(db_, std::string("SELECT ") + kColumns + " FROM entries WHERE id = ?");
    if (!s.ok()) return std::nullopt;
    s.Bind(1, id);
    // An id with no row gives nothing.
    if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
    return ReadEntry(s);
}

std::int64_t Journal::PruneBeforeMs(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    // Pending rows are never pruned, so a request still on its way keeps its entry however old it
    // is.
    Statement s(db_, "DELETE FROM entries WHERE at_ms < ? AND outcome <> 'pending'");
    if (!s.ok()) return -1;
    s.Bind(1, ms);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return -1;
    }
    // sqlite3_changes counts the rows this DELETE removed.
    return sqlite3_changes(db_);
}

std::int64_t Journal::PruneBefore(const std::string& day) {
    const std::optional<std::int64_t> start = LocalDayStart(day);
    if (!start) {
        // The lock is taken only here because PruneBeforeMs takes mutex_ itself, and one thread
        // cannot lock a std::mutex twice.
        std::lock_guard lock(mutex_);
        error_ = "日期不正确：" + day;
        return -1;
    }
    return PruneBeforeMs(*start);
}

std::string Journal::Error() const {
    // error_ is copied under the lock because const readers may overwrite it.
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace journal
