#include "cloudsim/sql_dialect.h"

#include <algorithm>
#include <cctype>

namespace cloudsim {
namespace {

bool IsWordStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c == '@' || c == '#' || c >= 0x80;
}

bool IsWordChar(unsigned char c) {
    return IsWordStart(c) || std::isdigit(c) || c == '$';
}

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool IsWord(const SqlToken& t, std::string_view upperWord) {
    return t.kind == TokenKind::kWord && Upper(t.text) == upperWord;
}

bool IsPunct(const SqlToken& t, std::string_view p) {
    return t.kind == TokenKind::kPunct && t.text == p;
}

bool IsNamePart(const SqlToken& t) {
    return t.kind == TokenKind::kWord || t.kind == TokenKind::kBracket ||
           t.kind == TokenKind::kQuoted;
}

// Reads a delimited token starting at pos (the opening character); a doubled closing
// character stands for itself.
std::size_t ReadDelimited(std::string_view sql, std::size_t pos, char close, std::string& value,
                          const char* what) {
    value.clear();
    std::size_t i = pos + 1;
    for (;;) {
        if (i >= sql.size()) throw DialectError(std::string("语句不完整：") + what + "没有结束");
        if (sql[i] == close) {
            if (i + 1 < sql.size() && sql[i + 1] == close) {
                value += close;
                i += 2;
                continue;
            }
            return i + 1;
        }
        value += sql[i++];
    }
}

// Index of the next token that is not blank, or tokens.size().
std::size_t NextSignificant(const std::vector<SqlToken>& tokens, std::size_t i) {
    while (i < tokens.size() && tokens[i].kind == TokenKind::kSpace)
        ++i;
    return i;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
    std::string r = "\"";
    for (char c : name) {
        if (c == '"') r += '"';
        r += c;
    }
    r += '"';
    return r;
}

std::vector<SqlToken> Tokenize(std::string_view sql) {
    std::vector<SqlToken> tokens;
    std::size_t i = 0;
    auto push = [&](TokenKind kind, std::size_t start, std::size_t end, std::string value = {}) {
        tokens.push_back({kind, std::string(sql.substr(start, end - start)), std::move(value)});
    };
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        const std::size_t start = i;
        if (std::isspace(c)) {
            while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
                ++i;
            push(TokenKind::kSpace, start, i);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n')
                ++i;
            push(TokenKind::kSpace, start, i);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            if (end == std::string_view::npos) throw DialectError("语句不完整：注释没有结束");
            i = end + 2;
            push(TokenKind::kSpace, start, i);
        } else if (c == '\'' ||
                   ((c == 'N' || c == 'n') && i + 1 < sql.size() && sql[i + 1] == '\'')) {
            std::string value;
            i = ReadDelimited(sql, c == '\'' ? i : i + 1, '\'', value, "字符串");
            push(TokenKind::kString, start, i, std::move(value));
        } else if (c == '[') {
            std::string value;
            i = ReadDelimited(sql, i, ']', value, "方括号");
            push(TokenKind::kBracket, start, i, std::move(value));
        } else if (c == '"') {
            std::string value;
            i = ReadDelimited(sql, i, '"', value, "引号");
            push(TokenKind::kQuoted, start, i, std::move(value));
        } else if (std::isdigit(c) || (c == '.' && i + 1 < sql.size() &&
                                       std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            while (i < sql.size() &&
                   (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.'))
                ++i;
            if (i < sql.size() && (sql[i] == 'e' || sql[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < sql.size() && (sql[j] == '+' || sql[j] == '-')) ++j;
                if (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) {
                    i = j;
                    while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])))
                        ++i;
                }
            }
            push(TokenKind::kNumber, start, i);
        } else if (IsWordStart(c)) {
            while (i < sql.size() && IsWordChar(static_cast<unsigned char>(sql[i])))
                ++i;
            push(TokenKind::kWord, start, i, std::string(sql.substr(start, i - start)));
        } else {
            static constexpr std::string_view kPairs[] = {
                "<=", ">=", "<>", "!=", "||", "==", "!<", "!>"};
            std::size_t len = 1;
            for (std::string_view p : kPairs)
                if (sql.substr(i, 2) == p) len = 2;
            i += len;
            push(TokenKind::kPunct, start, i);
        }
    }
    return tokens;
}

TranslatedSql TranslateStatement(std::string_view sql, const SchemaResolver& resolve) {
    const std::vector<SqlToken> tokens = Tokenize(sql);
    TranslatedSql out;
    // One pending TOP value per open parenthesis level (level 0 = the statement).
    std::vector<std::string> pendingLimit(1);
    bool ended = false;
    std::string previousWord;  // upper-case text of the last significant word
    auto noteDatabase = [&](const std::string& db) {
        if (std::find(out.databases.begin(), out.databases.end(), db) == out.databases.end())
            out.databases.push_back(db);
    };

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SqlToken& t = tokens[i];
        if (t.kind == TokenKind::kSpace) {
            if (out.text.empty() || out.text.back() != ' ') out.text += ' ';
            continue;
        }
        if (ended) throw DialectError("只能执行一条语句");
        if (out.verb.empty() && t.kind == TokenKind::kWord) out.verb = Upper(t.text);

        if (IsPunct(t, ";")) {
            if (pendingLimit.size() != 1) throw DialectError("语句括号不匹配");
            ended = true;
            continue;
        }
        if (IsPunct(t, "(")) {
            pendingLimit.emplace_back();
            out.text += '(';
            previousWord.clear();
            continue;
        }
        if (IsPunct(t, ")")) {
            if (pendingLimit.size() == 1) throw DialectError("语句括号不匹配");
            if (!pendingLimit.back().empty()) out.text += " LIMIT " + pendingLimit.back();
            pendingLimit.pop_back();
            out.text += ')';
            previousWord.clear();
            continue;
        }
        if (IsWord(t, "TOP") &&
            (previousWord == "SELECT" || previousWord == "DISTINCT" || previousWord == "ALL")) {
            std::size_t j = NextSignificant(tokens, i + 1);
            bool paren = j < tokens.size() && IsPunct(tokens[j], "(");
            if (paren) j = NextSignificant(tokens, j + 1);
            if (j >= tokens.size() || tokens[j].kind != TokenKind::kNumber ||
                tokens[j].text.find_first_not_of("0123456789") != std::string::npos)
                throw DialectError("TOP 后面必须是整数");
            if (!pendingLimit.back().empty()) throw DialectError("一个查询只能有一个 TOP");
            pendingLimit.back() = tokens[j].text;
            if (paren) {
                j = NextSignificant(tokens, j + 1);
                if (j >= tokens.size() || !IsPunct(tokens[j], ")"))
                    throw DialectError("TOP 后面必须是整数");
            }
            i = j;
            if (i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::kSpace) ++i;
            previousWord = "TOP";
            continue;
        }
        if (t.kind == TokenKind::kString) {
            out.text += t.text[0] == '\'' ? t.text : t.text.substr(1);  // N'x' is 'x'
            previousWord.clear();
            continue;
        }
        if (!IsNamePart(t)) {
            // SQLite reads a backquoted name, or a parameter with a parenthesised suffix, past
            // the literals read here, so a ";" inside one of those would end its statement.
            if (IsPunct(t, "`") || IsPunct(t, "$") || IsPunct(t, ":"))
                throw DialectError("不支持的符号：" + t.text);
            out.text += t.text;
            previousWord.clear();
            continue;
        }

        // A name of one or more parts separated by dots; "db..table" has an empty part.
        std::vector<const SqlToken*> parts{&t};
        std::size_t j = i;
        while (j + 1 < tokens.size() && IsPunct(tokens[j + 1], ".")) {
            if (j + 2 < tokens.size() && IsNamePart(tokens[j + 2])) {
                parts.push_back(&tokens[j + 2]);
                j += 2;
            } else if (j + 2 < tokens.size() && IsPunct(tokens[j + 2], ".") &&
                       j + 3 < tokens.size() && IsNamePart(tokens[j + 3])) {
                parts.push_back(nullptr);  // the schema left out
                parts.push_back(&tokens[j + 3]);
                j += 3;
            } else {
                break;
            }
        }
        auto partName = [](const SqlToken* p) -> std::string {
            if (!p) return {};
            return p->kind == TokenKind::kWord ? p->text : p->value;
        };
        if (parts.size() == 1) {
            if (t.kind == TokenKind::kWord) {
                // "@x" and "#x" are parameters to SQLite, even inside a word; see above.
                if (t.text.find_first_of("@#") != std::string::npos)
                    throw DialectError("不支持的变量：" + t.text);
                const std::string word = Upper(t.text);
                const std::size_t next = NextSignificant(tokens, i + 1);
                if (word == "ISNULL" && next < tokens.size() && IsPunct(tokens[next], "(")) {
                    out.text += "ifnull";
                } else {
                    out.text += t.text;
                }
                previousWord = word;
            } else {
                out.text += QuoteIdentifier(t.value);
                previousWord.clear();
            }
        } else if (parts.size() == 2) {
            const std::string first = partName(parts[0]);
            if (Upper(first) == "DBO") {
                out.text += QuoteIdentifier(partName(parts[1]));
            } else {
                out.text += QuoteIdentifier(first) + "." + QuoteIdentifier(partName(parts[1]));
            }
            previousWord.clear();
        } else if (parts.size() == 3) {
            const std::string db = partName(parts[0]);
            if (db.empty()) throw DialectError("数据库名不能为空");
            const std::string schema = resolve(db);
            noteDatabase(db);
            out.text += QuoteIdentifier(schema) + "." + QuoteIdentifier(partName(parts[2]));
            previousWord.clear();
        } else {
            throw DialectError("不支持的对象名：" + t.text);
        }
        i = j;
    }
    if (pendingLimit.size() != 1) throw DialectError("语句括号不匹配");
    if (!pendingLimit.back().empty()) out.text += " LIMIT " + pendingLimit.back();
    return out;
}

std::string TranslateOrderBy(std::string_view orderBy) {
    const std::vector<SqlToken> tokens = Tokenize(orderBy);
    std::string out;
    std::size_t i = NextSignificant(tokens, 0);
    if (i >= tokens.size()) return out;
    auto refuse = [] { throw DialectError("排序字段不正确"); };
    for (;;) {
        if (i >= tokens.size()) refuse();
        std::string item;
        if (IsWord(tokens[i], "GETDATE")) {
            std::size_t a = NextSignificant(tokens, i + 1);
            std::size_t b = a < tokens.size() ? NextSignificant(tokens, a + 1) : a;
            if (b >= tokens.size() || !IsPunct(tokens[a], "(") || !IsPunct(tokens[b], ")"))
                refuse();
            item = "getdate()";
            i = b + 1;
        } else {
            for (;;) {
                if (i >= tokens.size() || !IsNamePart(tokens[i])) refuse();
                const SqlToken& p = tokens[i];
                const std::string upper = Upper(p.text);
                if (p.kind == TokenKind::kWord && (upper == "ASC" || upper == "DESC")) refuse();
                item += QuoteIdentifier(p.kind == TokenKind::kWord ? p.text : p.value);
                ++i;
                if (i < tokens.size() && IsPunct(tokens[i], ".")) {
                    item += '.';
                    ++i;
                    continue;
                }
                break;
            }
        }
        i = NextSignificant(tokens, i);
        if (i < tokens.size() && (IsWord(tokens[i], "ASC") || IsWord(tokens[i], "DESC"))) {
            item += ' ' + Upper(tokens[i].text);
            i = NextSignificant(tokens, i + 1);
        }
        out += out.empty() ? item : ", " + item;
        if (i >= tokens.size()) break;
        if (!IsPunct(tokens[i], ",")) refuse();
        i = NextSignificant(tokens, i + 1);
    }
    return out;
}

}  // namespace cloudsim
