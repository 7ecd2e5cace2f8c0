#include "platform/escaped_text.h"

#include <cstdio>

namespace platform {
namespace {

// Length of the UTF-8 sequence at s[i] and its code point; 0 when it is not one.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // The mask 0x7f >> n keeps only the payload bits of the lead byte. For "é" (c3 a9): n=2 and
    // cp=0xc3&0x1f=0x03; the loop then gives (0x03<<6)|0x29=0xe9.
    cp = n == 1 ? b : b & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3f);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (c0 80 decodes to 0, below kMin[2]=0x80), values past U+10FFFF and
    // UTF-16 surrogates.
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

bool IsInvisibleControl(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
           (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string EscapeControls(std::string_view text, EscapeOptions options) {
    std::string out;
    out.reserve(text.size());
    char buf[16];
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = DecodeUtf8(text, i, cp);
        const bool layout = options.keepLayout && (cp == '\n' || cp == '\t');
        // n is tested first because cp may hold a partial value when decoding fails.
        if (n == 0 || ((cp < 0x20 || cp == 0x7f) && !layout) ||
            (options.escapeBackslash && cp == '\\')) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += buf;
            // Only one byte is consumed, so each following byte of a broken sequence is checked
            // again on its own.
            ++i;
            continue;
        }
        if (IsInvisibleControl(cp)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace platform
