#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// Whole file as a byte string; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);
std::size_t LineCount(const std::string& text);

// "0A 1b ff" (blanks optional) to bytes.
std::vector<std::uint8_t> FromHex(const std::string& hex);

}  // namespace qv::test
