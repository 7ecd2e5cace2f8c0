/*
 * Compresses a whole string with a single zlib deflate call at level 6 and memory level 8,
 * throwing std::runtime_error when setup or compression does not finish.
 */
#include "testsupport/deflate.h"

#include <zlib.h>

#include <stdexcept>

namespace qv::test {

std::string Deflate(const std::string& data, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives a worst-case output size, so one Z_FINISH call can complete; the extra 32
    // bytes are slack, and the string is trimmed to total_out afterwards.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // deflateEnd runs before this check, so the stream is released even when the exception is
    // thrown.
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace qv::test
