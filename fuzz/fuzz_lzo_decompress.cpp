// Decompresses arbitrary blocks: any input must decode or raise ELzoError, never touch memory
// outside the block or the destination. Blocks that decode must re-compress and round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transfer/nxlzo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the block.
    std::vector<std::uint8_t> block(data, data + size);
    std::vector<std::uint8_t> out;
    try {
        std::size_t n = nx::LzoStoredLength(block.data(), block.size());
        if (n > (1u << 22)) return 0;  // keep allocations small
        out.resize(n);
        nx::LzoDecompressBlock(block.data(), block.size(), out.data(), out.size());
    } catch (const nx::ELzoError&) {
        return 0;
    }
    if (nx::LzoDecompress(nx::LzoCompress(out)) != out) std::abort();
    return 0;
}
