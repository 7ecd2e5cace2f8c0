#pragma once

#include <string>

namespace qv::test {

// Standard Base64 back to bytes; stops at the first "=".
std::string Base64Decode(const std::string& text);

}  // namespace qv::test
