#pragma once

// Compact JSON texts in the two escape forms the services read.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

enum class JsonEscape {
    // Pure ASCII: every character below U+0020 or above U+007F as \uXXXX (upper-case hex),
    // "/" as "\/". The service envelope is written this way.
    kAscii,
    // Only quote, backslash and control characters escaped; everything else as it is.
    kPlain,
};

// value as a JSON string literal, quotes included.
std::string JsonString(std::string_view value, JsonEscape escape);

// A compact JSON object of string members, written in the order they were added.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(JsonEscape escape) : escape_(escape) {}
    JsonObjectWriter& Add(std::string_view key, std::string_view value);
    std::string Text() const;

private:
    JsonEscape escape_;
    std::vector<std::pair<std::string, std::string>> members_;
};

// True when text parses as one JSON value (object, array, string, number, true, false, null).
bool IsJsonText(std::string_view text);

// Deeper replies are refused before they are parsed: each level costs a node, and nothing a
// service sends nests this far.
inline constexpr int kMaxJsonDepth = 256;

enum class JsonParse { kOk, kNotJson, kTooDeep };

// Parses a reply, first making sure it nests no deeper than kMaxJsonDepth.
JsonParse ParseJsonReply(std::string_view text, nlohmann::json& out);

// A member of a reply object as text: strings as they are, other values as written, a missing
// member, a null or a non-object as empty.
std::string JsonMemberText(const nlohmann::json& object, const char* name);

// What went wrong with a reply from the server at url, as one sentence that is never empty.
std::string JsonReplyError(JsonParse problem, const std::string& url);

}  // namespace service
