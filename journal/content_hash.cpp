/*
 * Hashes the bytes with Nettle's SHA-256 and spells the 32-byte digest as 64 lower-case hex
 * digits, high nibble first, so identical imports always give identical text.
 */
#include "journal/content_hash.h"

#include <nettle/sha2.h>

namespace journal {

std::string ContentHash(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

}  // namespace journal
