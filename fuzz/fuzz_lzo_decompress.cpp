// Decodes arbitrary blocks next to liblzo2's safe decompressor: a block decodes exactly when
// liblzo2, given exactly the stored length as room, decodes its stream to that many bytes,
// and then both give the same bytes. The input also goes through compress and decompress,
// which must give it back.
#include <lzo/lzo1x.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "transfer/nxlzo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> Ours(const Bytes& block, std::size_t n) {
    Bytes out(n);
    try {
        nx::LzoDecompressBlock(block.data(), block.size(), out.data(), out.size());
    } catch (const nx::ELzoError&) {
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> PeerDecode(const Bytes& stream, std::size_t n) {
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) std::abort();
    Bytes out(n);
    lzo_uint outLength = out.size();
    if (lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &outLength, nullptr) ==
            LZO_E_OK &&
        outLength == n) {
        return out;
    }
    return std::nullopt;
}

// liblzo2 needs the end-of-stream marker our blocks leave out. A stream cut inside an
// instruction could swallow an appended marker and still end well, so two markers of
// different shape (11 00 00, and 10 01 00 00 with its length zero-extended) must both decode
// to the same bytes. A stream that already ends in a marker is tried as it is.
std::optional<Bytes> Peer(const Bytes& stream, std::size_t n) {
    if (auto asIs = PeerDecode(stream, n)) return asIs;
    Bytes first = stream, second = stream;
    first.insert(first.end(), {0x11, 0x00, 0x00});
    second.insert(second.end(), {0x10, 0x01, 0x00, 0x00});
    std::optional<Bytes> a = PeerDecode(first, n), b = PeerDecode(second, n);
    if (a && b && *a == *b) return a;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the block.
    const Bytes block(data, data + size);

    const Bytes again = nx::LzoDecompress(nx::LzoCompress(block));
    if (again != block) std::abort();

    std::size_t n = 0;
    try {
        n = nx::LzoStoredLength(block.data(), block.size());
    } catch (const nx::ELzoError&) {
        return 0;
    }
    if (n > (1u << 20)) return 0;  // keep allocations small
    const std::size_t header = (block[1] & 0x80) ? 4 : 2;
    const std::optional<Bytes> ours = Ours(block, n);
    const std::optional<Bytes> peer = Peer(Bytes(block.begin() + header, block.end()), n);
    if (ours.has_value() != peer.has_value()) std::abort();
    if (ours && *ours != *peer) std::abort();
    return 0;
}
