// Unscrambles arbitrary text: any input must give text or raise EConvertError. Whatever comes
// back (when it holds no zero byte, which the format cannot carry) must survive a round trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/NXFish.h"
#include "transfer/nxcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 16, size - 2);
    const std::uint8_t seed = data[1];
    const std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
    const std::string scrambled(reinterpret_cast<const char*>(data + 2 + keyLength),
                                size - 2 - keyLength);
    std::string text;
    try {
        text = nx::UnscrambleString(scrambled, key);
    } catch (const nx::EConvertError&) {
        return 0;
    }
    if (text.find('\0') != std::string::npos) return 0;
    if (nx::UnscrambleString(nx::ScrambleString(text, key, seed), key) != text) std::abort();
    return 0;
}
