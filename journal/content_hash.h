#pragma once

// What tells one import file from another: the SHA-256 of its bytes.

#include <string>
#include <string_view>

namespace journal {

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string ContentHash(std::string_view bytes);

}  // namespace journal
