// Reads arbitrary text as a statement and as an ordering in the services' SQL dialect. Tokens
// must give the text back; whatever translates must, as SQLite itself reads it, be one
// statement only, and an ordering only names, directions, commas and getdate().
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloudsim/sql_dialect.h"
#include "cloudsim/sqlite_db.h"

namespace {

using cloudsim::DialectError;
using cloudsim::SqlToken;
using cloudsim::TokenKind;

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Doubled(std::string_view value, char close) {
    std::string r;
    for (char c : value) {
        r += c;
        if (c == close) r += c;
    }
    return r;
}

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

// Every token is the text it was read from, and a literal's value quoted again is that text.
void CheckTokens(std::string_view sql, const std::vector<SqlToken>& tokens) {
    std::string joined;
    for (const SqlToken& t : tokens) {
        Check(!t.text.empty());
        joined += t.text;
        switch (t.kind) {
            case TokenKind::kString: {
                const std::size_t quote = t.text.find('\'');
                Check(quote == 0 || (quote == 1 && (t.text[0] == 'N' || t.text[0] == 'n')));
                Check(t.text.substr(quote) == "'" + Doubled(t.value, '\'') + "'");
                break;
            }
            case TokenKind::kBracket:
                Check(t.text == "[" + Doubled(t.value, ']') + "]");
                break;
            case TokenKind::kQuoted:
                Check(t.text == "\"" + Doubled(t.value, '"') + "\"");
                break;
            case TokenKind::kWord:
                Check(t.value == t.text);
                break;
            case TokenKind::kSpace:
                Check(IsBlank(t.text) || t.text.starts_with("--") ||
                      (t.text.starts_with("/*") && t.text.ends_with("*/") && t.text.size() >= 4));
                break;
            case TokenKind::kNumber:
            case TokenKind::kPunct:
                break;
        }
    }
    Check(joined == sql);
}

// A connection SQLite only compiles against, never runs: main and temp, and one merchant
// database attached, with the tables the seeds name.
class Oracle {
public:
    Oracle() : db_(std::make_unique<cloudsim::Database>(":memory:", true)) {
        db_->Exec("ATTACH DATABASE ':memory:' AS \"qvSell1\"");
        for (const char* schema : {"main", "qvSell1"})
            for (const char* table : {"t", "user_list", "v_user_list", "reg_info", "area",
                                      "mall_info", "user_info", "online_skzh_info"})
                db_->Exec(std::string("CREATE TABLE \"") + schema + "\".\"" + table +
                          "\" (a, b, c, id, name, pid, level_type, user_phone, user_name, "
                          "partner_phone, p_user_phone, db_name, mall_id, mall_name, zh_name, "
                          "creat_time, nf_money, bz_memo)");
        db_->Exec("CREATE TEMP TABLE reg_info (a, b, user_phone, db_name)");
    }

    // The schema a database name of a three-part name lives in, as on a cloud server.
    static std::string Schema(const std::string& database) {
        if (database == "zaRorudIdodiv" || database == "qvUserList") return "main";
        if (database == "tempdb") return "temp";
        if (database.starts_with("qvSell")) return database;
        throw DialectError("数据库不存在：" + database);
    }

    // Compiles sql; false when SQLite refuses it. tail is what SQLite left after the first
    // statement.
    bool Compile(std::string_view sql, std::string& tail, bool& readOnly) {
        try {
            cloudsim::Statement s = db_->Prepare(sql);
            tail = s.Tail();
            readOnly = sqlite3_stmt_readonly(s.Handle()) != 0;
            return true;
        } catch (const cloudsim::SqliteError&) {
            return false;
        }
    }

private:
    std::unique_ptr<cloudsim::Database> db_;
};

Oracle& TheOracle() {
    static Oracle oracle;
    return oracle;
}

// True when the statement translates.
bool CheckStatement(std::string_view sql) {
    std::vector<std::string> asked;
    cloudsim::TranslatedSql t;
    try {
        t = cloudsim::TranslateStatement(sql, [&](const std::string& database) {
            std::string schema = Oracle::Schema(database);
            asked.push_back(database);
            return schema;
        });
    } catch (const DialectError&) {
        return false;
    }
    // Every database named went through the resolver, and is listed once.
    std::set<std::string> listed;
    for (const std::string& d : t.databases) {
        Check(listed.insert(d).second);
        Check(std::find(asked.begin(), asked.end(), d) != asked.end());
    }
    for (const std::string& d : asked)
        Check(listed.count(d) == 1);

    // The translation reads back as tokens, none of them a statement end.
    std::vector<SqlToken> again;
    try {
        again = cloudsim::Tokenize(t.text);
    } catch (const DialectError&) {
        Check(false);
    }
    for (const SqlToken& token : again)
        Check(!(token.kind == TokenKind::kPunct && token.text == ";"));

    // SQLite stops reading at a NUL by its own rule; the services refuse what it leaves.
    if (t.text.find('\0') != std::string::npos) return true;
    // No semicolon, as SQLite reads the text, ends a statement: it sits in a literal or name.
    for (std::size_t at = t.text.find(';'); at != std::string::npos; at = t.text.find(';', at + 1))
        Check(sqlite3_complete(t.text.substr(0, at + 1).c_str()) == 0);
    std::string tail;
    bool readOnly = false;
    if (TheOracle().Compile(t.text, tail, readOnly)) {
        Check(IsBlank(tail));
        if (t.verb == "SELECT") Check(readOnly);
    }
    // As the data service pages it: the statement cannot leave its parentheses.
    if (t.verb == "SELECT" &&
        TheOracle().Compile("SELECT *, COUNT(*) OVER () AS \"TR\" FROM (" + t.text + ") LIMIT 1",
                            tail, readOnly)) {
        Check(IsBlank(tail));
        Check(readOnly);
    }
    return true;
}

// True when the ordering translates.
bool CheckOrderBy(std::string_view text) {
    std::string order;
    try {
        order = cloudsim::TranslateOrderBy(text);
    } catch (const DialectError&) {
        return false;
    }
    std::vector<SqlToken> tokens;
    try {
        tokens = cloudsim::Tokenize(order);
    } catch (const DialectError&) {
        Check(false);
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SqlToken& t = tokens[i];
        if (t.kind == TokenKind::kWord && t.text == "getdate") {
            Check(i + 2 < tokens.size() && tokens[i + 1].text == "(" && tokens[i + 2].text == ")");
            i += 2;
            continue;
        }
        Check((t.kind == TokenKind::kQuoted && t.text[0] == '"') ||
              (t.kind == TokenKind::kWord && (t.text == "ASC" || t.text == "DESC")) ||
              (t.kind == TokenKind::kPunct && (t.text == "," || t.text == ".")) ||
              (t.kind == TokenKind::kSpace && t.text == " "));
    }
    // Already in its final form: a second pass changes nothing.
    Check(cloudsim::TranslateOrderBy(order) == order);
    if (order.empty() || order.find('\0') != std::string::npos) return true;
    std::string tail;
    bool readOnly = false;
    if (TheOracle().Compile("SELECT * FROM t ORDER BY " + order + " LIMIT 1", tail, readOnly))
        Check(IsBlank(tail) && readOnly);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    // An exact-size copy, so that the sanitizer sees any read past the text.
    const std::vector<char> input(data, data + size);
    const std::string_view sql(input.data(), input.size());

    bool lexed = true;
    try {
        CheckTokens(sql, cloudsim::Tokenize(sql));
    } catch (const DialectError&) {
        lexed = false;  // an unterminated literal, bracket or comment
    }
    const bool statement = CheckStatement(sql);
    const bool order = CheckOrderBy(sql);
    Check(lexed || (!statement && !order));
    return 0;
}
