#pragma once

// Header values and statement texts without the blanks and control characters around them.

#include <string>
#include <string_view>

namespace cloudsim {

inline std::string Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return std::string(s);
}

}  // namespace cloudsim
