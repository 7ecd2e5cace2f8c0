/*
 * Serves requests for a simulated set of cloud hosts: one central address and several cloud
 * servers, each backed by SQLite files in a world folder. Handle picks the endpoint by path and
 * builds a per-request Host that holds references to the state kept in Impl: the login throttle,
 * kept tokens, reply budget, page cache, connection pool and upload stores. Registration calls log
 * partners in, issue tokens, register merchants and run authorized UPDATE or INSERT statements;
 * Data runs translated SELECTs into result packets, optionally paged; Upload stores files from a
 * parcel. The constructor adds indexes and recovers interrupted work before Start opens one
 * HttpFront per address, and Stop closes them.
 */
#include "cloudsim/cloud_service.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "cloudsim/connection_pool.h"
#include "cloudsim/credentials.h"
#include "cloudsim/http_front.h"
#include "cloudsim/log_text.h"
#include "cloudsim/merchant_recovery.h"
#include "cloudsim/multipart_parser.h"
#include "cloudsim/page_cache.h"
#include "cloudsim/reply_budget.h"
#include "cloudsim/result_packet.h"
#include "cloudsim/schema.h"
#include "cloudsim/sql_dialect.h"
#include "cloudsim/sqlite_db.h"
#include "cloudsim/trimmed.h"
#include "platform/data_packet.h"
#include "platform/memory_stream.h"
#include "transfer/nxparcel.h"

namespace cloudsim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sent as ver_info in each partner record a login returns.
constexpr const char* kVersion = "20200829";
// Token lifetime: 12 * 3600 = 43200 seconds from the moment of issue.
constexpr std::int64_t kTokenSeconds = 12 * 3600;
// Row cap handed to ResultReply for every data query.
constexpr std::size_t kMaxRows = 200000;

// A refusal the reply's "msg" carries.
struct Refusal {
    // Thrown anywhere while a request is handled. Handle turns msg into a failure reply, with
    // status 400 on the data path.
    std::string msg;
};

// Converts byte by byte. The cast through unsigned char keeps bytes above 127 valid input for
// std::toupper.
std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Case-insensitive comparison by upper-casing both sides. It is used for method names, schema and
// table names and SQL keywords.
bool SameText(std::string_view a, std::string_view b) {
    return Upper(a) == Upper(b);
}

// Wall-clock seconds since the epoch. Token expiries are stored and compared in this unit, so they
// follow the system clock.
std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// With the replace error handler, invalid UTF-8 in a value becomes U+FFFD instead of making dump
// throw. outcome goes only to the log line, not to the client.
ServiceReply JsonReply(json body, std::string outcome) {
    ServiceReply r;
    r.contentType = "application/json; charset=utf-8";
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    r.outcome = std::move(outcome);
    return r;
}

// Members of extra are copied onto the body after result and msg. For example, Login adds token
// and data this way.
ServiceReply Success(const std::string& msg, json extra = json::object()) {
    json body = {{"result", "sucess"}, {"msg", msg}};
    for (auto& [k, v] : extra.items())
        body[k] = v;
    return JsonReply(std::move(body), "ok");
}

// For the message 执行失败：no such table, the logged outcome is "refused: 执行失败". A message without the
// full-width colon is logged whole, because find returns npos and substr keeps everything.
ServiceReply Failure(const std::string& msg) {
    // The detail after the colon may quote the statement (a password, say): not for the log.
    return JsonReply({{"result", "fail"}, {"msg", msg}},
                     "refused: " + msg.substr(0, msg.find("：")));
}

// A member of a request object as text: strings as they are, numbers as written, else "".
std::string Member(const json& object, const char* key) {
    // Arrays and objects also yield "", the same as a missing key. A number 12 yields "12" and
    // true yields "true" through dump.
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return {};
}

// A value of only whitespace counts as missing after Trimmed. The refusal text is what followed by
// 不能为空.
std::string Required(const json& object, const char* key, const char* what) {
    std::string v = Trimmed(Member(object, key));
    if (v.empty()) throw Refusal{std::string(what) + "不能为空"};
    return v;
}

// Accepts only ASCII digits, with a length between min and max inclusive. For example,
// IsDigits("0", 1, 9) passes, while a sign, a space or a decimal point fails.
bool IsDigits(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts 1 to 64 ASCII letters, digits or underscores. Such a name contains no path separator,
// dot or quote.
bool IsSafeName(std::string_view s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '_';
    });
}

// A merchant database name read from data: a plain name that is none of the host's own
// schemas, so that it can only ever mean <name>.db in this server's folder.
bool IsMerchantDbName(std::string_view s) {
    if (!IsSafeName(s)) return false;
    // The comparison ignores case, so Main or TEMP is refused as well.
    for (const char* own : {"main", "temp", kCentralDb, kServerDb, "auth"})
        if (SameText(s, own)) return false;
    return true;
}

// Doubles each single quote: O'Neil becomes 'O''Neil'. ExecSql uses it for phones spliced into a
// trigger's IN list, where no parameter can be bound.
std::string SqlString(std::string_view s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// Parsing with exceptions off returns a discarded value for bad text. Arrays and scalars are
// refused too, so callers can look up members directly.
json ParseJsonObject(const std::string& text, const char* what) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw Refusal{std::string(what) + "不是正确的JSON格式"};
    return j;
}

// Surrounding whitespace is trimmed before decoding. A failed decode becomes a Refusal naming
// what.
std::string DecodeBase64Text(const std::string& text, const char* what) {
    std::string out;
    if (!platform::Base64Decode(Trimmed(text), out))
        throw Refusal{std::string(what) + "不是正确的Base64编码"};
    return out;
}

// One token as stored: its kind, the phone it was issued for and, for merchant tokens, the
// database and server it may write. issuer is the phone that asked for the token.
struct Token {
    std::string kind;  // "P" partner, "M" merchant
    std::string phone;
    std::string dbName;
    std::string server;
    std::string issuer;
};

// What a statement may write: (schema, table) pairs, "*" for any table of the schema.
struct WriteRights {
    // Authorize compares both parts without regard to case. A schema is main or a merchant
    // database name as attached by OpenFor.
    std::set<std::pair<std::string, std::string>> allowed;
    // Set for data queries, where every INSERT and UPDATE is denied.
    bool readOnly = false;
    // Partner tokens: merchants are created by registration only, and the columns that tie a
    // merchant to its partner, server, database or quota stay as registration wrote them.
    bool updateOnly = false;
    bool protectColumns = false;
    // "SCHEMA.TABLE.COLUMN" in upper case: INTEGER PRIMARY KEY columns, which are the rowid.
    std::set<std::string> rowidAliases;
    // Why the authorizer refused, for the reply.
    std::string refusal;
};

// Moving a row onto another row's rowid, or a REPLACE conflict clause, deletes that other row
// without any trigger or column check seeing it.
constexpr const char* kRowidRefusal = "不允许修改行号（rowid）：会删除占用该行号的其他行";
// GuardRows also uses this text as the abort message of its delete triggers, so a blocked deletion
// reads the same whatever statement caused it.
constexpr const char* kReplaceRefusal = "不允许REPLACE冲突处理：它会删除与新值冲突的其他行";

// A missing column name counts as a rowid write, and ROWID, _ROWID_ and OID name the rowid
// directly. Any other column is looked up as schema.table.column upper-cased among the aliases
// GuardRows collected; for example, main, t and id give MAIN.T.ID.
bool IsRowidWrite(const WriteRights& rights, const char* db, const char* table,
                  const char* column) {
    if (!column) return true;
    for (const char* name : {"ROWID", "_ROWID_", "OID"})
        if (SameText(column, name)) return true;
    return rights.rowidAliases.count(Upper(db) + "." + Upper(table) + "." + Upper(column)) > 0;
}

// REPLACE as a keyword (REPLACE INTO, OR REPLACE, ON CONFLICT REPLACE); replace(...) is the
// string function.
bool HasReplaceClause(const std::vector<SqlToken>& tokens) {
    // Only tokens of kind kWord are considered, and spaces after REPLACE are skipped before
    // checking for "(". INSERT OR REPLACE INTO t is found, SET a = replace(a, 'x', 'y') is not,
    // and REPLACE as the last token counts as a clause.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::kWord || !SameText(tokens[i].text, "REPLACE")) continue;
        std::size_t next = i + 1;
        while (next < tokens.size() && tokens[next].kind == TokenKind::kSpace)
            ++next;
        if (next == tokens.size() || tokens[next].text != "(") return true;
    }
    return false;
}

// Matches case-insensitively against a fixed list. Authorize also treats an update with no column
// name as touching a protected column.
bool IsProtectedColumn(const char* column) {
    for (const char* c :
         {"user_phone", "partner_phone", "p_user_phone", "db_name", "user_ip", "fwq_ip",
          "can_reg_user_num", "reg_user_num", "can_add_mall_num", "add_mall_num"})
        if (SameText(column, c)) return true;
    return false;
}

// Functions that hand out addresses, or run for as long as their arguments say in one call
// (out of reach of the statement time limit).
bool IsRefusedFunction(const char* name) {
    // Matches case-insensitively. Authorize also denies a function call that has no name.
    for (const char* f : {"fts3_tokenizer", "printf", "format", "load_extension"})
        if (SameText(name, f)) return true;
    return false;
}

int Authorize(void* data, int action, const char* a, const char* b, const char* db, const char*) {
    auto* rights = static_cast<WriteRights*>(data);
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            return b && !IsRefusedFunction(b) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_INSERT:
        case SQLITE_UPDATE: {
            // A write whose table or schema is not given is denied outright.
            if (rights->readOnly || !a || !db) return SQLITE_DENY;
            if (action == SQLITE_INSERT && rights->updateOnly) return SQLITE_DENY;
            // Only this check records a refusal text for ExecSql. Other denials leave refusal
            // empty, and the reply then carries SQLite's own error.
            if (action == SQLITE_UPDATE && IsRowidWrite(*rights, db, a, b)) {
                rights->refusal = kRowidRefusal;
                return SQLITE_DENY;
            }
            if (action == SQLITE_UPDATE && rights->protectColumns && (!b || IsProtectedColumn(b)))
                return SQLITE_DENY;
            // The write passes only if some allowed pair matches the schema and either names this
            // table or is "*". For example, {shop1, *} allows any table of the attached shop1 but
            // nothing in main.
            const std::string schema = db, table = a;
            for (const auto& [s, t] : rights->allowed)
                if (SameText(s, schema) && (t == "*" || SameText(t, table))) return SQLITE_OK;
            return SQLITE_DENY;
        }
        default:
            return SQLITE_DENY;
    }
}

// Formats with four decimals, so 12.5 becomes "12.5000". MallManager only passes fees under 1e9,
// which fit the buffer easily.
std::string CurrencyText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

}  // namespace

namespace {

// Tokens whose write to the token table failed (a full disk, say): kept in memory until they
// expire or the cloud stops, so that a login does not fail for want of disk space.
class KeptTokens {
public:
    // The Token fields plus the expiry in Unix seconds.
    struct Entry {
        std::string kind, phone, dbName, server, issuer;
        std::int64_t expires = 0;
    };
    // When the map holds kMax entries, expired ones are swept first. If it is still full, Keep
    // returns false and IssueToken rethrows the database error. A digest already present is
    // overwritten.
    bool Keep(const std::string& digest, Entry entry) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kMax)
            std::erase_if(entries_, [](const auto& e) { return e.second.expires <= UnixNow(); });
        if (entries_.size() >= kMax) return false;
        entries_[digest] = std::move(entry);
        return true;
    }
    // Expired entries are only hidden here. Keep removes them when the map fills.
    std::optional<Entry> Find(const std::string& digest) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(digest);
        if (it == entries_.end() || it->second.expires <= UnixNow()) return std::nullopt;
        return it->second;
    }

private:
    static constexpr std::size_t kMax = 10000;
    // Guards entries_, since concurrent requests share one KeptTokens through Impl.
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace

// State shared by all requests and addresses. Each Handle call builds a fresh Host that holds
// references into this object, so anything kept across requests lives here.
struct CloudService::Impl {
    explicit Impl(const ServiceOptions& options)
        : throttle(options.login), replyBudget(options.replyMemoryBudget) {}

    // The upload folder of a cloud server, made on first use.
    UploadStore& Uploads(const WorldConfig& world, const std::string& address,
                         const UploadQuota& quota) {
        // Lookup and creation happen under one lock, so two first requests for an address make a
        // single store. The returned reference stays valid because stores are held by unique_ptr
        // in a map this code only adds to.
        std::lock_guard lock(uploadsMutex);
        auto& store = uploads[address];
        if (!store) store = std::make_unique<UploadStore>(world.FilesRoot(address), quota);
        return *store;
    }

    // Serializes calls to the log callback made from Log.
    std::mutex logMutex;
    LoginThrottle throttle;
    KeptTokens keptTokens;
    ReplyBudget replyBudget;
    PageCache pageCache;
    ConnectionPool connections;
    std::mutex uploadsMutex;
    std::map<std::string, std::unique_ptr<UploadStore>> uploads;
    // One HttpFront per listening address. Start fills the list and Stop clears it.
    std::vector<std::unique_ptr<HttpFront>> fronts;
};

CloudService::CloudService(WorldConfig world, std::function<void(const std::string&)> log,
                           ServiceOptions options)
    : world_(std::move(world)),
      log_(std::move(log)),
      options_(options),
      impl_(std::make_unique<Impl>(options_)) {
    // Large blocks straight from and back to the system: the allocator would otherwise keep
    // what each reply let go in the arena of the thread that built it, beyond any budget.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // A row is computed whole before it is seen: a row of many large values stops here.
    sqlite3_soft_heap_limit64(static_cast<sqlite3_int64>(options_.sqliteMemory / 2));
    // Past the hard limit, SQLite allocations fail with a memory error instead of growing further.
    // The soft limit at half makes SQLite give back cache memory first.
    sqlite3_hard_heap_limit64(static_cast<sqlite3_int64>(options_.sqliteMemory));
    // A world written before an index came gets it; one that cannot be written serves without.
    try {
        Database central(world_.CentralDbPath());
        CreateCentralIndexes(central);
    } catch (const SqliteError&) {
    }
    // What a kill left of registrations and uploads, settled before any request.
    try {
        RecoverMerchantDatabases(world_, log_);
    } catch (const std::exception& e) {
        // A recovery failure is logged, not thrown, so the service still starts.
        if (log_) log_(std::string("cloudsim: merchant databases not checked: ") + e.what());
    }
    // An upload store is made for each cloud server here, before any request arrives, and Recount
    // runs on it with the log callback.
    for (const std::string& server : world_.serverAddresses)
        impl_->Uploads(world_, server, options_.upload).Recount(log_);
}

// Stops the fronts while this object is still whole, because their handlers call Handle and Log on
// it.
CloudService::~CloudService() {
    Stop();
}

namespace {

// One request's view of one address. central_ marks the central host and server_ a cloud server.
// Every reference points into the CloudService's world, options or Impl, which outlive the
// request.
class Host {
public:
    Host(const WorldConfig& world, const std::string& address, const std::string& client,
         const ServiceOptions& options, LoginThrottle& throttle, ReplyBudget& replyBudget,
         PageCache& pageCache, ConnectionPool& connections, UploadStore* uploads,
         KeptTokens& keptTokens)
        : world_(world),
          options_(options),
          throttle_(throttle),
          replyBudget_(replyBudget),
          pageCache_(pageCache),
          connections_(connections),
          uploads_(uploads),
          keptTokens_(keptTokens),
          address_(address),
          client_(client),
          central_(address == world.centralAddress),
          server_(world.IsServer(address)) {}

    // One entry point per path. Each throws Refusal or DialectError for a refused request, and
    // Handle turns it into a failure reply.
    ServiceReply Registration(const json& outer);
    ServiceReply Data(const json& outer);
    ServiceReply Store(const json& outer);
    ServiceReply Upload(const std::string& contentType, const std::string& body,
                        std::string& operation);

private:
    // Members shared by the registration and store paths. request is the JSON object decoded from
    // JSON_STR.
    struct Envelope {
        std::string phone, userId, method;
        json request;
    };
    Envelope ReadEnvelope(const json& outer);

    ServiceReply Login(const Envelope& e);
    ServiceReply ExecSql(const Envelope& e);
    ServiceReply RegisterMerchant(const Envelope& e, bool catering);
    ServiceReply UserToken(const Envelope& e);
    ServiceReply ResetUpdateFlag(const Envelope& e);
    ServiceReply MallManager(const Envelope& e);

    // Each Open call makes a new connection. Callers keep it only for the scope of one step.
    std::unique_ptr<Database> OpenAuth() const {
        return std::make_unique<Database>(world_.AuthDbPath());
    }
    std::unique_ptr<Database> OpenCentral() const {
        return std::make_unique<Database>(world_.CentralDbPath());
    }
    std::unique_ptr<Database> OpenServerDb() const {
        return std::make_unique<Database>(world_.ServerDir(address_) / "qvUserList.db");
    }
    // The name is checked before the path is built, so a name from a request or token cannot point
    // outside this server's folder.
    fs::path MerchantDbPath(const std::string& name) const {
        if (!IsMerchantDbName(name)) throw Refusal{"商户数据库名称不正确"};
        return world_.ServerDir(address_) / (name + ".db");
    }
    // The partner and its sub-partners: whose merchants a partner token may change.
    std::vector<std::string> OwnedPartners(const std::string& partner) const;
    std::optional<Token> FindToken(const std::string& token) const;
    std::string IssueToken(const Token& t) const;
    // Refuses rowid writes and deletions in every table rights let the statement write.
    void GuardRows(Database& db, WriteRights& rights) const;

    // The schema a database name lives in on this host.
    std::string SchemaOf(const std::string& database) const;
    // A connection to this host's databases with those a statement names attached.
    std::unique_ptr<Database> OpenFor(const std::vector<std::string>& databases) const;
    void RequireServer() const {
        if (!server_) throw Refusal{"本服务器不提供该服务"};
    }

    // The file a connection from OpenFor starts on. Data also uses it as the key for the
    // connection pool and the page cache.
    fs::path MainDbPath() const {
        return central_ ? world_.CentralDbPath() : world_.ServerDir(address_) / "qvUserList.db";
    }

    const WorldConfig& world_;
    const ServiceOptions& options_;
    LoginThrottle& throttle_;
    ReplyBudget& replyBudget_;
    PageCache& pageCache_;
    ConnectionPool& connections_;
    UploadStore* uploads_;  // cloud servers only
    KeptTokens& keptTokens_;
    std::string address_;
    std::string client_;
    bool central_;
    bool server_;
};

// PHONE_NO and METHOD_NAME must not be empty, while USER_ID may be. JSON_STR must decode from
// Base64 to a JSON object, or a Refusal names the parameter.
Host::Envelope Host::ReadEnvelope(const json& outer) {
    Envelope e;
    e.phone = Trimmed(Member(outer, "PHONE_NO"));
    e.userId = Trimmed(Member(outer, "USER_ID"));
    e.method = Trimmed(Member(outer, "METHOD_NAME"));
    if (e.phone.empty()) throw Refusal{"参数PHONE_NO不能为空"};
    if (e.method.empty()) throw Refusal{"参数METHOD_NAME不能为空"};
    const std::string text = DecodeBase64Text(Member(outer, "JSON_STR"), "参数JSON_STR");
    e.request = ParseJsonObject(text, "参数JSON_STR");
    return e;
}

// Only digests are stored, so the presented token is hashed for the lookup. Rows past their expiry
// are ignored. With no live row, the in-memory kept tokens are consulted. An empty token is
// refused without opening the auth database.
std::optional<Token> Host::FindToken(const std::string& token) const {
    if (token.empty()) return std::nullopt;
    auto auth = OpenAuth();
    Statement s = auth->Prepare(
        "SELECT kind, phone, db_name, server, issuer FROM token WHERE digest = ?1 AND "
        "expires > ?2");
    const std::string digest = TokenDigest(token);
    s.Bind(1, digest).Bind(2, UnixNow());
    if (s.Step()) return Token{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)};
    if (auto kept = keptTokens_.Find(digest))
        return Token{kept->kind, kept->phone, kept->dbName, kept->server, kept->issuer};
    return std::nullopt;
}

// Each issue also deletes expired rows in the same transaction, so the table is pruned as tokens
// are handed out. If the write fails with SqliteError, the token is kept in memory instead, and
// the error propagates only when that store is full too. The client gets the plain token; only its
// digest is stored.
std::string Host::IssueToken(const Token& t) const {
    const std::string token = NewToken();
    // Issue time plus 43200 seconds.
    const std::int64_t expires = UnixNow() + kTokenSeconds;
    try {
        auto auth = OpenAuth();
        InTransaction(*auth, [&] {
            auth->Prepare("DELETE FROM token WHERE expires <= ?1").Bind(1, UnixNow()).Run();
            Statement s = auth->Prepare("INSERT INTO token VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            s.Bind(1, TokenDigest(token)).Bind(2, t.kind).Bind(3, t.phone).Bind(4, t.dbName);
            s.Bind(5, t.server).Bind(6, t.issuer).Bind(7, expires);
            s.Run();
        });
    } catch (const SqliteError&) {
        if (!keptTokens_.Keep(TokenDigest(token),
                              {t.kind, t.phone, t.dbName, t.server, t.issuer, expires}))
            throw;
    }
    return token;
}

// Maps a database name from a statement to the schema it is reached under. On the central host,
// the central database is main and the server database is the temp view OpenFor builds. On a cloud
// server, the server database is main and a merchant database keeps its own name, but only while
// its file exists. Any other name throws DialectError, such as a merchant name sent to the central
// host.
std::string Host::SchemaOf(const std::string& database) const {
    if (central_ && SameText(database, kCentralDb)) return "main";
    if (central_ && SameText(database, kServerDb)) return "temp";
    if (server_ && SameText(database, kServerDb)) return "main";
    if (server_ && IsMerchantDbName(database)) {
        std::error_code ec;
        // A missing file and a failed stat both give false, and the name then falls through to the
        // refusal.
        if (fs::is_regular_file(MerchantDbPath(database), ec)) return database;
    }
    throw DialectError("数据库不存在：" + database);
}

std::unique_ptr<Database> Host::OpenFor(const std::vector<std::string>& databases) const {
    auto db = central_ ? OpenCentral() : OpenServerDb();
    for (const std::string& name : databases) {
        const std::string schema = SchemaOf(name);
        // Only the central host maps a name to temp, and only for the server database name.
        if (schema == "temp") {
            // The registration records of every cloud server, as one read-only view.
            std::string view = "CREATE TEMP VIEW IF NOT EXISTS reg_info AS ";
            // Server lists are attached as srv0, srv1 and so on. With two servers the view reads
            // SELECT * FROM srv0.reg_info UNION ALL SELECT * FROM srv1.reg_info.
            for (std::size_t i = 0; i < world_.serverAddresses.size(); ++i) {
                const std::string alias = "srv" + std::to_string(i);
                db->Attach(world_.ServerDir(world_.serverAddresses[i]) / "qvUserList.db", alias);
                view +=
                    (i ? " UNION ALL " : "") + std::string("SELECT * FROM ") + alias + ".reg_info";
            }
            // A TEMP view exists only on this connection and goes away when the connection closes.
            db->Exec(view);
        } else if (schema != "main") {
            // The merchant database is attached under the schema name SchemaOf returned, so the
            // translated statement's qualified names resolve.
            db->Attach(MerchantDbPath(schema), schema);
        }
    }
    return db;
}

// Methods are compared upper-cased, so exec_sql works the same as EXEC_SQL.
ServiceReply Host::Registration(const json& outer) {
    const Envelope e = ReadEnvelope(outer);
    const std::string m = Upper(e.method);
    if (m == "PARTNER_MANGER") return Login(e);
    if (m == "EXEC_SQL") return ExecSql(e);
    if (m == "QV_CY_USER_REG") return RegisterMerchant(e, true);
    if (m == "QV_SELL_USER_REG") return RegisterMerchant(e, false);
    if (m == "GET_USER_TOKEN") return UserToken(e);
    if (m == "UPDATE_DB_VER_TO_ZERO") return ResetUpdateFlag(e);
    throw Refusal{"不支持的方法：" + e.method};
}

// Only the central host logs partners in, with OPER set to LOGIN.
ServiceReply Host::Login(const Envelope& e) {
    if (!central_) throw Refusal{"本服务器不提供该服务"};
    if (!SameText(Trimmed(Member(e.request, "OPER")), "LOGIN")) throw Refusal{"不支持的操作"};
    const std::string phone = Required(e.request, "USER_PHONE", "手机号码");
    // An over-long phone gets the same message as a wrong password and never reaches the throttle.
    if (phone.size() > 32) throw Refusal{"手机号码或密码错误"};
    // The check is reserved before the password is hashed: parallel attempts cannot pass
    // the count.
    if (const auto wait = throttle_.Reserve(phone, client_); wait.count() > 0)
        throw Refusal{"密码错误次数过多，请" +
                      std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) +
                      "秒后再试"};
    // From here on, every attempt that passed Reserve is reported back: Failed on a wrong password
    // or any exception, Succeeded on a match.
    bool ok = false;
    try {
        const std::string password = Member(e.request, "USER_PSW");
        std::string hash;
        {
            auto auth = OpenAuth();
            Statement s =
                auth->Prepare("SELECT psw_hash FROM partner_password WHERE user_phone = ?1");
            s.Bind(1, phone);
            if (s.Step()) hash = s.Text(0);
        }
        // Unknown phones cost a hash too, so that timing does not tell them apart.
        static const std::string dummy = HashPassword("unknown");
        // The dummy hash is computed once, on the first login, and kept for the life of the
        // process. The optional hook runs just before verification.
        if (options_.onPasswordCheck) options_.onPasswordCheck();
        // The empty-hash test comes after VerifyPassword, so an unknown phone still pays for a
        // full verification before it fails.
        ok = VerifyPassword(password, hash.empty() ? dummy : hash) && !hash.empty();
    } catch (...) {
        throttle_.Failed(phone, client_);
        throw;
    }
    if (!ok) {
        throttle_.Failed(phone, client_);
        throw Refusal{"手机号码或密码错误"};
    }
    throttle_.Succeeded(phone, client_);

    auto central = OpenCentral();
    Statement s = central->Prepare(
        "SELECT user_phone, user_name, p_user_phone, fwq_ip, can_reg_user_num, reg_user_num, "
        "can_add_mall_num, add_mall_num, can_add_mall, can_chg_time, comp_name, main_url, "
        "oem_yn, shop_url_to_yn, shop_url, state FROM partner_info WHERE user_phone = ?1");
    s.Bind(1, phone);
    // The password and the partner record live in different databases. A password with no partner
    // row is refused with the same message.
    if (!s.Step()) throw Refusal{"手机号码或密码错误"};
    // Any state other than the exact text 正常 refuses the login.
    if (s.Text(15) != "正常") throw Refusal{"该账号已停用"};
    json record = {{"ver_info", kVersion}};
    static constexpr const char* kNames[] = {
        "user_phone",   "user_name",        "p_user_phone", "fwq_ip",         "can_reg_user_num",
        "reg_user_num", "can_add_mall_num", "add_mall_num", "can_add_mall",   "can_chg_time",
        "comp_name",    "main_url",         "oem_yn",       "shop_url_to_yn", "shop_url"};
    // The 15 names match the first 15 selected columns in order. state, the 16th column, is only
    // checked, not returned.
    for (int i = 0; i < 15; ++i)
        record[kNames[i]] = s.Text(i);
    // A partner token has kind P, no database or server, and the partner as its own issuer.
    const std::string token = IssueToken({"P", phone, "", "", phone});
    return Success("登录成功", {{"token", token}, {"data", json::array({record})}});
}

// Runs one UPDATE or INSERT for a token holder, checked in layers: the REPLACE scan of the raw
// text, the verb of the translated statement, the authorizer, a trigger on owned rows and the
// delete-blocking triggers.
ServiceReply Host::ExecSql(const Envelope& e) {
    const std::optional<Token> token = FindToken(Trimmed(Member(e.request, "TOKEN")));
    if (!token) throw Refusal{"TOKEN无效或已过期，请重新登录"};
    const std::string sql = Member(e.request, "SQL_STR");
    if (Trimmed(sql).empty()) throw Refusal{"SQL语句不能为空"};
    // The scan runs on the statement as sent, before translation.
    if (HasReplaceClause(Tokenize(sql))) throw Refusal{kReplaceRefusal};
    // Translation resolves each named database through SchemaOf, so an unknown database fails here
    // with DialectError.
    TranslatedSql t = TranslateStatement(sql, [&](const std::string& db) { return SchemaOf(db); });
    if (t.verb != "UPDATE" && t.verb != "INSERT") throw Refusal{"只能执行UPDATE或INSERT语句"};

    WriteRights rights;
    std::string ownedTable;
    if (token->kind == "P") {
        // A partner changes the records of its own merchants; partners, areas and servers stay
        // untouched.
        ownedTable = central_ ? "user_list" : "reg_info";
        // A partner may write only the merchant table of this host's main database. updateOnly
        // also keeps it from inserting.
        rights.allowed.insert({"main", ownedTable});
        rights.updateOnly = true;
        rights.protectColumns = true;
    } else if (token->kind == "M" && server_ && token->server == address_ &&
               IsMerchantDbName(token->dbName)) {
        // A merchant token works only on its own server and allows every table of its database.
        // Any other token leaves allowed empty and is refused below.
        rights.allowed.insert({token->dbName, "*"});
    }
    if (rights.allowed.empty()) throw Refusal{"TOKEN无权在本服务器执行语句"};

    // The triggers and the authorizer that follow belong to this connection alone.
    auto db = OpenFor(t.databases);
    if (!ownedTable.empty()) {
        // Checked row by row as the statement runs, whatever its WHERE says.
        std::string owners;
        // With owners 13800000000 and 13900000000, the trigger's condition reads NOT IN
        // ('13800000000','13900000000').
        for (const std::string& p : OwnedPartners(token->phone)) {
            if (!owners.empty()) owners += ',';
            owners += SqlString(p);
        }
        // A temp trigger that lives only on this connection. Updating a row whose partner_phone is
        // NULL or outside the list aborts the whole statement, so an UPDATE without WHERE fails if
        // it reaches a single foreign row.
        db->Exec("CREATE TEMP TRIGGER owned_rows BEFORE UPDATE ON main." + ownedTable +
                 " WHEN OLD.partner_phone IS NULL OR OLD.partner_phone NOT IN (" + owners +
                 ") BEGIN SELECT RAISE(ABORT, '无权修改其他合作伙伴的商户'); END");
    }
    GuardRows(*db, rights);
    sqlite3_set_authorizer(db->Handle(), Authorize, &rights);
    // The statement time limit from the options also applies to the writes run here.
    db->SetTimeLimit(options_.statementTime);
    std::int64_t changes = 0;
    try {
        Statement s = db->Prepare(t.text);
        // Tail holds the text after the first statement. Anything there but whitespace refuses, so
        // a second statement cannot ride along.
        if (!Trimmed(s.Tail()).empty()) throw Refusal{"只能执行一条语句"};
        s.Run();
        // Changes counts the rows this statement changed.
        changes = db->Changes();
    } catch (const SqliteError& error) {
        // The authorizer is removed on both the error and the success path. A recorded rowid
        // refusal replaces SQLite's generic error text.
        sqlite3_set_authorizer(db->Handle(), nullptr, nullptr);
        if (!rights.refusal.empty()) throw Refusal{rights.refusal};
        throw Refusal{std::string("执行失败：") + error.what()};
    }
    sqlite3_set_authorizer(db->Handle(), nullptr, nullptr);
    return Success("执行成功", {{"rows", std::to_string(changes)}});
}

// Collects every table the rights allow: named tables directly, and for "*" each table of that
// schema if it is attached on this connection. For each table it records an INTEGER PRIMARY KEY
// column as a rowid alias and adds a BEFORE DELETE trigger that aborts.
void Host::GuardRows(Database& db, WriteRights& rights) const {
    std::vector<std::pair<std::string, std::string>> tables;
    for (const auto& [schema, table] : rights.allowed) {
        if (table != "*") {
            tables.emplace_back(schema, table);
            continue;
        }
        Statement attached = db.Prepare("SELECT 1 FROM pragma_database_list WHERE name = ?1");
        attached.Bind(1, schema);
        if (!attached.Step()) continue;  // not named by the statement: nothing to write there
        // Internal sqlite_ tables are skipped. The escape makes the underscore literal, since a
        // bare _ matches any character in LIKE.
        Statement s = db.Prepare("SELECT name FROM " + QuoteIdentifier(schema) +
                                 ".sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                 "'sqlite\\_%' ESCAPE '\\'");
        while (s.Step())
            tables.emplace_back(schema, s.Text(0));
    }
    // REPLACE deletes fire delete triggers only with recursive triggers on; with them, a
    // deletion no statement may make is stopped whatever caused it.
    db.Exec("PRAGMA recursive_triggers = ON");
    int n = 0;
    for (const auto& [schema, table] : tables) {
        Statement columns = db.Prepare("SELECT name, type, pk FROM pragma_table_info(?1, ?2)");
        columns.Bind(1, table).Bind(2, schema);
        std::vector<std::pair<std::string, std::string>> keys;
        while (columns.Step())
            if (columns.Int(2) > 0) keys.emplace_back(columns.Text(0), columns.Text(1));
        // Only a single-column key declared INTEGER, in any case, is recorded as a rowid alias.
        // INT, or a key such as (id INTEGER, k TEXT), adds nothing.
        if (keys.size() == 1 && SameText(keys[0].second, "INTEGER"))
            rights.rowidAliases.insert(Upper(schema) + "." + Upper(table) + "." +
                                       Upper(keys[0].first));
        // The numbered names no_delete_0, no_delete_1 and so on keep the triggers apart when two
        // schemas have tables of the same name.
        db.Exec("CREATE TEMP TRIGGER no_delete_" + std::to_string(n++) + " BEFORE DELETE ON " +
                QuoteIdentifier(schema) + "." + QuoteIdentifier(table) +
                " BEGIN SELECT RAISE(ABORT, '" + kReplaceRefusal + "'); END");
    }
}

// Returns the partner itself and the partners whose p_user_phone is this partner, one level down
// only.
std::vector<std::string> Host::OwnedPartners(const std::string& partner) const {
    auto central = OpenCentral();
    Statement s = central->Prepare(
        "SELECT user_phone FROM partner_info WHERE user_phone = ?1 OR p_user_phone = ?1");
    s.Bind(1, partner);
    std::vector<std::string> owners;
    while (s.Step())
        owners.push_back(s.Text(0));
    return owners;
}

// Registers a merchant on this cloud server for the partner holding the token. PARTNER_PHONE must
// equal the token's phone, and USER_IP must equal this host's address.
ServiceReply Host::RegisterMerchant(const Envelope& e, bool catering) {
    RequireServer();
    const json& r = e.request;
    const std::optional<Token> token = FindToken(Trimmed(Member(r, "TOKEN")));
    if (!token || token->kind != "P") throw Refusal{"TOKEN无效或已过期，请重新登录"};
    const std::string partnerPhone = Trimmed(Member(r, "PARTNER_PHONE"));
    if (partnerPhone != token->phone) throw Refusal{"开户人与登录账号不一致"};
    if (Trimmed(Member(r, "USER_IP")) != address_) throw Refusal{"商户服务器地址不正确"};

    MerchantRecord m;
    m.user_phone = Required(r, "USER_PHONE", "手机号码");
    // 5 to 20 ASCII digits.
    if (!IsDigits(m.user_phone, 5, 20)) throw Refusal{"手机号码不正确"};
    m.user_name = Required(r, "USER_NAME", "联系人");
    m.mall_name = Required(r, "MALL_NAME", "门店名称");
    m.shen = Trimmed(Member(r, "SHEN"));
    m.shi = Trimmed(Member(r, "SHI"));
    m.qu = Trimmed(Member(r, "QU"));
    m.address = Trimmed(Member(r, "ADDRESS"));
    m.bus_type = Trimmed(Member(r, "BUS_TYPE"));
    m.bus_memo = Trimmed(Member(r, "BUS_MEMO"));
    m.nf_money = Trimmed(Member(r, "FY_MONEY"));
    m.main_url = Trimmed(Member(r, "MAIN_URL"));
    // The Y/N flags: anything other than y or Y becomes N.
    m.gg_ty_yn = SameText(Trimmed(Member(r, "GG_TY_YN")), "Y") ? "Y" : "N";
    m.gg_url = Trimmed(Member(r, "GG_URL"));
    m.shop_url_to_yn = SameText(Trimmed(Member(r, "SHOP_URL_TO_YN")), "Y") ? "Y" : "N";
    m.shop_url = Trimmed(Member(r, "SHOP_URL"));
    m.oem_yn = SameText(Trimmed(Member(r, "OEM_YN")), "Y") ? "Y" : "N";
    m.soft_bb = catering ? "餐饮" : "零售";
    m.partner_phone = partnerPhone;
    // The database name is derived from the phone, and MerchantDbPath refuses it if it is not a
    // plain merchant name.
    const std::string dbName = MerchantDbName(m.user_phone);
    const fs::path dbFile = MerchantDbPath(dbName);

    // Made whole under a name no lookup takes, and put in place only once the registration
    // has committed: a kill at any moment leaves either no merchant or a whole one (the
    // start-up recovery removes or adopts what a kill left under the temporary name).
    const fs::path tempFile = TemporaryMerchantDbPath(dbFile);
    // Removes the temporary file and any WAL, shared-memory or rollback journal file beside it,
    // ignoring errors.
    auto removeTemp = [&] {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(tempFile.string() + suffix, ec);
    };
    try {
        // The merchant database is built before the central transaction opens, so the slow step
        // does not run inside it.
        CreateMerchantDatabase(tempFile, m);
    } catch (...) {
        removeTemp();
        throw;
    }
    auto central = OpenCentral();
    auto serverDb = OpenServerDb();
    bool serverRow = false;
    try {
        // The duplicate, quota and file checks and all the writes run in one central transaction,
        // so a Refusal at any check rolls back the earlier steps.
        InTransaction(*central, [&] {
            Statement dup = central->Prepare("SELECT 1 FROM user_list WHERE user_phone = ?1");
            dup.Bind(1, m.user_phone);
            if (dup.Step()) throw Refusal{"该手机号码已注册"};
            Statement quota =
                central->Prepare("SELECT can_reg_user_num FROM partner_info WHERE user_phone = ?1");
            quota.Bind(1, partnerPhone);
            // A missing partner row, or a quota of zero or less, refuses the registration.
            if (!quota.Step() || quota.Int(0) <= 0) throw Refusal{"可开通商户数量不足"};
            std::error_code ec;
            if (fs::exists(dbFile, ec)) throw Refusal{"商户数据库已存在"};
            InsertMerchantListRow(*central, m, address_, dbName);
            central
                ->Prepare(
                    "UPDATE partner_info SET can_reg_user_num = can_reg_user_num - 1, "
                    "reg_user_num = reg_user_num + 1 WHERE user_phone = ?1")
                .Bind(1, partnerPhone)
                .Run();
            // Committed before the central row: the recovery trusts the central row alone.
            serverRow = true;
            InTransaction(*serverDb, [&] { InsertRegInfoRow(*serverDb, m, dbName); });
        });
    } catch (...) {
        // serverRow is set just before the server write, so this delete also runs when that write
        // itself failed; it then matches no row.
        if (serverRow) {
            serverDb->Prepare("DELETE FROM reg_info WHERE user_phone = ?1 AND db_name = ?2")
                .Bind(1, m.user_phone)
                .Bind(2, dbName)
                .Run();
        }
        removeTemp();
        throw;
    }
    std::error_code ec;
    // The rename runs only after both commits. A failure here throws and leaves the temporary file
    // in place.
    fs::rename(tempFile, dbFile, ec);
    if (ec)
        throw std::runtime_error("cannot put " + dbFile.string() + " in place: " + ec.message());
    return Success("注册成功");
}

// Issues a merchant token that names the merchant's database and server, with the caller's phone
// as issuer. MallManager later reads that issuer's rights.
ServiceReply Host::UserToken(const Envelope& e) {
    RequireServer();
    const std::string merchant = Required(e.request, "PHONE_NO", "商户手机号码");
    auto central = OpenCentral();
    Statement s = central->Prepare(
        "SELECT u.partner_phone, u.user_ip, u.db_name, p.p_user_phone FROM user_list u "
        "LEFT JOIN partner_info p ON p.user_phone = u.partner_phone WHERE u.user_phone = ?1");
    s.Bind(1, merchant);
    if (!s.Step()) throw Refusal{"商户不存在"};
    // Only the merchant's partner, that partner's parent or the operator may act for it.
    const std::string owner = s.Text(0), parent = s.Text(3);
    if (e.phone != owner && e.phone != parent && e.phone != world_.operatorPhone)
        throw Refusal{"无权操作该商户"};
    // Stored values are checked again before they go into a token, so a bad db_name or user_ip in
    // user_list cannot reach MerchantDbPath or name an unknown host.
    if (!IsMerchantDbName(s.Text(2)) || !world_.IsServer(s.Text(1)))
        throw Refusal{"商户数据不正确"};
    const std::string token = IssueToken({"M", merchant, s.Text(2), s.Text(1), e.phone});
    return Success("获取成功", {{"token", token}});
}

// Sets db_ver in row 1 of this server's db_ver_info, but only for the demo phone registered for
// this server in cloud_fwq_list.
ServiceReply Host::ResetUpdateFlag(const Envelope& e) {
    RequireServer();
    const std::string value = Required(e.request, "DB_VAR", "DB_VAR");
    // At most 9 digits keeps the value under 10^9, well inside the range of stoll and int64.
    if (!IsDigits(value, 1, 9)) throw Refusal{"DB_VAR不正确"};
    {
        auto central = OpenCentral();
        Statement s = central->Prepare("SELECT ys_phone_no FROM cloud_fwq_list WHERE fwq_ip = ?1");
        s.Bind(1, address_);
        // An empty stored phone refuses every caller.
        if (!s.Step() || Trimmed(s.Text(0)).empty() || Trimmed(s.Text(0)) != e.phone)
            throw Refusal{"演示手机号不正确"};
    }
    auto db = OpenServerDb();
    db->Prepare("UPDATE db_ver_info SET db_ver = ?1, chg_time = getdate() WHERE id = 1")
        .Bind(1, static_cast<std::int64_t>(std::stoll(value)))
        .Run();
    return Success("修改更新标志成功，当前为" + value);
}

// Adds or edits a store in the merchant database named by a merchant token for this server. What
// may change depends on can_add_mall and can_chg_time of the partner who issued the token.
ServiceReply Host::MallManager(const Envelope& e) {
    RequireServer();
    const json& r = e.request;
    const std::optional<Token> token = FindToken(Trimmed(Member(r, "TOKEN")));
    if (!token || token->kind != "M" || token->server != address_)
        throw Refusal{"TOKEN无效或已过期，请重新打开门店信息"};
    const std::string oper = Upper(Trimmed(Member(r, "OPER")));
    if (oper != "PARTNER_ADD" && oper != "PARTNER_EDIT") throw Refusal{"不支持的操作"};
    const std::string mallId = Required(r, "MALL_ID", "门店编码");
    // The store id is 8 characters starting with 0001, e.g. 00010002.
    if (mallId.size() != 8 || !SameText(mallId.substr(0, 4), "0001"))
        throw Refusal{"门店编码不正确"};
    const std::string mallName = Required(r, "MALL_NAME", "门店名称");
    const std::string feeText = Trimmed(Member(r, "NF_MONEY"));
    char* end = nullptr;
    // strtod must consume the whole text and give a value in [0, 1e9). NaN fails the comparison.
    // "12abc", "" and "-1" are refused, while "1e3" passes as 1000.
    const double fee = std::strtod(feeText.c_str(), &end);
    if (feeText.empty() || !end || *end || !(fee >= 0 && fee < 1e9))
        throw Refusal{"门店费用不正确"};
    const std::string stopText = Trimmed(Member(r, "STOP_TIME"));
    if (!stopText.empty()) {
        // Only the shape is checked: sscanf must fill all six numbers, and their ranges are not
        // tested.
        int y, mo, d, h, mi, sec;
        if (std::sscanf(stopText.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) !=
            6)
            throw Refusal{"到期时间不正确"};
    }

    // The rights of the partner who opened the store window.
    std::string canAddMall, canChgTime;
    auto central = OpenCentral();
    {
        Statement s = central->Prepare(
            "SELECT can_add_mall, can_chg_time FROM partner_info WHERE user_phone = ?1");
        // A missing issuer row leaves both rights empty, which count as no right.
        s.Bind(1, token->issuer);
        if (s.Step()) {
            canAddMall = s.Text(0);
            canChgTime = s.Text(1);
        }
    }
    // Y in either case grants a right.
    const bool feeRight = SameText(canAddMall, "Y"), timeRight = SameText(canChgTime, "Y");

    // The token's database name goes through MerchantDbPath's name check. The file is opened
    // directly, not through OpenFor.
    auto db = std::make_unique<Database>(MerchantDbPath(token->dbName));
    if (oper == "PARTNER_ADD") {
        if (!feeRight) throw Refusal{"没有新增门店的权限"};
        // The quota is read and spent under one write lock, so concurrent additions queue,
        // and spent before the store is written: a kill between the two leaves a store
        // unused on the quota, never a store past it. A store that is not written gives its
        // share back.
        InTransaction(*central, [&] {
            Statement quota =
                central->Prepare("SELECT can_add_mall_num FROM partner_info WHERE user_phone = ?1");
            quota.Bind(1, token->issuer);
            if (!quota.Step() || quota.Int(0) <= 0) throw Refusal{"可新增门店数量不足"};
            central
                ->Prepare(
                    "UPDATE partner_info SET can_add_mall_num = can_add_mall_num - 1, "
                    "add_mall_num = add_mall_num + 1 WHERE user_phone = ?1")
                .Bind(1, token->issuer)
                .Run();
        });
        try {
            InTransaction(*db, [&] {
                Statement dup = db->Prepare("SELECT 1 FROM mall_info WHERE mall_id = ?1");
                dup.Bind(1, mallId);
                if (dup.Step()) throw Refusal{"门店编码已存在"};
                Statement s = db->Prepare(
                    "INSERT INTO mall_info (mall_id, mall_name, area_id, cls_id, address, tel, "
                    "email, "
                    "dr_price_zk_value, dc_price_way, mj, img_url, dw_adr, latiude, longitude, "
                    "online_show, online_sale_yn, online_gl_kc_yn, qs_money, sh_money, "
                    "sh_money_to_zero_money, sh_memo, sh_fw_km, ts_phone1, ts_phone2, asc_desc, "
                    "user_memo, user1_id, user2_id, chg_user_id, state, fy_money, stop_time, "
                    "zb_xf_yn, shen, shi, qu, store_memo, bus_time, bus_state, creat_time, "
                    "chg_time) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                    "?16, "
                    "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, "
                    "coalesce(?32, datetime(getdate(), '+1 year')), 'N', ?33, ?34, ?35, ?36, ?37, "
                    "?38, getdate(), getdate())");
                static constexpr const char* kKeys[] = {
                    "MALL_ID",         "MALL_NAME", "AREA_ID",     "CLS_ID",
                    "ADDRESS",         "TEL",       "EMAIL",       "DR_PRICE_ZK_VALUE",
                    "DC_PRICE_WAY",    "MJ",        "IMG_URL",     "DW_ADR",
                    "LATIUDE",         "LONGITUDE", "ONLINE_SHOW", "ONLINE_SALE_YN",
                    "ONLINE_GL_KC_YN", "QS_MONEY",  "SH_MONEY",    "SH_MONEY_TO_ZERO_MONEY",
                    "SH_MEMO",         "SH_FW_KM",  "TS_PHONE1",   "TS_PHONE2",
                    "ASC_DESC",        "USER_MEMO", "USER1_ID",    "USER2_ID",
                    "CHG_USER_ID",     "STATE"};
                // The 30 keys fill ?1 to ?30 in column order. ?31 is the fee, ?32 the stop time
                // and ?33 to ?38 the tail keys.
                int index = 1;
                for (const char* key : kKeys)
                    s.Bind(index++, Trimmed(Member(r, key)));
                s.Bind(31, CurrencyText(fee));
                // Without the time right, or with no STOP_TIME, ?32 is null and the coalesce sets
                // the stop time to one year after now.
                if (stopText.empty() || !timeRight)
                    s.BindNull(32);
                else
                    s.Bind(32, stopText);
                static constexpr const char* kTail[] = {"SHEN",       "SHI",      "QU",
                                                        "STORE_MEMO", "BUS_TIME", "BUS_STATE"};
                index = 33;
                for (const char* key : kTail)
                    s.Bind(index++, Trimmed(Member(r, key)));
                // ?1 and ?2 are bound again with the validated id and name, over what the key loop
                // bound.
                s.Bind(1, mallId).Bind(2, mallName);
                s.Run();
            });
        } catch (...) {
            // Gives back the quota spent above whenever the store row was not written, a duplicate
            // id included.
            InTransaction(*central, [&] {
                central
                    ->Prepare(
                        "UPDATE partner_info SET can_add_mall_num = can_add_mall_num + 1, "
                        "add_mall_num = add_mall_num - 1 WHERE user_phone = ?1")
                    .Bind(1, token->issuer)
                    .Run();
            });
            throw;
        }
        return Success("新增门店成功");
    }
    // An edit needs at least one of the two rights.
    if (!feeRight && !timeRight) throw Refusal{"没有修改门店的权限"};
    // fy_money changes only when ?3, the fee right, is 1. stop_time changes only when ?5, the time
    // right, is 1 and a stop time was sent. The name always changes.
    Statement s = db->Prepare(
        "UPDATE mall_info SET mall_name = ?2, "
        "fy_money = CASE WHEN ?3 THEN ?4 ELSE fy_money END, "
        "stop_time = CASE WHEN ?5 AND ?6 IS NOT NULL THEN ?6 ELSE stop_time END, "
        "chg_user_id = ?7, chg_time = getdate() WHERE mall_id = ?1");
    s.Bind(1, mallId).Bind(2, mallName).Bind(3, std::int64_t{feeRight}).Bind(4, CurrencyText(fee));
    s.Bind(5, std::int64_t{timeRight});
    if (stopText.empty())
        s.BindNull(6);
    else
        s.Bind(6, stopText);
    s.Bind(7, Trimmed(Member(r, "CHG_USER_ID")));
    s.Run();
    // No row with that id exists in this merchant's database.
    if (db->Changes() == 0) throw Refusal{"门店不存在"};
    return Success("修改门店成功");
}

// Store serves only MALL_MANGER, whatever the case.
ServiceReply Host::Store(const json& outer) {
    const Envelope e = ReadEnvelope(outer);
    if (!SameText(e.method, "MALL_MANGER")) throw Refusal{"不支持的方法：" + e.method};
    return MallManager(e);
}

// Runs one read-only SELECT for the data path and returns the packet ResultReply builds. It uses a
// pooled connection when the statement touches only this host's main file.
ServiceReply Host::Data(const json& outer) {
    if (!SameText(Trimmed(Member(outer, "METHOD_NAME")), "GET_CDS"))
        throw Refusal{"不支持的方法：" + Member(outer, "METHOD_NAME")};
    const json inner = ParseJsonObject(
        DecodeBase64Text(Member(outer, "POST_JSON"), "参数POST_JSON"), "参数POST_JSON");
    const std::string sql = Member(inner, "SQL_STR");
    if (Trimmed(sql).empty()) throw Refusal{"查询语句不能为空"};
    TranslatedSql t = TranslateStatement(sql, [&](const std::string& db) { return SchemaOf(db); });
    if (t.verb != "SELECT") throw Refusal{"只能执行SELECT语句"};

    std::string text = t.text;
    long long pageNo = 0, pageSize = 0;
    std::string orderBy;
    if (SameText(Trimmed(Member(inner, "FY_YN")), "Y")) {
        const std::string page = Trimmed(Member(inner, "NOW_PAGE"));
        const std::string size = Trimmed(Member(inner, "PAGE_SIZE"));
        // NOW_PAGE is 1 to 7 digits and PAGE_SIZE 1 to 6 digits; both must be at least 1.
        if (!IsDigits(page, 1, 7) || std::stoll(page) < 1) throw Refusal{"NOW_PAGE不正确"};
        if (!IsDigits(size, 1, 6) || std::stoll(size) < 1) throw Refusal{"PAGE_SIZE不正确"};
        orderBy = TranslateOrderBy(Member(inner, "ORDER_BY"));
        pageNo = std::stoll(page);
        // TP is the page count by ceiling division: 45 rows in pages of 20 give (45 + 19) / 20 =
        // 3. Page 3 uses OFFSET (3 - 1) * 20 = 40 and returns rows 41 to 45. TR carries the total
        // row count in every row.
        pageSize = std::stoll(size);
        // The count taken once beside the page: a window over the whole result sorted and kept
        // every row of a big list for each page. Not materialized, so the page's ORDER BY and
        // LIMIT reach the query itself.
        text =
            "WITH \"qv_page\" AS NOT MATERIALIZED (" + t.text +
            ") SELECT \"qv_page\".*, \"qv_count\".\"qv_n\" AS \"TR\", (\"qv_count\".\"qv_n\" + " +
            std::to_string(pageSize - 1) + ") / " + std::to_string(pageSize) +
            " AS \"TP\" FROM \"qv_page\", (SELECT COUNT(*) AS \"qv_n\" FROM \"qv_page\") AS "
            "\"qv_count\"" +
            (orderBy.empty() ? std::string() : " ORDER BY " + orderBy) + " LIMIT " +
            std::to_string(pageSize) + " OFFSET " + std::to_string((pageNo - 1) * pageSize);
    }
    // Statements on this host's own file alone: a kept connection, and a walk kept per file.
    const bool ownFile = std::all_of(t.databases.begin(), t.databases.end(),
                                     [&](const std::string& d) { return SchemaOf(d) == "main"; });
    // A pooled connection is used only when every named database is main here, which includes a
    // statement that names none. Otherwise a new connection is opened with the others attached and
    // is never returned to the pool.
    std::unique_ptr<Database> db =
        ownFile ? connections_.Acquire(MainDbPath()) : OpenFor(t.databases);
    // Returns the pooled connection on every exit from Data, refusals included. pool is null for a
    // connection from OpenFor, which is then simply destroyed.
    struct GiveBack {
        ConnectionPool* pool;
        fs::path file;
        std::unique_ptr<Database>& db;
        ~GiveBack() {
            if (pool) pool->Release(file, std::move(db));
        }
    } giveBack{ownFile ? &connections_ : nullptr, MainDbPath(), db};
    WriteRights readOnly;
    readOnly.readOnly = true;
    // readOnly makes Authorize deny every INSERT and UPDATE. Its default case denies every action
    // other than reads and allowed functions.
    sqlite3_set_authorizer(db->Handle(), Authorize, &readOnly);
    db->SetTimeLimit(options_.statementTime);
    ResultLimits limits;
    limits.maxRows = kMaxRows;
    limits.maxCellBytes = options_.maxResultBytes;
    limits.maxReplyBytes = options_.maxReplyBytes;
    limits.deadline = std::chrono::steady_clock::now() + options_.statementTime;
    // The lease is moved into the reply's holding, so the memory charged against the shared budget
    // stays charged for as long as the reply keeps it.
    auto memory = std::make_shared<BudgetLease>(&replyBudget_);
    limits.memory = memory.get();
    std::string packet;
    auto run = [&](const std::string& statement) {
        Statement s = db->Prepare(statement);
        if (!Trimmed(s.Tail()).empty()) throw Refusal{"只能执行一条语句"};
        // A second check after the authorizer: a statement SQLite marks as writing is refused.
        if (!sqlite3_stmt_readonly(s.Handle())) throw Refusal{"只能执行SELECT语句"};
        return ResultReply(s, limits);
    };
    try {
        std::optional<PageCache::Planned> planned;
        // A cached page plan is used only for a paged query on a pooled connection, with the page
        // cache enabled.
        if (pageNo > 0 && ownFile && options_.pageCache)
            planned = pageCache_.Plan(*db, MainDbPath(), t.text, orderBy, pageNo, pageSize,
                                      {&replyBudget_, limits.deadline});
        if (planned) {
            try {
                packet = run(planned->sql);
            } catch (const ResultRefused&) {
                // A result refused by its limits is not retried with the counting form.
                throw;
            } catch (const SqliteError&) {
                planned.reset();  // an ordering only the counting form can read
            }
            // Written to while it ran: the page may not match the count; counted again.
            if (!planned || !pageCache_.Current(*planned)) packet = run(text);
        } else {
            packet = run(text);
        }
    } catch (const SqliteError& error) {
        // Both error kinds become a Refusal carrying the error text, which Handle answers with
        // status 400.
        sqlite3_set_authorizer(db->Handle(), nullptr, nullptr);
        throw Refusal{std::string("查询失败：") + error.what()};
    } catch (const platform::EDatabaseError& error) {
        sqlite3_set_authorizer(db->Handle(), nullptr, nullptr);
        throw Refusal{std::string("查询失败：") + error.what()};
    }
    sqlite3_set_authorizer(db->Handle(), nullptr, nullptr);
    ServiceReply reply;
    reply.contentType = "application/octet-stream";
    reply.body = std::move(packet);
    reply.outcome = "ok";
    // The packet moves into the body without a copy.
    reply.holding = std::move(memory);
    return reply;
}

// Stores one file sent as a multipart form. Its WEB_Request part holds a parcel with FileName and
// FileContent. Every reply is plain text with a status for each store outcome, and the file name
// is appended to operation for the log.
ServiceReply Host::Upload(const std::string& contentType, const std::string& body,
                          std::string& operation) {
    auto text = [](std::string message, std::string outcome) {
        ServiceReply r;
        r.contentType = "text/plain; charset=utf-8";
        r.body = std::move(message);
        r.outcome = std::move(outcome);
        return r;
    };
    // Upload answers its own refusals in plain text instead of throwing, so Handle's JSON failure
    // reply is not used here.
    if (!server_) return text("上传失败：本服务器不提供上传服务", "refused: not a cloud server");
    const std::string boundary = MultipartBoundary(contentType);
    std::vector<FormPart> parts;
    std::string error;
    if (!ParseMultipart(body, boundary, parts, error))
        return text("上传失败：请求格式不正确", "refused: multipart: " + error);
    const auto part = std::find_if(parts.begin(), parts.end(),
                                   [](const FormPart& p) { return p.name == "WEB_Request"; });
    if (part == parts.end()) return text("上传失败：缺少WEB_Request", "refused: no WEB_Request");
    nx::TNXParcel parcel;
    if (!parcel.LoadFromBytes(std::span(reinterpret_cast<const std::uint8_t*>(part->value.data()),
                                        part->value.size())))
        return text("上传失败：数据包不正确", "refused: bad parcel");
    if (!parcel.GoodsExists("FileName") || !parcel.GoodsExists("FileContent"))
        return text("上传失败：数据包缺少文件", "refused: parcel lacks goods");
    const std::string fileName = parcel.GetStringGoods("FileName");
    operation += " " + fileName;

    // The stored path: backslashes (or slashes) separate folders; nothing may leave the root.
    std::vector<std::string> components;
    std::string current;
    // A name is refused when it is empty, over 1024 bytes, starts with a separator, or contains a
    // control byte or a colon. With a\b.txt the components are a and b.txt; with a\\b the middle
    // component is empty and the name is refused.
    bool bad = fileName.empty() || fileName.size() > 1024 || fileName.front() == '\\' ||
               fileName.front() == '/';
    for (char c : fileName) {
        if (static_cast<unsigned char>(c) < 0x20 || c == ':') bad = true;
        if (c == '\\' || c == '/') {
            components.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The text after the last separator is the file itself. A trailing separator leaves it empty,
    // and the name is refused.
    components.push_back(current);
    // No component may be empty, "." or "..", or contain kUploadTempMark.
    for (const std::string& c : components)
        if (c.empty() || c == "." || c == ".." || c.find(kUploadTempMark) != std::string::npos)
            bad = true;
    if (bad) return text("上传失败：文件名不正确：" + fileName, "refused: unsafe file name");

    platform::MemoryStream content;
    if (!parcel.GetStreamGoods("FileContent", content))
        return text("上传失败：数据包缺少文件", "refused: no file content");
    const auto& bytes = content.Bytes();
    const UploadQuota& quota = uploads_->Quota();
    auto tooLarge = [&](std::string message, std::string outcome) {
        ServiceReply r = text(std::move(message), std::move(outcome));
        r.status = 413;
        return r;
    };
    // Each store outcome maps to a status: too large or quota full give 413, disk full 507, a
    // symbolic link 403, and any other failure keeps the default status.
    switch (uploads_->Store(
        components, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        case StoreOutcome::kStored:
            break;
        case StoreOutcome::kFileTooLarge:
            return tooLarge(
                "上传失败：文件超过 " + std::to_string(quota.maxFileBytes) + " 字节的上限",
                "refused: file too large");
        case StoreOutcome::kQuotaFull:
            return tooLarge("上传失败：本服务器的上传空间已满（至多 " +
                                std::to_string(quota.maxFiles) + " 个文件、" +
                                std::to_string(quota.maxBytes) + " 字节）",
                            "refused: upload quota full");
        case StoreOutcome::kDiskFull: {
            ServiceReply r = text("上传失败：服务器磁盘空间不足", "refused: disk full");
            r.status = 507;
            return r;
        }
        case StoreOutcome::kLink: {
            ServiceReply r =
                text("上传失败：存储文件夹中有符号链接", "refused: symbolic link in the path");
            r.status = 403;
            return r;
        }
        case StoreOutcome::kFailed:
            return text("上传失败：无法保存文件", "error: cannot store file");
    }
    // The reported size is that of the stream read from the parcel.
    return text("上传成功：" + fileName + "（" + std::to_string(content.Size()) + " 字节）", "ok");
}

}  // namespace

// Refusals and errors do not escape: each exception becomes a Failure reply, and operation is set
// for the log in every case.
ServiceReply CloudService::Handle(const std::string& address, const std::string& path,
                                  const std::string& contentType, const std::string& body,
                                  const std::string& clientAddress) {
    ServiceReply reply;
    std::string operation = path;
    try {
        // Unknown addresses are refused before any Host or upload store is made.
        if (address != world_.centralAddress && !world_.IsServer(address))
            throw Refusal{"未知的服务器地址"};
        UploadStore* uploads =
            world_.IsServer(address) ? &impl_->Uploads(world_, address, options_.upload) : nullptr;
        Host host(world_, address, clientAddress, options_, impl_->throttle, impl_->replyBudget,
                  impl_->pageCache, impl_->connections, uploads, impl_->keptTokens);
        const bool isJson = path == "/qvRegApi.asq" || path == "/qvSellMangerApi.asq" ||
                            path == "/qvSellGetDataApi.asq";
        // The smaller of the two limits applies to the JSON paths. A body over it is answered with
        // 413 without being parsed.
        if (isJson && body.size() > std::min(options_.maxJsonBytes, options_.maxBodyBytes)) {
            reply = Failure("请求过大");
            reply.status = 413;
            reply.outcome = "refused: body too large";
        } else if (isJson) {
            if (path == "/qvSellGetDataApi.asq") operation = "GET_CDS";
            // Parsed once, whatever the service.
            const nlohmann::json outer = ParseJsonObject(body, "请求");
            if (path == "/qvSellGetDataApi.asq") {
                operation = "GET_CDS";
                reply = host.Data(outer);
            } else {
                // The method name is known once the envelope has been read.
                const std::string m = Member(outer, "METHOD_NAME");
                // The logged operation is the raw METHOD_NAME, trimmed and cut to 40 bytes. It is
                // set before the envelope is read, so a refused request still logs it.
                if (!m.empty()) operation = Trimmed(m).substr(0, 40);
                reply = path == "/qvRegApi.asq" ? host.Registration(outer) : host.Store(outer);
            }
        } else if (path == "/upfile.asq") {
            operation = "upload";
            reply = host.Upload(contentType, body, operation);
        } else {
            reply = Failure("没有这个服务");
            reply.status = 404;
        }
    } catch (const Refusal& r) {
        reply = Failure(r.msg);
        // Data-path refusals get status 400. Refusals on the registration and store paths keep the
        // default status, with result fail in the body.
        if (path == "/qvSellGetDataApi.asq") reply.status = 400;
    } catch (const DialectError& e) {
        reply = Failure(e.what());
        if (path == "/qvSellGetDataApi.asq") reply.status = 400;
    } catch (const std::exception& e) {
        // The reason (a file path, a library's words) is for the log, not for the client.
        reply = Failure("服务内部错误");
        reply.status = 500;
        // The exception text goes only into the logged outcome.
        reply.outcome = std::string("error: ") + e.what();
    }
    reply.operation = operation;
    return reply;
}

// Opens one front per address, central first, all on the same port. If any Listen throws, the
// fronts already started are stopped before the error propagates.
void CloudService::Start(int port) {
    // Each connection takes two descriptors (the front keeps its own handle on the socket).
    rlimit files{};
    // The soft descriptor limit is raised to the hard one when it is lower. A failing setrlimit is
    // ignored.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<std::string> addresses{world_.centralAddress};
    addresses.insert(addresses.end(), world_.serverAddresses.begin(), world_.serverAddresses.end());
    try {
        for (const std::string& address : addresses) {
            auto front = std::make_unique<HttpFront>(
                options_,
                [this, address](FrontRequest& request) {
                    const auto started = std::chrono::steady_clock::now();
                    ServiceReply reply = Handle(address, request.path, request.contentType,
                                                request.body, request.clientAddress);
                    // The body is not needed any more while the reply is sent.
                    std::string().swap(request.body);
                    // Logged once the reply is ready. The second callback logs replies the front
                    // makes on its own, with a near-zero duration because its start time is taken
                    // at the moment of logging.
                    Log(address, reply, started);
                    return reply;
                },
                [this, address](const ServiceReply& reply) {
                    Log(address, reply, std::chrono::steady_clock::now());
                });
            front->Listen(address, port);
            impl_->fronts.push_back(std::move(front));
        }
    } catch (...) {
        Stop();
        throw;
    }
}

// Writes one line: local time, address, escaped operation, escaped outcome and the duration in
// milliseconds with one decimal, such as 12.3 ms.
void CloudService::Log(const std::string& address, const ServiceReply& reply,
                       std::chrono::steady_clock::time_point started) {
    if (!log_) return;
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f ms", ms);
    // The lock keeps lines from concurrent requests from interleaving in the callback.
    std::lock_guard lock(impl_->logMutex);
    log_(LocalNow() + " " + address + " " + EscapeForLog(reply.operation) + " " +
         EscapeForLog(reply.outcome) + " " + duration);
}

// A second call finds no fronts and does nothing more.
void CloudService::Stop() {
    if (!impl_) return;
    for (auto& front : impl_->fronts)
        front->Stop();
    impl_->fronts.clear();
}

}  // namespace cloudsim
