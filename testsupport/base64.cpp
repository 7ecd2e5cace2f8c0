/*
 * Decodes standard Base64 by shifting each character's 6-bit alphabet index into an accumulator
 * and emitting a byte whenever eight or more bits are pending.
 */
#include "testsupport/base64.h"

namespace qv::test {

std::string Base64Decode(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        value = value << 6 | static_cast<unsigned>(kAlphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The oldest pending byte sits bits places up; after two characters bits is 12, drops
            // to 4, and the byte is value >> 4.
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace qv::test
