#pragma once

// Partner passwords as salted PBKDF2-SHA256 hashes, and random tokens, of which only a
// SHA-256 digest is kept.

#include <string>
#include <string_view>

namespace cloudsim {

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh random salt.
std::string HashPassword(std::string_view password);
// False for a wrong password and for a record that is not in the form above.
bool VerifyPassword(std::string_view password, std::string_view record);

// 32 random bytes as 64 lower-case hex digits.
std::string NewToken();
// SHA-256 of the text, as hex: how tokens are stored and looked up.
std::string TokenDigest(std::string_view token);

// Bytes from the system's random source; throws std::runtime_error when it fails.
void FillRandom(void* buffer, std::size_t size);

}  // namespace cloudsim
