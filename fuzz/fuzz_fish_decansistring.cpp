// Decrypts arbitrary text forms with a fixed key, as the parcel's encrypted-string goods do:
// any input must give bytes or raise the cipher's own errors, never touch memory outside the
// input or the output. What comes back must agree with the raw path and survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/NXFish.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

nx::TNXFish& Keyed(nx::TNXFish& fish, nx::TStringMode sm) {
    fish.InitialiseString("qvreg parcel key");
    fish.SetStringMode(sm);
    return fish;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    // An exact-size copy, so that the sanitizer sees any read past the input.
    const Bytes text(data, data + size);
    // ECB keeps no state between calls, so one keying serves every input.
    static nx::TNXFish fishObject, rawObject;
    static nx::TNXFish& fish = Keyed(fishObject, nx::TStringMode::smEncode);
    static nx::TNXFish& raw = Keyed(rawObject, nx::TStringMode::smNormal);

    Bytes plain = {0xAB};  // an empty input must leave this as it is
    try {
        fish.DecAnsiString(text, plain);
    } catch (const nx::EConvertError&) {
        return 0;
    } catch (const nx::EKeyError&) {
        return 0;
    } catch (const nx::ERangeError&) {
        if (!plain.empty()) std::abort();  // no half-decrypted bytes handed back
        return 0;
    }
    if (text.empty()) {
        if (plain != Bytes{0xAB}) std::abort();
        return 0;
    }

    // The same cipher bytes through the raw path give the same result.
    const Bytes cipher = nx::FishTextDecode(text);
    Bytes again;
    raw.DecAnsiString(cipher, again);
    if (again != plain || plain.size() > cipher.size()) std::abort();

    if (plain.empty()) return 0;
    Bytes encrypted, back;
    fish.EncAnsiString(plain, encrypted);
    fish.DecAnsiString(encrypted, back);
    if (back != plain) std::abort();
    return 0;
}
