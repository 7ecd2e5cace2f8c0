#include "transfer/nxcommon.h"

#include <mutex>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/random.h"
#include "transfer/nxexception.h"

namespace nx {
namespace {

std::mutex gFallbackKeyMutex;
std::string gFallbackKey = "QvNxKey";

// Never empty: a non-empty text gives at least one byte.
std::string KeyBytes(std::string_view key) {
    if (key.empty()) return platform::TextToBytes(ScrambleFallbackKey(), platform::kCodePageGbk);
    return platform::TextToBytes(key, platform::kCodePageGbk);
}

void AppendHex(std::string& out, unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The pair as it may appear on one line of a message, whatever bytes it holds.
std::string Printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            AppendHex(out, u);
        }
    }
    return out;
}

unsigned ReadPair(std::string_view scrambled, std::size_t offset) {
    int high = HexDigit(scrambled[offset]);
    int low = HexDigit(scrambled[offset + 1]);
    if (high < 0 || low < 0) {
        throw EConvertError("'" + Printable(scrambled.substr(offset, 2)) + "' at offset " +
                            std::to_string(offset) + " is not a hexadecimal pair");
    }
    return static_cast<unsigned>(high * 16 + low);
}

}  // namespace

std::string ScrambleFallbackKey() {
    std::lock_guard<std::mutex> lock(gFallbackKeyMutex);
    return gFallbackKey;
}

void SetScrambleFallbackKey(std::string key) {
    if (key.empty()) throw std::invalid_argument("the scrambler's fallback key must not be empty");
    std::lock_guard<std::mutex> lock(gFallbackKeyMutex);
    gFallbackKey = std::move(key);
}

std::string ScrambleString(std::string_view text, std::string_view key) {
    if (text.empty()) return {};
    return ScrambleString(text, key, static_cast<std::uint8_t>(platform::RandomInt(256)));
}

std::string ScrambleString(std::string_view text, std::string_view key, std::uint8_t seed) {
    if (text.empty()) return {};
    const std::string bytes = platform::TextToBytes(text, platform::kCodePageGbk);
    const std::string k = KeyBytes(key);
    std::string out;
    out.reserve(2 + 2 * bytes.size());
    unsigned b = seed;
    AppendHex(out, b);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Modulo 255, not 256: the peers' scrambled texts depend on it.
        b = ((b + static_cast<unsigned char>(bytes[i])) % 255) ^
            static_cast<unsigned char>(k[i % k.size()]);
        AppendHex(out, b);
    }
    return out;
}

std::string UnscrambleString(std::string_view scrambled, std::string_view key) {
    if (scrambled.empty()) return {};
    if (scrambled.size() < 4) {
        throw EConvertError("'" + Printable(scrambled) + "' holds no pair after the seed");
    }
    // A character left over is half a pair: the text was cut short or damaged, and reading
    // it anyway would hand back text with its end missing.
    if (scrambled.size() % 2 != 0) {
        throw EConvertError("'" + Printable(scrambled.substr(scrambled.size() - 1)) +
                            "' at offset " + std::to_string(scrambled.size() - 1) +
                            " is half a hexadecimal pair");
    }
    const std::string k = KeyBytes(key);
    unsigned previous = ReadPair(scrambled, 0);
    std::string bytes;
    bytes.reserve(scrambled.size() / 2 - 1);
    for (std::size_t offset = 2, i = 0; offset + 1 < scrambled.size(); offset += 2, ++i) {
        unsigned c = ReadPair(scrambled, offset);
        unsigned d = c ^ static_cast<unsigned char>(k[i % k.size()]);
        bytes += static_cast<char>(d > previous ? d - previous : d + 255 - previous);
        previous = c;
    }
    return platform::BytesToText(bytes, platform::kCodePageGbk);
}

// "witching protocols" is the text the peers carry for 101.
const THttpErrorRecords HttpErrors = {{
    {100, "Continue"},
    {101, "witching protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative information"},
    {204, "No content"},
    {205, "Reset content"},
    {206, "Partial content"},
    {300, "Multiple choices"},
    {301, "Moved permanently"},
    {302, "Found"},
    {303, "See other"},
    {304, "Not modified"},
    {305, "Use proxy"},
    {307, "Temporary redirect"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method not allowed"},
    {406, "Not acceptable"},
    {407, "Proxy authentication required"},
    {408, "Request time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length required"},
    {412, "Precondition failed"},
    {413, "Request entity too large"},
    {414, "Request-URI too large"},
    {415, "Unsupported media type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation failed"},
    {500, "Internal server error"},
    {501, "Not implemented"},
    {502, "Bad gateway"},
    {503, "Service unavailable"},
    {504, "Gateway time-out"},
    {505, "HTTP version not supported"},
}};

}  // namespace nx
