#include "cloudsim/credentials.h"

#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace cloudsim {
namespace {

constexpr unsigned kIterations = 100000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Hex(const std::uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string r;
    r.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        r += kDigits[p[i] >> 4];
        r += kDigits[p[i] & 15];
    }
    return r;
}

bool Unhex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

void Derive(std::string_view password, unsigned iterations, const std::vector<std::uint8_t>& salt,
            std::uint8_t* out) {
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()),
                       iterations, salt.size(), salt.data(), kHashBytes, out);
}

}  // namespace

void FillRandom(void* buffer, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = getrandom(p, size, 0);
        if (n <= 0) throw std::runtime_error("no random bytes from the system");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string HashPassword(std::string_view password) {
    std::vector<std::uint8_t> salt(kSaltBytes);
    FillRandom(salt.data(), salt.size());
    std::uint8_t hash[kHashBytes];
    Derive(password, kIterations, salt, hash);
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + Hex(salt.data(), salt.size()) +
           "$" + Hex(hash, kHashBytes);
}

bool VerifyPassword(std::string_view password, std::string_view record) {
    constexpr std::string_view kPrefix = "pbkdf2-sha256$";
    if (record.substr(0, kPrefix.size()) != kPrefix) return false;
    record.remove_prefix(kPrefix.size());
    const std::size_t a = record.find('$');
    const std::size_t b = a == std::string_view::npos ? a : record.find('$', a + 1);
    if (b == std::string_view::npos) return false;
    unsigned iterations = 0;
    for (char c : record.substr(0, a)) {
        if (c < '0' || c > '9' || iterations > 10000000) return false;
        iterations = iterations * 10 + static_cast<unsigned>(c - '0');
    }
    std::vector<std::uint8_t> salt, expected;
    if (iterations == 0 || !Unhex(record.substr(a + 1, b - a - 1), salt) ||
        !Unhex(record.substr(b + 1), expected) || expected.size() != kHashBytes)
        return false;
    std::uint8_t hash[kHashBytes];
    Derive(password, iterations, salt, hash);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < kHashBytes; ++i)
        diff |= static_cast<std::uint8_t>(hash[i] ^ expected[i]);
    return diff == 0;
}

std::string NewToken() {
    std::uint8_t bytes[32];
    FillRandom(bytes, sizeof bytes);
    return Hex(bytes, sizeof bytes);
}

std::string TokenDigest(std::string_view token) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, token.size(), reinterpret_cast<const std::uint8_t*>(token.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}

}  // namespace cloudsim
