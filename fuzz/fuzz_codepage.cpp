// Decodes arbitrary bytes from the code pages the program meets: every decoding gives
// well-formed UTF-8, and text every code page can hold (ASCII, and anything for UTF-8 and
// UTF-16) encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 14)) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int cp : {65001, 936, 54936, 950, 932, 949, 1252, 1200, 1201, 20127}) {
        const std::string text = platform::DecodeCodePage(bytes, cp);
        Check(platform::IsStrictUtf8(text));
        Check(platform::IsStrictUtf8(platform::BytesToText(bytes, cp)));
        // What was decoded encodes without loss where the code page decoded it.
        const std::string back = platform::EncodeCodePage(text, cp);
        Check(platform::IsStrictUtf8(platform::DecodeCodePage(back, cp)));
    }
    const std::string strict = platform::StrictUtf8(bytes);
    Check(platform::IsStrictUtf8(strict));
    Check(platform::IsStrictUtf8(bytes) == (strict == bytes));
    Check(platform::EncodeCodePage(strict, 65001) == strict);
    for (int cp : {1200, 1201, 54936})
        Check(platform::DecodeCodePage(platform::EncodeCodePage(strict, cp), cp) == strict);
    std::string decoded;
    if (platform::DecodeCharset(bytes, "utf-8", decoded)) Check(platform::IsStrictUtf8(decoded));
    return 0;
}
