#include "service/json_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "service/transfer_error.h"

namespace service {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", unit & 0xFFFF);
    out += buf;
}

// Next code point of UTF-8 text; an invalid byte reads as U+FFFD and is skipped alone.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 0) {
        ++i;
        return c;
    }
    if (n == 9 || i + n >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += n + 1;
    return cp;
}

}  // namespace

std::string JsonString(std::string_view value, JsonEscape escape) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            AppendUnicodeEscape(out, c);
            ++i;
        } else if (escape == JsonEscape::kPlain) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '/') {
            out += "\\/";
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            char32_t cp = NextCodePoint(value, i);
            if (cp > 0xFFFF) {  // as UTF-16 surrogates, one escape each
                cp -= 0x10000;
                AppendUnicodeEscape(out, 0xD800 + (cp >> 10));
                AppendUnicodeEscape(out, 0xDC00 + (cp & 0x3FF));
            } else {
                AppendUnicodeEscape(out, cp);
            }
        }
    }
    out += '"';
    return out;
}

JsonObjectWriter& JsonObjectWriter::Add(std::string_view key, std::string_view value) {
    members_.emplace_back(key, value);
    return *this;
}

std::string JsonObjectWriter::Text() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ',';
        out += JsonString(members_[i].first, escape_);
        out += ':';
        out += JsonString(members_[i].second, escape_);
    }
    out += '}';
    return out;
}

namespace {

// The parser stops at a NUL byte as at the end of the text, so "{}\0anything" would pass.
bool HoldsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

bool IsJsonText(std::string_view text) {
    if (HoldsNul(text)) return false;
    try {
        return nlohmann::json::accept(text);
    } catch (...) {
        return false;
    }
}

namespace {

// Brackets outside strings; a malformed text is left for the parser to refuse.
bool NestsWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

JsonParse ParseJsonReply(std::string_view text, nlohmann::json& out) {
    if (HoldsNul(text)) return JsonParse::kNotJson;
    if (!NestsWithin(text, kMaxJsonDepth)) return JsonParse::kTooDeep;
    out = nlohmann::json::parse(text, nullptr, false);
    return out.is_discarded() ? JsonParse::kNotJson : JsonParse::kOk;
}

std::string JsonMemberText(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::string JsonReplyError(JsonParse problem, const std::string& url) {
    const std::string address = ServerAddress(url);
    const std::string lead = address.empty() ? "服务器" : "服务器 " + address + " ";
    switch (problem) {
        case JsonParse::kTooDeep:
            return lead + "的应答嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层";
        case JsonParse::kNotJson:
            return lead + "的应答不是正确的 JSON";
        case JsonParse::kOk:
            break;
    }
    return lead + "的应答无法读取";
}

}  // namespace service
