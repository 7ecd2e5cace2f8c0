#pragma once

#include <string>
#include <string_view>

namespace service {

// value as an SQL string literal: in single quotes, every embedded single quote doubled.
// Every value a user typed or a reply delivered enters statements through here.
std::string SqlLiteral(std::string_view value);

// Database names taken from server data go into statements unquoted; only names of ASCII
// letters, digits and underscores are accepted there.
bool IsSafeSqlName(std::string_view name);

}  // namespace service
