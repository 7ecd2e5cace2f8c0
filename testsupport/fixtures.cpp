/*
 * Resolves test data paths under the directory named by QV_FIXTURES_DIR and reads such files whole
 * as raw bytes.
 */
#include "testsupport/fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qv::test {

std::filesystem::path FixturePath(const std::string& relative) {
    return std::filesystem::path(QV_FIXTURES_DIR) / relative;
}

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Unlike ReadFile in files.cpp, a file that cannot be opened throws instead of yielding empty
    // data.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qv::test
