// Reads arbitrary reply bodies under arbitrary Content-Type values, as the client does with
// whatever a server sends. The first byte splits the input into the header value and the body.
// Whatever comes back must be valid UTF-8; a body that already is comes back unchanged; under
// a declared ISO-8859-1 (which maps every byte) a body that is not UTF-8 comes back as exactly
// its Latin-1 reading, however the header spells and quotes the name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/http_post.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Strict UTF-8 (RFC 3629), written apart from the code under test.
bool StrictUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp, min;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const std::size_t typeLength = std::min<std::size_t>(data[0], size - 1);
    const std::string contentType(reinterpret_cast<const char*>(data + 1), typeLength);
    const std::string body(reinterpret_cast<const char*>(data + 1 + typeLength),
                           size - 1 - typeLength);
    const bool utf8 = StrictUtf8(body);

    const std::string text = service::ResponseText(body, contentType);
    Check(StrictUtf8(text));
    if (utf8) Check(text == body);

    static const char* const kLatin1[] = {
        "text/plain; charset=iso-8859-1",
        "application/json;charset=ISO-8859-1",
        "text/html; Charset=\"iso-8859-1\"; q=1",
        "text/plain; CHARSET= latin1 ",
    };
    const std::string latin1 = service::ResponseText(body, kLatin1[data[0] % 4]);
    Check(latin1 == (utf8 ? body : Latin1ToUtf8(body)));
    return 0;
}
