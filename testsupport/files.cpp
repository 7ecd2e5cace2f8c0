/*
 * Whole-file binary read and write plus small text helpers for counting lines and parsing hex.
 */
#include "testsupport/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qv::test {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so the result is empty rather than an
    // error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::size_t LineCount(const std::string& text) {
    // Only '\n' is counted, so a last line without one is missed: "a\nb" gives 1.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // Two characters make one byte and single blanks are skipped; the i + 1 bound drops a trailing
    // lone digit, so "0A 1" gives {0x0A}.
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

}  // namespace qv::test
