// Unscrambles arbitrary text. The answer is checked, not only survival: a text is refused
// exactly when it is not empty and is not an even number (four or more) of hexadecimal
// digits; the case of the digits does not matter; and what comes back (when it holds no zero
// byte, which the format cannot carry) scrambles and unscrambles to itself.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "transfer/NXFish.h"
#include "transfer/nxcommon.h"

namespace {

std::optional<std::string> Unscramble(const std::string& scrambled, const std::string& key) {
    try {
        return nx::UnscrambleString(scrambled, key);
    } catch (const nx::EConvertError&) {
        return std::nullopt;
    }
}

bool WellFormed(const std::string& s) {
    if (s.empty()) return true;
    return s.size() >= 4 && s.size() % 2 == 0 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(c & 0xFF) != 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 16, size - 2);
    const std::uint8_t seed = data[1];
    const std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
    const std::string scrambled(reinterpret_cast<const char*>(data + 2 + keyLength),
                                size - 2 - keyLength);

    const std::optional<std::string> text = Unscramble(scrambled, key);
    if (text.has_value() != WellFormed(scrambled)) std::abort();
    if (!text) return 0;

    std::string lower = scrambled, upper = scrambled;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c & 0xFF)); });
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c & 0xFF)); });
    if (Unscramble(lower, key) != text || Unscramble(upper, key) != text) std::abort();

    if (text->find('\0') != std::string::npos) return 0;
    const std::string again = nx::ScrambleString(*text, key, seed);
    if (!WellFormed(again) || again.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        std::abort();
    if (Unscramble(again, key) != text) std::abort();
    return 0;
}
