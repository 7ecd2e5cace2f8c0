#pragma once

// The services' SQL dialect (bracketed two- and three-part names, getdate(), isnull, TOP n)
// turned into SQLite, token by token, so that string literals and bracketed names are never
// rewritten.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cloudsim {

// A statement that cannot be taken; what() is the Chinese text the reply's "msg" carries.
class DialectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TokenKind {
    kSpace,    // blanks and comments
    kWord,     // identifiers and keywords
    kBracket,  // [name]
    kQuoted,   // "name"
    kString,   // 'text' (N'text' too)
    kNumber,
    kPunct,
};

struct SqlToken {
    TokenKind kind;
    std::string text;  // as written
    // The name inside brackets or quotes, the text inside a string literal.
    std::string value;
};

// Splits a statement into tokens. Throws DialectError for an unterminated literal, bracket
// or comment.
std::vector<SqlToken> Tokenize(std::string_view sql);

// Maps a database name of a three-part name onto the schema that holds it on this host
// ("main", an attached name, or "temp"); throws DialectError for a database the host lacks.
using SchemaResolver = std::function<std::string(const std::string& database)>;

struct TranslatedSql {
    std::string text;                    // SQLite form
    std::string verb;                    // first keyword, upper case: "SELECT", "UPDATE", ...
    std::vector<std::string> databases;  // every database a three-part name named, once each
};

// Translates one statement. Two-part names "dbo.t" lose the schema, three-part names become
// schema.table through resolve, "TOP n" becomes "LIMIT n" at the end of its SELECT,
// isnull( becomes ifnull(, N'x' becomes 'x'. getdate() stays: the host provides it. A second
// statement after ";" is refused.
TranslatedSql TranslateStatement(std::string_view sql, const SchemaResolver& resolve);

// An ordering as the data service receives it ("creat_time desc", "[a],b asc", "getdate()")
// in SQLite form; only names, ASC/DESC, commas and getdate() are taken.
std::string TranslateOrderBy(std::string_view orderBy);

// A name quoted as an SQLite identifier.
std::string QuoteIdentifier(std::string_view name);

}  // namespace cloudsim
