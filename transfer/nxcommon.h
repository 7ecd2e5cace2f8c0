#pragma once

// Pieces the transfer library shares: the keyed string scrambler behind scrambled-string goods,
// and the table of HTTP status texts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nx {

// The key the scrambler uses when it is given an empty one. Setting an empty key raises
// std::invalid_argument: the scrambler needs at least one key byte.
std::string ScrambleFallbackKey();
void SetScrambleFallbackKey(std::string key);

// Scrambles text into upper-case hexadecimal pairs: a random seed pair, then one pair per byte
// of the text in code page 936. Light obfuscation, not a cipher. Empty text gives empty text;
// an empty key stands for the fallback key.
std::string ScrambleString(std::string_view text, std::string_view key);

// The same with the seed given, so that a scrambled text can be reproduced.
std::string ScrambleString(std::string_view text, std::string_view key, std::uint8_t seed);

// Reverses ScrambleString. Digits of either case are accepted. Raises EConvertError for a pair
// that is not hexadecimal, for a character left over at the end (half a pair) and for a
// non-empty input without a complete pair after the seed. A wrong key gives other text.
std::string UnscrambleString(std::string_view scrambled, std::string_view key);

struct THttpErrorRecord {
    std::int32_t ErrCode;
    std::string_view ErrText;
};

using THttpErrorRecords = std::array<THttpErrorRecord, 40>;

// HTTP status codes with their English texts, in code order.
extern const THttpErrorRecords HttpErrors;

}  // namespace nx
