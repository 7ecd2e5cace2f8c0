#pragma once

// LZO1X-1 block codec. A compressed block is a little-endian length header (2 bytes for
// inputs below 32,768 bytes, 4 bytes from there on) followed by an LZO1X stream without an
// end-of-stream marker: the stream ends where the block ends.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transfer/nxexception.h"

namespace nx {

// Raised by the decompressor for a block it cannot decode safely (truncated, corrupt,
// crafted) and by the compressor for an input longer than the header can describe.
NX_DECLARE_EXCEPTION(ELzoError, Exception);

// Largest input the length header can describe.
inline constexpr std::size_t kLzoMaxInput = 0x7FFFFFFF;

// Room the compressor's output needs for an input of n bytes: n + n / 8 + 71.
std::size_t LzoCompressBound(std::size_t n);

// Compresses n bytes of src into dst, which holds at least LzoCompressBound(n) bytes.
// Returns the length of the block written.
std::size_t LzoCompressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);

// The uncompressed length stored in a block's header. Raises ELzoError when the block is too
// short to hold its header.
std::size_t LzoStoredLength(const std::uint8_t* block, std::size_t blockLength);

// Decompresses a whole block into dst, which holds dstCapacity bytes (size it with
// LzoStoredLength). Returns the stored length. Reads nothing outside the block and writes
// nothing outside dst[0, stored length); raises ELzoError for any block that does not decode
// to exactly the stored length.
std::size_t LzoDecompressBlock(const std::uint8_t* block, std::size_t blockLength,
                               std::uint8_t* dst, std::size_t dstCapacity);

struct LzoCoreResult {
    std::size_t leftOver;  // input bytes at the end still to be written as the final literal run
    std::size_t written;   // stream bytes written to dst
};

// The LZO1X-1 compression loop for n > 13 bytes: writes the stream up to the last match.
// dst holds at least LzoCompressBound(n) - 4 bytes; bytes past the stream may be overwritten.
LzoCoreResult LzoCompressCore(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);

// Conveniences over the block functions.
std::vector<std::uint8_t> LzoCompress(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> LzoDecompress(std::span<const std::uint8_t> block);

}  // namespace nx
