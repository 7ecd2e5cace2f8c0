#pragma once

#include <string>

namespace qv::test {

// zlib's deflate with the given window bits: 31 writes the gzip wrapper (as the data service
// sends data sets), 15 the plain zlib form.
std::string Deflate(const std::string& data, int windowBits = 31);

}  // namespace qv::test
