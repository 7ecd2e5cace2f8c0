#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// Path of a file under testdata/, e.g. FixturePath("datapacket/country.cds").
std::filesystem::path FixturePath(const std::string& relative);

// Whole contents of a file; throws std::runtime_error when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path);

}  // namespace qv::test
