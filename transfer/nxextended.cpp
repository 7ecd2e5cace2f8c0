#include "transfer/nxextended.h"

#include <bit>

namespace nx {
namespace {

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;

ExtendedBytes Pack(bool negative, int exponent, std::uint64_t significand) {
    ExtendedBytes out{};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(significand >> (8 * i));
    const unsigned top = static_cast<unsigned>(exponent) | (negative ? 0x8000u : 0u);
    out[8] = static_cast<std::uint8_t>(top);
    out[9] = static_cast<std::uint8_t>(top >> 8);
    return out;
}

}  // namespace

ExtendedBytes DoubleToExtended(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & kFractionMask;
    if (exponent == 0x7FF) return Pack(negative, 0x7FFF, kIntegerBit | (fraction << 11));
    if (exponent == 0) {
        if (fraction == 0) return Pack(negative, 0, 0);
        // A subnormal double is a normal extended: shift its leading bit to the integer bit.
        const int lead = 63 - std::countl_zero(fraction);
        return Pack(negative, lead - 1074 + kExtendedBias, fraction << (63 - lead));
    }
    return Pack(negative, exponent - kDoubleBias + kExtendedBias, kIntegerBit | (fraction << 11));
}

double ExtendedToDouble(const ExtendedBytes& bytes) {
    std::uint64_t significand = 0;
    for (int i = 0; i < 8; ++i)
        significand |= std::uint64_t{bytes[i]} << (8 * i);
    const unsigned top = bytes[8] | static_cast<unsigned>(bytes[9]) << 8;
    const std::uint64_t sign = std::uint64_t{(top >> 15) & 1} << 63;
    const int exponent = static_cast<int>(top & 0x7FFF);

    if (exponent == 0x7FFF) {
        const std::uint64_t payload = significand & ~kIntegerBit;
        if (payload == 0) return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52));
        // Keep the NaN a NaN even when its payload lies below the bits a double holds.
        std::uint64_t fraction = (payload >> 11) & kFractionMask;
        if (fraction == 0) fraction = std::uint64_t{1} << 51;
        return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52) | fraction);
    }
    if (significand == 0) return std::bit_cast<double>(sign);

    // value = significand * 2^(e - 16383 - 63), with exponent 0 read as 1 (denormals); the
    // integer bit is taken as given, so unnormals read by their value.
    const int shiftToTop = std::countl_zero(significand);
    significand <<= shiftToTop;
    // Exponent of the leading bit.
    const int lead = (exponent == 0 ? 1 : exponent) - kExtendedBias - shiftToTop;
    if (lead > 1023) return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52));

    // Bits dropped from the 64-bit significand: 11 for a normal double, more for a subnormal.
    const int drop = lead >= -1022 ? 11 : 11 + (-1022 - lead);
    if (drop > 64) return std::bit_cast<double>(sign);  // below half the smallest subnormal
    std::uint64_t kept = drop == 64 ? 0 : significand >> drop;
    const std::uint64_t rest =
        drop == 64 ? significand : significand & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;

    if (lead < -1022) {
        // Subnormal: the biased exponent field is 0, and a carry into bit 52 is exactly the
        // smallest normal.
        return std::bit_cast<double>(sign | kept);
    }
    int biased = lead + kDoubleBias;
    if (kept >> 53) {  // rounding carried out of the significand
        kept >>= 1;
        ++biased;
    }
    if (biased >= 0x7FF) return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52));
    return std::bit_cast<double>(sign | (std::uint64_t(biased) << 52) | (kept & kFractionMask));
}

}  // namespace nx
