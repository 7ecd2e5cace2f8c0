/*
 * Builds SQL text: SqlLiteral wraps a value in single quotes and doubles each quote inside it, and
 * IsSafeSqlName accepts only 1 to 128 ASCII letters, digits or underscores.
 */
#include "service/sql_text.h"

namespace service {

std::string SqlLiteral(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        // Example: it's becomes 'it''s'.
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

bool IsSafeSqlName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (char c : name) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace service
