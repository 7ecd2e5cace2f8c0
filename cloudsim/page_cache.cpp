#include "cloudsim/page_cache.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cloudsim/result_packet.h"
#include "cloudsim/sql_dialect.h"

namespace cloudsim {
namespace {

// Rows between two remembered ordering values: a page skips fewer than this (plus ties).
constexpr std::int64_t kStride = 16;
// Longer ordering values are not remembered (the walk counts only): each would travel in the
// text of every page statement.
constexpr std::size_t kMaxKeyBytes = 256;
// Results longer than this are counted only: a walk holds every value while it sorts them.
constexpr std::int64_t kMaxKeyedRows = 262144;

// A walk ends by the request's deadline, whatever step it is in.
void PastDeadline(const PageCache::WalkLimits& limits) {
    if (std::chrono::steady_clock::now() > limits.deadline) throw ResultRefused("查询超时");
}

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// A real as an SQL literal that compares as the value itself; nullopt for infinities.
std::optional<std::string> RealLiteral(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string text = buf;
    // Written as a real, so that it compares as one.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// A text as an SQL string literal; nullopt for long texts and texts holding NUL.
std::optional<std::string> TextLiteral(std::string_view text) {
    if (text.size() > kMaxKeyBytes || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// The value in column as an SQL literal that compares as the value itself; nullopt for NULL,
// blobs and the values above.
std::optional<std::string> Literal(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(s, column));
        case SQLITE_FLOAT:
            return RealLiteral(sqlite3_column_double(s, column));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
            return TextLiteral(std::string_view(
                p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column))));
        }
        default:
            return std::nullopt;
    }
}

// 1 for numbers, 2 for text, 0 for the rest (NULL, blobs).
int KindOf(int type) {
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT ? 1 : type == SQLITE_TEXT ? 2 : 0;
}

// The ordering's one column and direction, when it is a single plain name.
struct KeyOrder {
    std::string column;  // quoted
    bool descending = false;
};

std::optional<KeyOrder> SingleKey(const std::string& orderBy) {
    std::vector<SqlToken> tokens;
    for (SqlToken& t : Tokenize(orderBy))
        if (t.kind != TokenKind::kSpace) tokens.push_back(std::move(t));
    if (tokens.empty() || tokens.size() > 2 || tokens[0].kind != TokenKind::kQuoted)
        return std::nullopt;
    // "TR" and "TP" name the page's own columns there, not the statement's.
    const std::string name = Upper(tokens[0].value);
    if (name == "TR" || name == "TP") return std::nullopt;
    KeyOrder key{tokens[0].text, false};
    if (tokens.size() == 2) {
        const std::string dir = Upper(tokens[1].text);
        if (tokens[1].kind != TokenKind::kWord || (dir != "ASC" && dir != "DESC"))
            return std::nullopt;
        key.descending = dir == "DESC";
    }
    return key;
}

// Whether every text comparison of the statement is by bytes: no COLLATE in it nor in the
// schema of the database it reads.
bool BinaryOnly(Database& db, const std::string& inner) {
    if (Upper(inner).find("COLLATE") != std::string::npos) return false;
    Statement s = db.Prepare("SELECT 1 FROM sqlite_schema WHERE sql LIKE '%collate%' LIMIT 1");
    return !s.Step();
}

std::string Over(const std::string& inner) {
    return "WITH \"qv_page\" AS NOT MATERIALIZED (" + inner + ") ";
}

}  // namespace

struct PageCache::Walk {
    std::int64_t version = 0;
    std::int64_t rows = 0;
    std::optional<KeyOrder> key;  // set when marks are kept
    struct Mark {
        std::string literal;    // the ordering value of row kStride * i
        std::int64_t runStart;  // the position of the first row with that value
    };
    std::vector<Mark> marks;
};

struct PageCache::Slot {
    std::mutex build;  // one walk of a statement at a time; the others wait for it
    std::shared_ptr<const Walk> walk;
    std::int64_t failedVersion = -1;  // a walk at that version did not finish
    std::uint64_t lastUse = 0;
};

struct PageCache::Watcher {
    explicit Watcher(const std::filesystem::path& file)
        : db(file), version(db.Prepare("PRAGMA data_version")) {}
    std::mutex mutex;
    Database db;
    Statement version;
};

PageCache::PageCache(std::size_t maxWalks) : maxWalks_(std::max<std::size_t>(maxWalks, 1)) {}
PageCache::~PageCache() = default;

bool PageCache::Repeatable(const std::string& sql) {
    static const char* const kChanging[] = {
        "GETDATE",          "RANDOM",       "RANDOMBLOB",        "DATE",      "TIME",
        "DATETIME",         "JULIANDAY",    "STRFTIME",          "UNIXEPOCH", "TIMEDIFF",
        "CURRENT_DATE",     "CURRENT_TIME", "CURRENT_TIMESTAMP", "CHANGES",   "TOTAL_CHANGES",
        "LAST_INSERT_ROWID"};
    std::vector<SqlToken> tokens;
    try {
        tokens = Tokenize(sql);
    } catch (const DialectError&) {
        return false;
    }
    for (const SqlToken& t : tokens) {
        if (t.kind == TokenKind::kPunct && t.text.find_first_of("?:@$#") != std::string::npos)
            return false;
        if (t.kind != TokenKind::kWord) continue;
        if (t.text.find_first_of("@#$") != std::string::npos) return false;
        const std::string word = Upper(t.text);
        for (const char* changing : kChanging)
            if (word == changing) return false;
    }
    return true;
}

std::int64_t PageCache::Version(const std::filesystem::path& file) {
    Watcher* watcher;
    {
        std::lock_guard lock(mutex_);
        auto& w = watchers_[file];
        if (!w) w = std::make_unique<Watcher>(file);
        watcher = w.get();
    }
    std::lock_guard lock(watcher->mutex);
    if (!watcher->version.Step()) throw SqliteError("data_version gave no row");
    const std::int64_t version = watcher->version.Int(0);
    // Reset at once: a statement left on its row would hold a read transaction open, and with
    // it every checkpoint of the file's log.
    watcher->version.Reset();
    return version;
}

bool PageCache::Current(const Planned& planned) {
    return Version(planned.file) == planned.version;
}

std::shared_ptr<PageCache::Slot> PageCache::SlotFor(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[key];
    if (!slot) {
        slot = std::make_shared<Slot>();
        if (slots_.size() > maxWalks_) {
            auto oldest = slots_.end();
            for (auto it = slots_.begin(); it != slots_.end(); ++it)
                if (it->second != slot &&
                    (oldest == slots_.end() || it->second->lastUse < oldest->second->lastUse))
                    oldest = it;
            if (oldest != slots_.end()) slots_.erase(oldest);
        }
    }
    slot->lastUse = ++uses_;
    return slot;
}

// The walk with SQLite ordering the values and ranking their runs (any collation). False
// when the values cannot be keyed (NULLs, mixed kinds, long texts, too many rows).
bool PageCache::WalkRanked(Database& db, const std::string& inner, const std::string& orderBy,
                           const WalkLimits& limits, Walk& w) {
    Statement s = db.Prepare(Over(inner) + "SELECT " + w.key->column + ", rank() OVER (ORDER BY " +
                             orderBy + ") FROM \"qv_page\" ORDER BY " + orderBy);
    bool keyed = true;
    int firstKind = -1;
    while (s.Step()) {
        if ((w.rows & 1023) == 0) PastDeadline(limits);
        if (keyed) {
            const int kind = KindOf(sqlite3_column_type(s.Handle(), 0));
            if (firstKind < 0) firstKind = kind;
            std::optional<std::string> literal;
            if (w.rows % kStride == 0) literal = Literal(s.Handle(), 0);
            if (kind == 0 || kind != firstKind || w.rows >= kMaxKeyedRows ||
                (w.rows % kStride == 0 && !literal)) {
                keyed = false;
                w.marks.clear();
            } else if (literal) {
                w.marks.push_back({std::move(*literal), s.Int(1) - 1});
            }
        }
        ++w.rows;
    }
    return keyed;
}

// The walk with the values read in whatever order is cheapest and sorted here, where texts
// compare by bytes as SQLite's BINARY collation does. Values of one storage class only.
bool PageCache::WalkSorted(Database& db, const std::string& inner, std::int64_t expectedRows,
                           const WalkLimits& limits, Walk& w) {
    Statement s = db.Prepare(Over(inner) + "SELECT " + w.key->column + " FROM \"qv_page\"");
    std::vector<std::int64_t> ints;
    std::vector<double> reals;
    // Texts one after another in one block, each found by its end: no allocation per value.
    std::string textBytes;
    std::vector<std::size_t> textEnds;
    // As many as the walk before, if any: growing a block of megabytes copies it each time.
    textEnds.reserve(static_cast<std::size_t>(std::min(expectedRows, kMaxKeyedRows)));
    textBytes.reserve(textEnds.capacity() * 20);
    // What the values hold counts against the reply memory until the walk ends; past it, the
    // walk counts only.
    BudgetLease lease(limits.memory);
    auto held = [&] {
        return ints.capacity() * sizeof(std::int64_t) + reals.capacity() * sizeof(double) +
               textBytes.capacity() + textEnds.capacity() * sizeof(std::size_t);
    };
    int type = -1;
    bool keyed = lease.Reserve(held());
    while (s.Step()) {
        ++w.rows;
        if ((w.rows & 1023) == 0) {
            PastDeadline(limits);
            keyed = keyed && lease.Reserve(held());
        }
        if (!keyed) {
            ints = {};
            reals = {};
            textBytes = {};
            textEnds = {};
            continue;
        }
        const int t = sqlite3_column_type(s.Handle(), 0);
        if (type < 0) type = t;
        const bool longText = t == SQLITE_TEXT && static_cast<std::size_t>(sqlite3_column_bytes(
                                                      s.Handle(), 0)) > kMaxKeyBytes;
        if (t != type || KindOf(t) == 0 || w.rows > kMaxKeyedRows || longText) {
            keyed = false;
            ints = {};
            reals = {};
            textBytes = {};
            textEnds = {};
            continue;
        }
        if (t == SQLITE_INTEGER) ints.push_back(sqlite3_column_int64(s.Handle(), 0));
        if (t == SQLITE_FLOAT) reals.push_back(sqlite3_column_double(s.Handle(), 0));
        if (t == SQLITE_TEXT) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.Handle(), 0));
            if (p)
                textBytes.append(p, static_cast<std::size_t>(sqlite3_column_bytes(s.Handle(), 0)));
            textEnds.push_back(textBytes.size());
        }
    }
    if (!keyed || !lease.Reserve(held())) return false;
    PastDeadline(limits);
    const bool descending = w.key->descending;
    auto mark = [&](auto& values, auto literal) {
        using V = typename std::decay_t<decltype(values)>::value_type;
        auto before = [descending](const V& a, const V& b) { return descending ? b < a : a < b; };
        // Read through an index in order, or against it, they need no sorting.
        if (std::is_sorted(values.rbegin(), values.rend(), before))
            std::reverse(values.begin(), values.end());
        else if (!std::is_sorted(values.begin(), values.end(), before))
            std::sort(values.begin(), values.end(), before);
        PastDeadline(limits);
        for (std::size_t i = 0; i < values.size(); i += kStride) {
            auto text = literal(values[i]);
            if (!text) return false;
            const auto run = std::lower_bound(values.begin(), values.end(), values[i], before);
            w.marks.push_back({std::move(*text), static_cast<std::int64_t>(run - values.begin())});
        }
        return true;
    };
    if (type == SQLITE_INTEGER)
        return mark(ints, [](std::int64_t v) { return std::optional(std::to_string(v)); });
    if (type == SQLITE_FLOAT) return mark(reals, RealLiteral);
    if (type == SQLITE_TEXT) {
        // string_view compares by unsigned bytes, as BINARY does.
        std::vector<std::string_view> texts;
        if (!lease.Reserve(held() + textEnds.size() * sizeof(std::string_view))) return false;
        texts.reserve(textEnds.size());
        std::size_t start = 0;
        for (std::size_t end : textEnds) {
            texts.emplace_back(textBytes.data() + start, end - start);
            start = end;
        }
        return mark(texts, TextLiteral);
    }
    return true;  // no rows
}

std::optional<PageCache::Planned> PageCache::Plan(Database& db, const std::filesystem::path& file,
                                                  const std::string& inner,
                                                  const std::string& orderBy, long long pageNo,
                                                  long long pageSize, const WalkLimits& limits) {
    if (!Repeatable(inner) || pageNo < 1 || pageSize < 1) return std::nullopt;
    const std::int64_t version = Version(file);
    const std::shared_ptr<Slot> slot = SlotFor(file.string() + '\n' + orderBy + '\n' + inner);
    std::shared_ptr<const Walk> walk;
    {
        std::lock_guard build(slot->build);
        if (slot->walk && slot->walk->version == version) {
            walk = slot->walk;
        } else {
            if (slot->failedVersion == version) return std::nullopt;
            slot->failedVersion = version;
            auto w = std::make_shared<Walk>();
            w->version = version;
            w->key = SingleKey(orderBy);
            bool walked = false;
            if (w->key) {
                try {
                    walked =
                        BinaryOnly(db, inner)
                            ? WalkSorted(db, inner, slot->walk ? slot->walk->rows : 0, limits, *w)
                            : WalkRanked(db, inner, orderBy, limits, *w);
                } catch (const ResultRefused&) {
                    throw;
                } catch (const SqliteError&) {
                    // Not a column of the statement (or not prepared): counted only.
                }
            }
            if (!walked) {
                w->key.reset();
                w->marks.clear();
                w->rows = 0;
                std::optional<Statement> count;
                try {
                    count.emplace(db.Prepare(Over(inner) + "SELECT COUNT(*) FROM \"qv_page\""));
                } catch (const SqliteError&) {
                    return std::nullopt;  // the statement's own failure comes from itself
                }
                if (count->Step()) w->rows = count->Int(0);
            }
            // Written meanwhile: whether the walk saw it is unknown.
            if (Version(file) != version) return std::nullopt;
            slot->failedVersion = -1;
            slot->walk = walk = std::move(w);
        }
    }

    const std::string n = std::to_string(walk->rows);
    std::string sql = Over(inner) + "SELECT \"qv_page\".*, " + n + " AS \"TR\", (" + n + " + " +
                      std::to_string(pageSize - 1) + ") / " + std::to_string(pageSize) +
                      " AS \"TP\" FROM \"qv_page\"";
    const long long offset = (pageNo - 1) * pageSize;  // at most 7 and 6 digits
    long long skip = offset;
    if (offset >= walk->rows) {
        sql += orderBy.empty() ? "" : " ORDER BY " + orderBy;
        sql += " LIMIT 0";
        return Planned{std::move(sql), file, version};
    }
    if (walk->key) {
        const Walk::Mark& mark = walk->marks[static_cast<std::size_t>(offset / kStride)];
        sql += " WHERE " + walk->key->column + (walk->key->descending ? " <= " : " >= ") +
               mark.literal;
        skip = offset - mark.runStart;
    }
    if (!orderBy.empty()) sql += " ORDER BY " + orderBy;
    sql += " LIMIT " + std::to_string(pageSize) + " OFFSET " + std::to_string(skip);
    return Planned{std::move(sql), file, version};
}

}  // namespace cloudsim
